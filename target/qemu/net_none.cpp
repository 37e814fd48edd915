// The network stack, HTTP server and DNS responder of a module without a
// radio: no interface is ever up, so sockets and servers cannot be made.
// Calls on handles that cannot exist fail.
#include "platform/http.h"
#include "platform/net.h"

namespace {
// The handle-taking calls and TLS context creation return this; socket creation returns
// WIFI_NOT_UP instead.
constexpr int32_t NET_ERROR = 1;
}

// Creation fails with WIFI_NOT_UP and leaves the output pointer unwritten, so no socket ever
// reaches the calls below.
int32_t net_tcp_create(NetTcpSocket**, WifiInterface) { return WIFI_NOT_UP; }
int32_t net_tcp_bind(NetTcpSocket*, uint16_t, uint16_t*) { return NET_ERROR; }
int32_t net_tcp_connect(NetTcpSocket*, const NetIpAddress&, uint16_t, uint32_t) { return NET_ERROR; }
int32_t net_tcp_listen(NetTcpSocket*, uint16_t) { return NET_ERROR; }
int32_t net_tcp_accept(NetTcpSocket*, uint32_t) { return NET_ERROR; }
int32_t net_tcp_receive(NetTcpSocket*, NetPacket**, uint32_t) { return NET_ERROR; }
int32_t wiced_tcp_send_buffer(NetTcpSocket*, const void*, uint16_t) { return NET_ERROR; }
int32_t net_tcp_disconnect(NetTcpSocket*) { return NET_ERROR; }
int32_t net_tcp_delete(NetTcpSocket*) { return NET_ERROR; }
int32_t nx_tcp_socket_peer_info_get(NetTcpSocket*, uint32_t*, uint32_t*) { return NET_ERROR; }
// The state call reports closed for any handle, null included.
NetTcpState net_tcp_state(NetTcpSocket*) { return NET_TCP_CLOSED; }
// Send timeouts are accepted and dropped: nothing here keeps them.
void net_tcp_set_send_timeouts(uint32_t, uint32_t) {}

// As with TCP, creation reports the interface not up and writes neither the socket nor the bound
// port.
int32_t net_udp_create(NetUdpSocket**, uint16_t, WifiInterface, uint16_t*) { return WIFI_NOT_UP; }
int32_t net_udp_receive(NetUdpSocket*, NetPacket**, uint32_t) { return NET_ERROR; }
int32_t net_udp_packet_sender(NetPacket*, NetIpAddress*, uint16_t*) { return NET_ERROR; }
int32_t net_udp_send(NetUdpSocket*, const NetIpAddress&, uint16_t, const void*, uint16_t) { return NET_ERROR; }
int32_t net_udp_shutdown(NetUdpSocket*) { return NET_ERROR; }
int32_t net_udp_delete(NetUdpSocket*) { return NET_ERROR; }

int32_t net_packet_data(NetPacket*, uint16_t, uint8_t**, uint16_t*, uint16_t*) { return NET_ERROR; }
int32_t net_packet_delete(NetPacket*) { return NET_ERROR; }

// TLS contexts hold no state without a network: creation is refused.
int32_t net_tls_client_context_init(NetTlsContext**) { return NET_ERROR; }
int32_t net_tls_server_context_init(NetTlsContext**, const char*, const char*) { return NET_ERROR; }
int32_t net_tls_context_deinit(NetTlsContext*) { return NET_ERROR; }
int32_t wiced_tcp_enable_tls(NetTcpSocket*, NetTlsContext*) { return NET_ERROR; }

int32_t http_stream_write(HttpStream*, const void*, uint32_t) { return HTTP_ERROR; }
// Returns null for every stream, since no request is ever received.
const HttpRequest* http_stream_request(HttpStream*) { return nullptr; }
// Starting always fails and leaves the server's fields as they are.
int32_t http_server_start(HttpServer*, uint16_t, const HttpResource*, WifiInterface) { return HTTP_ERROR; }
// Stopping still sets stop_requested on a non-null server and succeeds, so a stop followed by a
// wait completes without error even though the start failed.
int32_t http_server_stop(HttpServer* server) {
  if (server == nullptr) return HTTP_ERROR;
  server->stop_requested = 1;
  return HTTP_SUCCESS;
}
// Waiting returns at once: there is no server thread to wait for.
int32_t http_server_wait(HttpServer* server) { return server == nullptr ? HTTP_ERROR : HTTP_SUCCESS; }
int32_t dns_responder_start(WifiInterface, const char*) { return HTTP_ERROR; }
// Stopping the responder succeeds even though starting it always fails.
int32_t dns_responder_stop() { return HTTP_SUCCESS; }
