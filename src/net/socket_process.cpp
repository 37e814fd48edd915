// SocketOpenProcess: the thread of one socket channel. It creates the
// socket, connects or listens, reports the connection, hands received data
// to the receive path until the connection ends, then clears its channel.
// A TCP server listens again for its next client.
#include <cstdint>

#include "at/status.h"
#include "console/console.h"
#include "net/data_mode.h"
#include "net/receive_path.h"
#include "net/socket_channels.h"
#include "net/socket_threads.h"
#include "net/tls_setup.h"
#include "platform/net.h"
#include "platform/wifi.h"
#include "profile/profile.h"

namespace {

// Runs one socket channel per thread. SocketOpenProcess takes the pending open request and runs a
// UDP channel, a TCP server or a TCP client; connect attempts wait at most 5000 ms. Each path
// creates the socket and claims the table entry as soon as it exists, then binds or listens,
// enables TLS where asked, connects or accepts, and reports ST_CONNECT. Received packets go to the
// receive path until a wait fails. The thread then detaches the socket, waits for outside
// references, deletes it, ends data mode and TLS, clears the entry and reports ST_DISCONNECT. A
// TCP server repeats this with a fresh socket for each client.
constexpr uint32_t CONNECT_TIMEOUT_MS = 5000;

SocketChannel entry_for(const SocketOpenRequest& request) {
  // The socket pointers and the TLS context start null and peer_connected starts at 0; claim fills
  // in the socket pointers.
  SocketChannel entry = {};
  entry.kind = request.kind;
  entry.server = request.server;
  entry.remote = request.remote;
  entry.remote_port = request.remote_port;
  entry.local_port = request.local_port;
  entry.data_mode = request.data_mode;
  entry.security = request.security;
  return entry;
}

// A data-mode channel becomes the current channel and, unless the host had
// left data mode before a server's previous client went, enters data mode.
void set_up_data_mode(const SocketOpenRequest& request, bool keep_command_mode) {
  if (request.data_mode != DATA_MODE_DATA) return;
  // When keep_command_mode is true, false is passed, so the channel becomes the data service
  // channel without entering data mode.
  QVS2w_StartDataService(request.scid, !keep_command_mode);
}

void claim(const SocketOpenRequest& request, NetTcpSocket* tcp, NetUdpSocket* udp,
           uint16_t local_port, bool keep_command_mode) {
  SocketChannel entry = entry_for(request);
  entry.tcp = tcp;
  entry.udp = udp;
  entry.local_port = local_port;
  // Claiming before bind, listen or TLS set-up means every later failure goes through end_tcp,
  // which clears the entry and reports ST_DISCONNECT.
  QVNetwork_ClaimChannel(request.scid, entry);
  set_up_data_mode(request, keep_command_mode);
}

void record_tls(uint8_t scid, NetTlsContext* context) {
  QVNetwork_LockTable();
  g_sc_list[scid].tls = context;
  QVNetwork_UnlockTable();
}

// Other threads lose access first; a disconnect ends any send they have
// under way, and the socket goes once the last of them has let go.
void close_tcp(uint8_t scid, NetTcpSocket* socket) {
  QVNetwork_DetachSocket(scid);
  // The disconnect comes after the detach, so no new reference can be taken while other threads'
  // sends are being ended.
  net_tcp_disconnect(socket);
  QVNetwork_WaitUnused(scid);
  net_tcp_delete(socket);
}

void close_udp(uint8_t scid, NetUdpSocket* socket) {
  QVNetwork_DetachSocket(scid);
  QVNetwork_WaitUnused(scid);
  net_udp_delete(socket);
}

void tear_down(uint8_t scid) {
  // The copy is taken before the entry is cleared, because data mode and the TLS context are read
  // from it. The notification comes last, when the SCID is already free.
  const SocketChannel entry = QVNetwork_ChannelCopy(scid);
  if (entry.data_mode == DATA_MODE_DATA) QVS2w_EndDataService();
  if (entry.tls != nullptr) net_tls_context_deinit(entry.tls);
  QVNetwork_ClearChannel(scid);
  QVS2w_StatusNotify(ST_DISCONNECT, scid);
}

void end_tcp(uint8_t scid, NetTcpSocket* socket) {
  close_tcp(scid, socket);
  tear_down(scid);
}

// A TLS channel never carries on in plain text: a failed set-up ends it.
bool enable_tls(uint8_t scid, NetTcpSocket* socket, bool server) {
  NetTlsContext* context = server ? QVNetwork_TlsServerContext() : QVNetwork_TlsClientContext();
  if (context == nullptr) return false;
  // The context is recorded before enabling, so tear_down deinitialises it even when enabling
  // fails.
  record_tls(scid, context);
  const int32_t result = wiced_tcp_enable_tls(socket, context);
  if (result == NET_SUCCESS) return true;
  QVConsole_Log("SocketProcess : wiced_tcp_enable_tls failed (%d)", static_cast<int>(result));
  return false;
}

void output_packet(uint8_t scid, NetPacket* packet, const NetIpAddress* peer, uint16_t port) {
  uint8_t* data = nullptr;
  uint16_t fragment = 0;
  uint16_t total = 0;
  // Only the first fragment's data and length are handed on, and the packet is deleted whether or
  // not its data could be read.
  if (net_packet_data(packet, 0, &data, &fragment, &total) == NET_SUCCESS && data != nullptr) {
    QVS2w_RecvDataOut(scid, data, fragment, peer, port);
  }
  net_packet_delete(packet);
}

// Receives until the connection ends; returns the result that ended it.
int32_t tcp_receive_loop(uint8_t scid, NetTcpSocket* socket) {
  for (;;) {
    NetPacket* packet = nullptr;
    const int32_t result = net_tcp_receive(socket, &packet, NET_WAIT_FOREVER);
    if (result == NET_SUCCESS) {
      output_packet(scid, packet, nullptr, 0);
      continue;
    }
    // NET_PENDING keeps the loop going only while the socket is still established and the channel
    // was not closed from outside; every other result ends it.
    const bool still_open = result == NET_PENDING && !QVNetwork_ClosedHere(scid) &&
                            net_tcp_state(socket) == NET_TCP_ESTABLISHED;
    if (!still_open) return result;
  }
}

void tcp_client(const SocketOpenRequest& request) {
  const uint8_t scid = request.scid;
  NetTcpSocket* socket = nullptr;
  const int32_t created = net_tcp_create(&socket, QVProfile_WifiInterface());
  if (created != NET_SUCCESS) {
    QVConsole_Log("SocketProcess : socket creation failed (%d)", static_cast<int>(created));
    // A creation failure returns before any claim, so no entry is filled and no disconnect is
    // reported.
    return;
  }
  claim(request, socket, nullptr, request.local_port, false);
  if (request.security == SC_TLS && !enable_tls(scid, socket, false)) {
    end_tcp(scid, socket);
    return;
  }
  // bound receives the port actually used, and the entry records it in place of the requested one.
  uint16_t bound = request.local_port;
  if (net_tcp_bind(socket, request.local_port, &bound) != NET_SUCCESS) {
    QVConsole_Log("SocketOpenProcess : bind error %d, %d", static_cast<int>(scid),
                  static_cast<int>(request.local_port));
    end_tcp(scid, socket);
    return;
  }
  QVNetwork_LockTable();
  g_sc_list[scid].local_port = bound;
  QVNetwork_UnlockTable();
  if (net_tcp_connect(socket, request.remote, request.remote_port, CONNECT_TIMEOUT_MS) !=
      NET_SUCCESS) {
    char ip[IP_TEXT_SIZE];
    QVNetwork_IpToText(ip, request.remote);
    QVConsole_Log("SocketOpenProcess : connect error %s, %d", ip, static_cast<int>(bound));
    end_tcp(scid, socket);
    return;
  }
  QVS2w_StatusNotify(ST_CONNECT, scid);
  tcp_receive_loop(scid, socket);
  end_tcp(scid, socket);
}

// Waits for a client; false when the wait failed (logged).
bool accept_client(uint8_t scid, NetTcpSocket* socket, uint16_t port) {
  int32_t result;
  do {
    result = net_tcp_accept(socket, NET_WAIT_FOREVER);
  } while (result == NET_TIMEOUT && !QVNetwork_ClosedHere(scid));
  if (result == NET_SUCCESS) return true;
  QVConsole_Log("SocketOpenProcess : accept error %d, %d", static_cast<int>(scid),
                static_cast<int>(port));
  return false;
}

void record_peer(uint8_t scid, NetTcpSocket* socket) {
  uint32_t ip = 0;
  uint32_t port = 0;
  const bool known = nx_tcp_socket_peer_info_get(socket, &ip, &port) == NET_SUCCESS;
  QVNetwork_LockTable();
  // peer_connected is set even when the peer address cannot be read; remote then keeps the value
  // from the request.
  g_sc_list[scid].peer_connected = 1;
  if (known) {
    g_sc_list[scid].remote = NetIpAddress{4, ip};
    g_sc_list[scid].remote_port = static_cast<uint16_t>(port);
  }
  QVNetwork_UnlockTable();
  if (!known) QVConsole_Log("SocketProcess : nx_tcp_socket_peer_info_get error");
}

// One client of a server: true when the server is to listen again.
bool serve_one_client(const SocketOpenRequest& request, bool* keep_command_mode) {
  const uint8_t scid = request.scid;
  const uint16_t port = request.local_port;
  NetTcpSocket* socket = nullptr;
  const int32_t created = net_tcp_create(&socket, QVProfile_WifiInterface());
  if (created != NET_SUCCESS) {
    QVConsole_Log("SocketProcess : socket creation failed (%d)", static_cast<int>(created));
    return false;
  }
  // The command-mode choice left by the previous client carries over to this one; the first client
  // uses false.
  claim(request, socket, nullptr, port, *keep_command_mode);
  if (net_tcp_listen(socket, port) != NET_SUCCESS) {
    QVConsole_Log("SocketOpenProcess : listen error %d, %d", static_cast<int>(scid),
                  static_cast<int>(port));
    end_tcp(scid, socket);
    return false;
  }
  if (request.security == SC_TLS && !enable_tls(scid, socket, true)) {
    end_tcp(scid, socket);
    return false;
  }
  if (!accept_client(scid, socket, port)) {
    end_tcp(scid, socket);
    return false;
  }
  record_peer(scid, socket);
  QVS2w_StatusNotify(ST_CONNECT, scid);
  const int32_t ended = tcp_receive_loop(scid, socket);
  // This side started the close (AT+SMGMT, link loss): no new client.
  const bool closing_here = (ended == NET_TIMEOUT && net_tcp_state(socket) == NET_TCP_FIN_WAIT_1) ||
                            QVNetwork_ClosedHere(scid);
  *keep_command_mode = g_data_mode.load() == DATA_MODE_COMMAND;
  end_tcp(scid, socket);
  // A close from the far side returns true, so the server listens again on a new socket. A failed
  // create, listen, TLS set-up or accept stops the server.
  return !closing_here;
}

void tcp_server(const SocketOpenRequest& request) {
  bool keep_command_mode = false;
  // Each pass creates, serves and deletes one socket.
  while (serve_one_client(request, &keep_command_mode)) {
  }
}

void udp_channel(const SocketOpenRequest& request) {
  const uint8_t scid = request.scid;
  NetUdpSocket* socket = nullptr;
  uint16_t bound = request.local_port;
  // bound receives the port the stack actually bound, and the entry records it.
  const int32_t created = net_udp_create(&socket, request.local_port, QVProfile_WifiInterface(), &bound);
  if (created != NET_SUCCESS) {
    QVConsole_Log("SocketProcess : socket creation failed (%d)", static_cast<int>(created));
    return;
  }
  claim(request, nullptr, socket, bound, false);
  QVS2w_StatusNotify(ST_CONNECT, scid);
  for (;;) {
    NetPacket* packet = nullptr;
    // Any receive failure, including the shutdown from QVNetwork_CloseSCList, ends the channel.
    if (net_udp_receive(socket, &packet, NET_WAIT_FOREVER) != NET_SUCCESS) break;
    NetIpAddress sender = {};
    uint16_t sender_port = 0;
    const bool known = net_udp_packet_sender(packet, &sender, &sender_port) == NET_SUCCESS;
    if (request.server == 1) {
      // Later sends on a server go to the last sender.
      if (known) QVNetwork_SetRemote(scid, NetIpAddress{4, sender.ipv4}, sender_port);
      output_packet(scid, packet, nullptr, 0);
    } else {
      // A client channel passes the sender with each packet. A server records the sender as the
      // remote instead and passes none.
      output_packet(scid, packet, known ? &sender : nullptr, sender_port);
    }
  }
  close_udp(scid, socket);
  tear_down(scid);
}

}  // namespace

void SocketOpenProcess(uint32_t) {
  const SocketOpenRequest request = QVNetwork_TakeOpenRequest();
  if (request.kind == SC_KIND_UDP) {
    udp_channel(request);
  } else if (request.server == 1) {
    tcp_server(request);
  } else {
    tcp_client(request);
  }
  // Reached on every path, including creation failures that never claimed the entry.
  QVNetwork_SocketThreadEnding(request.scid);
}
