// TCP, UDP and TLS sockets of the SDK's network stack. Socket, packet and TLS
// objects are owned by the stack; the firmware keeps handles.
// Results: 0 success, 1 pending/failure (see each call), 2 time-out, -4
// interface not up, other values failure.
//
// Threads: a socket belongs to the thread that created it, which alone
// receives on it and deletes it (once, when no other thread uses it any
// more). Other threads may send on it and may end it with
// net_tcp_disconnect or net_udp_shutdown while the owner waits on it.
#pragma once

#include <cstdint>

#include "platform/wifi.h"

constexpr int32_t NET_SUCCESS = 0;
constexpr int32_t NET_PENDING = 1;
constexpr int32_t NET_TIMEOUT = 2;
constexpr uint32_t NET_WAIT_FOREVER = 0xFFFFFFFFu;

// An IP address record: version 0 none, 4 IPv4; the IPv4 value has the first
// octet in the most significant byte.
struct NetIpAddress {
  uint32_t version;
  uint32_t ipv4;
};

struct NetTcpSocket;
struct NetUdpSocket;
struct NetPacket;
struct NetTlsContext;

enum NetTcpState : uint8_t {
  NET_TCP_CLOSED = 0,
  NET_TCP_LISTEN,
  NET_TCP_SYN_SENT,
  NET_TCP_SYN_RECEIVED,
  NET_TCP_ESTABLISHED,
  NET_TCP_CLOSE_WAIT,
  NET_TCP_FIN_WAIT_1,
  NET_TCP_FIN_WAIT_2,
  NET_TCP_CLOSING,
  NET_TCP_TIME_WAIT,
  NET_TCP_LAST_ACK,
};

// ---- TCP --------------------------------------------------------------------------
int32_t net_tcp_create(NetTcpSocket** socket, WifiInterface interface);
int32_t net_tcp_bind(NetTcpSocket* socket, uint16_t port, uint16_t* bound_port);  // 0: any
int32_t net_tcp_connect(NetTcpSocket* socket, const NetIpAddress& address, uint16_t port,
                        uint32_t timeout_ms);
int32_t net_tcp_listen(NetTcpSocket* socket, uint16_t port);
// Wait for a client for at most timeout_ms: 0 accepted, 2 time-out.
int32_t net_tcp_accept(NetTcpSocket* socket, uint32_t timeout_ms);
// One received packet (released with net_packet_delete). 1 is returned while
// nothing arrived but the connection is not closed (check the state).
int32_t net_tcp_receive(NetTcpSocket* socket, NetPacket** packet, uint32_t timeout_ms);
// Send a block; each packet waits at most the send time-out and the
// packet-allocation time-out set below.
int32_t wiced_tcp_send_buffer(NetTcpSocket* socket, const void* data, uint16_t length);
// Also from another thread: a connect, accept, receive or send waiting on
// the socket then ends promptly with a failure (a connection left this way
// reads FIN-WAIT-1 or a later closing state). A repeat call is harmless.
int32_t net_tcp_disconnect(NetTcpSocket* socket);
int32_t net_tcp_delete(NetTcpSocket* socket);
// Peer of a connected socket: IPv4 value and port.
int32_t nx_tcp_socket_peer_info_get(NetTcpSocket* socket, uint32_t* peer_ip, uint32_t* peer_port);
NetTcpState net_tcp_state(NetTcpSocket* socket);
// Run-time limits of wiced_tcp_send_buffer (0 = wait forever).
void net_tcp_set_send_timeouts(uint32_t send_timeout_ms, uint32_t packet_timeout_ms);

// ---- UDP --------------------------------------------------------------------------
int32_t net_udp_create(NetUdpSocket** socket, uint16_t port, WifiInterface interface,
                       uint16_t* bound_port);  // port 0: any
int32_t net_udp_receive(NetUdpSocket* socket, NetPacket** packet, uint32_t timeout_ms);
int32_t net_udp_packet_sender(NetPacket* packet, NetIpAddress* address, uint16_t* port);
// Create a packet, fill it with data and send it to address:port.
int32_t net_udp_send(NetUdpSocket* socket, const NetIpAddress& address, uint16_t port,
                     const void* data, uint16_t length);
// From any thread: the waiting and every later receive on the socket fail.
// The socket stays allocated until its owner deletes it.
int32_t net_udp_shutdown(NetUdpSocket* socket);
int32_t net_udp_delete(NetUdpSocket* socket);

// ---- packets ------------------------------------------------------------------------
// The data of the fragment at offset: pointer, fragment length, total length.
int32_t net_packet_data(NetPacket* packet, uint16_t offset, uint8_t** data,
                        uint16_t* fragment_length, uint16_t* total_length);
int32_t net_packet_delete(NetPacket* packet);

// ---- TLS ----------------------------------------------------------------------------
// Client context (no certificate), or server context with the certificate
// and private key texts (PEM, zero-terminated).
int32_t net_tls_client_context_init(NetTlsContext** context);
int32_t net_tls_server_context_init(NetTlsContext** context, const char* certificate,
                                    const char* private_key);
int32_t net_tls_context_deinit(NetTlsContext* context);
// Run TLS on the socket: the handshake happens on connect or accept.
int32_t wiced_tcp_enable_tls(NetTcpSocket* socket, NetTlsContext* context);
