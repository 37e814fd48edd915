// TCP sockets of the virtual network stack on the host's own TCP.
//
// A socket is created without a host socket; bind, connect or listen make
// one on the interface's host address (netif_host.h). A connection runs
// through the link relay of its interface (link_host.h): data goes through
// the relay's socket pair (io_fd), the host socket (fd) answers for the
// connection's state and peer. A listening
// socket accepts one client: the connection replaces the listener, which is
// closed, so further clients are refused until the firmware listens again.
// Every host socket is non-blocking; each wait polls the socket together
// with the record's wake eventfd (see net_host.h for who may close what).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/host/net/link_host.h"
#include "platform/host/net/net_host.h"
#include "platform/host/net/netif_host.h"

struct NetTcpSocket {
  NetHandle handle;
  std::mutex lock;  // descriptors and flags below
  WifiInterface interface = WIFI_STA_INTERFACE;
  int fd = -1;         // bound, connecting or connected socket
  int io_fd = -1;      // once connected: the firmware's end of the link relay
  std::shared_ptr<LinkRelay> relay;
  int listen_fd = -1;  // listening socket until a client is accepted
  int wake_fd = -1;    // eventfd, signalled by a disconnect or a foreign delete
  bool connected = false;
  bool local_closed = false;  // this side disconnected
  bool deleted = false;       // another thread deleted it
  int32_t service = -1;
  NetTlsContext* tls_context = nullptr;
  NetTlsSession* tls = nullptr;
  std::mutex tls_lock;   // the TLS session: reads and writes come from different threads
  std::mutex send_lock;  // one block at a time, never interleaved
};

namespace {

constexpr uint32_t TCP_SOCKETS = 48;
// An MCU stack holds a few packets per connection, not the host's megabytes:
// a small send buffer makes the send time-outs act on a peer that does not
// read after tens of kilobytes.
constexpr int SEND_BUFFER_BYTES = 16 * 1024;
constexpr uint32_t TLS_ACCEPT_HANDSHAKE_MS = 10000;

NetTcpSocket s_sockets[TCP_SOCKETS];
uint32_t s_next_socket = 0;

NetTcpSocket* record(NetTcpSocket* socket) { return net_host_record(s_sockets, socket); }

void wake(NetTcpSocket* s) { net_host_signal(s->wake_fd); }

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

sockaddr_in socket_address(uint32_t address, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(address);
  in.sin_port = htons(port);
  return in;
}

int new_host_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

bool bind_host(int fd, HostEndpoint endpoint) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in in = socket_address(endpoint.address, endpoint.port);
  return bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
}

HostEndpoint local_endpoint(int fd) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) return HostEndpoint{0, 0};
  return HostEndpoint{ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)};
}

// Connections send at once (the firmware gathers bytes itself) and keep a
// small send buffer.
void tune_connection(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int bytes = SEND_BUFFER_BYTES;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// The result of a call that found the connection gone: a disconnect by this
// side reads as a time-out (the firmware then sees the closing state).
int32_t gone_result(const NetTcpSocket* s) { return s->local_closed ? NET_TIMEOUT : NET_NOT_CONNECTED; }

// Waits on one of the socket's descriptors; maps the outcome to a result
// (a disconnect or delete from another thread: not connected).
int32_t wait_for(NetTcpSocket* s, int fd, short events, uint64_t deadline, int32_t timeout_result) {
  switch (net_host_wait(fd, events, s->wake_fd, deadline)) {
    case NetWait::READY:
      return NET_SUCCESS;
    case NetWait::TIMEOUT:
      return timeout_result;
    case NetWait::WOKEN:
      return NET_NOT_CONNECTED;
    case NetWait::FAILED:
      break;
  }
  return NET_ERROR;
}

bool ended_here(NetTcpSocket* s) {
  std::lock_guard<std::mutex> lock(s->lock);
  return s->deleted || s->local_closed;
}

// Makes the socket's host socket for an outgoing connection to peer: bound to
// the source address the mapping wants, on the port bind asked for.
int32_t prepare_outgoing(NetTcpSocket* s, HostEndpoint peer) {
  uint32_t source = netif_host_source_address(s->interface, peer.address);
  HostEndpoint bound{0, 0};
  if (s->fd >= 0) {
    bound = local_endpoint(s->fd);
    if (bound.address == source) return NET_SUCCESS;
    // Bound to the interface's loopback address but the peer is beyond the
    // host: rebind the same port on any address.
    std::lock_guard<std::mutex> lock(s->lock);
    close_fd(s->fd);
  }
  int fd = new_host_socket();
  if (fd < 0) return NET_NO_RESOURCES;
  if ((source != 0 || bound.port != 0) && !bind_host(fd, HostEndpoint{source, bound.port})) {
    close(fd);
    return NET_ERROR;
  }
  std::lock_guard<std::mutex> lock(s->lock);
  s->fd = fd;
  return NET_SUCCESS;
}

// The TLS session's transport: the firmware's end of the connection.
int32_t tls_send(void* socket, const uint8_t* data, size_t length) {
  ssize_t sent = send(static_cast<NetTcpSocket*>(socket)->io_fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0) return static_cast<int32_t>(sent);
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? NET_TLS_IO_AGAIN : NET_TLS_IO_FAILED;
}

int32_t tls_receive(void* socket, uint8_t* data, size_t length) {
  ssize_t got = recv(static_cast<NetTcpSocket*>(socket)->io_fd, data, length, MSG_DONTWAIT);
  if (got >= 0) return static_cast<int32_t>(got);
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? NET_TLS_IO_AGAIN : NET_TLS_IO_FAILED;
}

NetWait tls_wait(void* socket, short events, uint64_t deadline_ms) {
  auto* s = static_cast<NetTcpSocket*>(socket);
  return net_host_wait(s->io_fd, events, s->wake_fd, deadline_ms);
}

int32_t start_tls(NetTcpSocket* s, uint64_t deadline) {
  NetTlsSession* session = net_host_tls_start(s->tls_context, NetTlsTransport{s, tls_send, tls_receive, tls_wait},
                                              deadline);
  if (session == nullptr) return NET_TLS_ERROR;
  std::lock_guard<std::mutex> lock(s->tls_lock);
  s->tls = session;
  return NET_SUCCESS;
}

// Sends some of the bytes: > 0 taken, 0 must wait for events, < 0 failed.
int32_t send_some(NetTcpSocket* s, int fd, const uint8_t* data, uint32_t length, short* events) {
  uint16_t chunk = length > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(length);
  if (s->tls != nullptr) {
    std::lock_guard<std::mutex> lock(s->tls_lock);
    return net_host_tls_write(s->tls, data, chunk, events);
  }
  *events = POLLOUT;
  ssize_t sent = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0) return static_cast<int32_t>(sent);
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

// Receives into the packet: > 0 bytes, 0 must wait for events, < 0 the
// connection ended (-2: reset or error).
int32_t receive_some(NetTcpSocket* s, int fd, NetPacket* packet, short* events) {
  if (s->tls != nullptr) {
    std::lock_guard<std::mutex> lock(s->tls_lock);
    return net_host_tls_read(s->tls, packet->data, NET_TCP_PACKET_DATA, events);
  }
  *events = POLLIN;
  // A segmenting link hands the firmware one segment per packet.
  size_t limit = NET_TCP_PACKET_DATA;
  uint32_t segment = link_host_settings(s->interface).segment_bytes;
  if (segment != 0 && segment < limit) limit = segment;
  ssize_t got = recv(fd, packet->data, limit, MSG_DONTWAIT);
  if (got > 0) return static_cast<int32_t>(got);
  if (got == 0) return s->relay != nullptr && link_relay_was_reset(*s->relay) ? -2 : -1;
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -2;
}

// Puts the new connection on the interface's link: I/O through the relay from
// now on. Without a relay (out of threads or descriptors) it talks directly.
void start_relay(NetTcpSocket* s, int fd, HostEndpoint module_peer) {
  HostEndpoint local = netif_host_module_view(s->interface, local_endpoint(fd));
  int copy = dup(fd);
  LinkRelayEnds ends;
  if (copy < 0 || !link_relay_start(s->interface, copy, local.port, module_peer, &ends)) {
    if (copy >= 0) close(copy);
    s->io_fd = fd;
    return;
  }
  s->io_fd = ends.module_fd;
  s->relay = std::move(ends.relay);
}

HostEndpoint module_peer_of(NetTcpSocket* s, int fd) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) return HostEndpoint{0, 0};
  return netif_host_module_view(s->interface, HostEndpoint{ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)});
}

// The firmware's end of the connection's data (the relay's pair, or the host socket).
void close_io(NetTcpSocket* s) {
  if (s->io_fd >= 0 && s->io_fd != s->fd) close(s->io_fd);
  s->io_fd = -1;
  s->relay.reset();
}

}  // namespace

int32_t net_tcp_create(NetTcpSocket** socket, WifiInterface interface) {
  if (socket == nullptr) return NET_BAD_ARGUMENT;
  *socket = nullptr;
  if (!netif_host_interface_address(interface, nullptr, nullptr)) return WIFI_NOT_UP;
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return NET_NO_RESOURCES;
  int32_t index = net_host_handle_claim(TCP_SOCKETS, &s_next_socket,
                                        [](uint32_t i) -> NetHandle& { return s_sockets[i].handle; });
  if (index < 0) {
    close(wake_fd);
    return NET_NO_RESOURCES;
  }
  NetTcpSocket* s = &s_sockets[index];
  std::lock_guard<std::mutex> lock(s->lock);
  s->interface = interface;
  s->fd = -1;
  s->io_fd = -1;
  s->relay.reset();
  s->listen_fd = -1;
  s->wake_fd = wake_fd;
  s->connected = false;
  s->local_closed = false;
  s->deleted = false;
  s->service = -1;
  s->tls_context = nullptr;
  s->tls = nullptr;
  *socket = s;
  return NET_SUCCESS;
}

int32_t net_tcp_bind(NetTcpSocket* socket, uint16_t port, uint16_t* bound_port) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid()) return NET_BAD_ARGUMENT;
  HostEndpoint endpoint{};
  if (!netif_host_bind_endpoint(s->interface, port, &endpoint)) return WIFI_NOT_UP;
  int fd = new_host_socket();
  if (fd < 0) return NET_NO_RESOURCES;
  if (!bind_host(fd, endpoint)) {
    close(fd);
    return NET_ERROR;
  }
  HostEndpoint view = netif_host_module_view(s->interface, local_endpoint(fd));
  {
    std::lock_guard<std::mutex> lock(s->lock);
    if (s->fd >= 0 || s->listen_fd >= 0 || s->deleted) {
      close(fd);
      return NET_ERROR;
    }
    s->fd = fd;
  }
  if (bound_port != nullptr) *bound_port = view.port;
  return NET_SUCCESS;
}

int32_t net_tcp_connect(NetTcpSocket* socket, const NetIpAddress& address, uint16_t port, uint32_t timeout_ms) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || address.version != 4 || port == 0) return NET_BAD_ARGUMENT;
  if (s->connected || s->listen_fd >= 0) return NET_ERROR;
  if (ended_here(s)) return NET_NOT_CONNECTED;
  if (!netif_host_interface_address(s->interface, nullptr, nullptr)) return WIFI_NOT_UP;
  HostEndpoint peer = netif_host_peer_endpoint(s->interface, address.ipv4, port);
  int32_t result = prepare_outgoing(s, peer);
  if (result != NET_SUCCESS) return result;
  const uint64_t deadline = net_host_deadline(timeout_ms);
  link_host_handshake_delay(s->interface, s->wake_fd);  // the SYN on its way
  if (ended_here(s)) return NET_NOT_CONNECTED;
  sockaddr_in in = socket_address(peer.address, peer.port);
  if (connect(s->fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    if (errno != EINPROGRESS) return errno == ECONNREFUSED ? NET_NOT_CONNECTED : NET_ERROR;
    result = wait_for(s, s->fd, POLLOUT, deadline, NET_TIMEOUT);
    if (result != NET_SUCCESS) return result;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      return error == ECONNREFUSED ? NET_NOT_CONNECTED : NET_ERROR;
    }
  }
  tune_connection(s->fd);
  link_host_handshake_delay(s->interface, s->wake_fd);  // the answer on its way back
  {
    std::lock_guard<std::mutex> lock(s->lock);
    start_relay(s, s->fd, HostEndpoint{address.ipv4, port});
  }
  if (s->tls_context != nullptr) {
    result = start_tls(s, net_host_deadline(timeout_ms));
    if (result != NET_SUCCESS) {
      shutdown(s->io_fd, SHUT_RDWR);
      shutdown(s->fd, SHUT_RDWR);
      return result;
    }
  }
  std::lock_guard<std::mutex> lock(s->lock);
  if (s->deleted || s->local_closed) return NET_NOT_CONNECTED;
  s->connected = true;
  return NET_SUCCESS;
}

int32_t net_tcp_listen(NetTcpSocket* socket, uint16_t port) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || port == 0) return NET_BAD_ARGUMENT;
  HostEndpoint endpoint{};
  if (!netif_host_bind_endpoint(s->interface, port, &endpoint)) return WIFI_NOT_UP;
  int fd = new_host_socket();
  if (fd < 0) return NET_NO_RESOURCES;
  if (!bind_host(fd, endpoint) || listen(fd, 1) != 0) {
    close(fd);
    return NET_ERROR;
  }
  std::lock_guard<std::mutex> lock(s->lock);
  if (s->fd >= 0 || s->listen_fd >= 0 || s->deleted) {
    close(fd);
    return NET_ERROR;
  }
  s->listen_fd = fd;
  s->service = netif_host_service_opened(s->interface, true, port, local_endpoint(fd));
  return NET_SUCCESS;
}

int32_t net_tcp_accept(NetTcpSocket* socket, uint32_t timeout_ms) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid()) return NET_BAD_ARGUMENT;
  const uint64_t deadline = net_host_deadline(timeout_ms);
  for (;;) {
    int listen_fd = -1;
    {
      std::lock_guard<std::mutex> lock(s->lock);
      if (s->deleted || s->local_closed) return NET_NOT_CONNECTED;
      listen_fd = s->listen_fd;
    }
    if (listen_fd < 0) return NET_NOT_CONNECTED;
    int32_t result = wait_for(s, listen_fd, POLLIN, deadline, NET_TIMEOUT);
    if (result != NET_SUCCESS) return result;
    int client = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return NET_ERROR;
    }
    tune_connection(client);
    link_host_handshake_delay(s->interface, s->wake_fd);  // the client's SYN on its way
    {
      std::lock_guard<std::mutex> lock(s->lock);
      start_relay(s, client, module_peer_of(s, client));
    }
    if (s->tls_context != nullptr && start_tls(s, net_host_deadline(TLS_ACCEPT_HANDSHAKE_MS)) != NET_SUCCESS) {
      // A client that fails the handshake is dropped; the server listens on.
      std::lock_guard<std::mutex> lock(s->lock);
      close_io(s);
      close(client);
      continue;
    }
    std::lock_guard<std::mutex> lock(s->lock);
    if (s->deleted) {
      close_io(s);
      close(client);
      return NET_NOT_CONNECTED;
    }
    s->fd = client;
    s->connected = true;
    close_fd(s->listen_fd);
    netif_host_service_closed(s->service);
    s->service = -1;
    return NET_SUCCESS;
  }
}

int32_t net_tcp_receive(NetTcpSocket* socket, NetPacket** packet, uint32_t timeout_ms) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || packet == nullptr) return NET_BAD_ARGUMENT;
  *packet = nullptr;
  const uint64_t deadline = net_host_deadline(timeout_ms);
  NetPacket* received = nullptr;
  for (;;) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(s->lock);
      if (s->deleted || s->local_closed || !s->connected) {
        net_packet_delete(received);
        return gone_result(s);
      }
      fd = s->io_fd;
    }
    if (received == nullptr) received = net_host_packet_new(NET_TCP_PACKET_DATA, NET_TCP_PACKET_DATA);
    if (received == nullptr) return NET_NO_RESOURCES;
    short events = POLLIN;
    int32_t got = receive_some(s, fd, received, &events);
    if (got > 0) {
      received->length = static_cast<uint16_t>(got);
      received->fragment = received->length;
      *packet = received;
      return NET_SUCCESS;
    }
    if (got < 0) {
      net_packet_delete(received);
      std::lock_guard<std::mutex> lock(s->lock);
      if (s->local_closed || s->deleted) return gone_result(s);
      return got == -1 ? NET_NOT_CONNECTED : NET_ERROR;
    }
    int32_t result = wait_for(s, fd, events, deadline, NET_PENDING);
    if (result != NET_SUCCESS) {
      net_packet_delete(received);
      if (result != NET_NOT_CONNECTED) return result;
      std::lock_guard<std::mutex> lock(s->lock);
      return gone_result(s);
    }
  }
}

int32_t wiced_tcp_send_buffer(NetTcpSocket* socket, const void* data, uint16_t length) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || (data == nullptr && length != 0)) return NET_BAD_ARGUMENT;
  std::lock_guard<std::mutex> one_block(s->send_lock);
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t left = length;
  const uint32_t limit = net_host_send_limit_ms();
  uint64_t deadline = net_host_deadline(limit);
  while (left > 0) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(s->lock);
      if (s->deleted || s->local_closed || !s->connected) return NET_NOT_CONNECTED;
      fd = s->io_fd;
    }
    short events = POLLOUT;
    int32_t sent = send_some(s, fd, bytes, left, &events);
    if (sent < 0) return NET_ERROR;
    if (sent > 0) {
      bytes += sent;
      left -= static_cast<uint32_t>(sent);
      deadline = net_host_deadline(limit);  // each packet gets the whole wait
      continue;
    }
    int32_t result = wait_for(s, fd, events, deadline, NET_TIMEOUT);
    if (result != NET_SUCCESS) return result;
  }
  return NET_SUCCESS;
}

int32_t net_tcp_disconnect(NetTcpSocket* socket) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid()) return NET_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(s->lock);
  if (s->local_closed) return NET_SUCCESS;
  // The session may only be touched by the owner: another thread may be
  // reading it right now (its own lock is held for short calls only).
  if (s->connected && s->tls != nullptr && net_host_handle_is_owner(s->handle)) {
    std::lock_guard<std::mutex> tls(s->tls_lock);
    net_host_tls_close_notify(s->tls);
  }
  // Also a listening or connecting socket: its accept or connect ends now.
  // A relayed connection closes through its link: what is on its way still
  // reaches the peer, then the FIN.
  s->local_closed = true;
  if (s->io_fd >= 0) shutdown(s->io_fd, SHUT_RDWR);
  if (s->fd >= 0 && s->relay == nullptr) shutdown(s->fd, SHUT_RDWR);
  if (s->listen_fd >= 0) shutdown(s->listen_fd, SHUT_RDWR);
  wake(s);
  return s->connected ? NET_SUCCESS : NET_NOT_CONNECTED;
}

int32_t net_tcp_delete(NetTcpSocket* socket) {
  NetTcpSocket* s = record(socket);
  if (s == nullptr) return NET_BAD_ARGUMENT;
  NetDeleter deleter = net_host_deleter(s->handle);
  if (deleter == NetDeleter::INVALID) return NET_BAD_ARGUMENT;
  if (deleter == NetDeleter::OTHER) {
    // Another thread: end every wait now; the owner frees the record.
    NetUse<NetTcpSocket> use(s);
    if (!use.valid()) return NET_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lock(s->lock);
    if (s->deleted) return NET_BAD_ARGUMENT;
    s->deleted = true;
    if (s->io_fd >= 0) shutdown(s->io_fd, SHUT_RDWR);
    if (s->fd >= 0 && s->relay == nullptr) shutdown(s->fd, SHUT_RDWR);
    if (s->listen_fd >= 0) shutdown(s->listen_fd, SHUT_RDWR);
    wake(s);
    return NET_SUCCESS;
  }
  wake(s);
  net_host_handle_retire(s->handle);
  std::lock_guard<std::mutex> lock(s->lock);
  if (s->tls != nullptr) net_host_tls_end(s->tls);
  s->tls = nullptr;
  if (s->tls_context != nullptr) net_host_tls_context_release(s->tls_context);
  s->tls_context = nullptr;
  netif_host_service_closed(s->service);
  s->service = -1;
  close_io(s);
  close_fd(s->fd);
  close_fd(s->listen_fd);
  close_fd(s->wake_fd);
  return NET_SUCCESS;
}

int32_t nx_tcp_socket_peer_info_get(NetTcpSocket* socket, uint32_t* peer_ip, uint32_t* peer_port) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || peer_ip == nullptr || peer_port == nullptr) return NET_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(s->lock);
  if (!s->connected) return NET_NOT_CONNECTED;
  sockaddr_in in{};
  socklen_t length = sizeof in;
  if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) return NET_NOT_CONNECTED;
  HostEndpoint view = netif_host_module_view(s->interface, HostEndpoint{ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)});
  *peer_ip = view.address;
  *peer_port = view.port;
  return NET_SUCCESS;
}

NetTcpState net_tcp_state(NetTcpSocket* socket) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid()) return NET_TCP_CLOSED;
  std::lock_guard<std::mutex> lock(s->lock);
  if (s->fd < 0) return s->listen_fd >= 0 ? NET_TCP_LISTEN : NET_TCP_CLOSED;
  // Closed from this side: the FIN waits in the relay behind the data.
  if (s->relay != nullptr && s->local_closed && s->connected) return NET_TCP_FIN_WAIT_1;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(s->fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return NET_TCP_CLOSED;
  switch (info.tcpi_state) {
    case TCP_ESTABLISHED: return NET_TCP_ESTABLISHED;
    case TCP_SYN_SENT: return NET_TCP_SYN_SENT;
    case TCP_SYN_RECV: return NET_TCP_SYN_RECEIVED;
    case TCP_FIN_WAIT1: return NET_TCP_FIN_WAIT_1;
    case TCP_FIN_WAIT2: return NET_TCP_FIN_WAIT_2;
    case TCP_TIME_WAIT: return NET_TCP_TIME_WAIT;
    case TCP_CLOSE_WAIT: return NET_TCP_CLOSE_WAIT;
    case TCP_LAST_ACK: return NET_TCP_LAST_ACK;
    case TCP_LISTEN: return NET_TCP_LISTEN;
    case TCP_CLOSING: return NET_TCP_CLOSING;
    default: return s->listen_fd >= 0 ? NET_TCP_LISTEN : NET_TCP_CLOSED;
  }
}

int32_t wiced_tcp_enable_tls(NetTcpSocket* socket, NetTlsContext* context) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || context == nullptr) return NET_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(s->lock);
  if (s->connected || s->tls_context != nullptr) return NET_ERROR;
  net_host_tls_context_hold(context);
  s->tls_context = context;
  return NET_SUCCESS;
}
