// TCP sockets of the socket seam on lwIP's raw API.
//
// A record holds its pcb (bound, connecting or connected) or its listening
// pcb, the data received and not yet taken, and what became of the
// connection. Everything in it is guarded by the stack lock: lwIP's
// callbacks fill it in the stack thread and wake the waiting firmware thread
// through the record's condition variable. Received data is acknowledged to
// lwIP (tcp_recved) only as the firmware takes it, so the window closes on a
// firmware that does not read, as on an MCU.
//
// The pcb stays the record's until both directions are done (the firmware
// disconnected and the peer's FIN came, or a reset); then the record hands
// it to lwIP with tcp_close and keeps only its last state.
#include <poll.h>

#include <cstring>

#include "lwip/tcp.h"
#include "platform/host/net/lwip/lwip_socket.h"
#include "platform/host/net/net_host.h"
#include "platform/host/net/netif_host.h"

struct NetTcpSocket {
  NetHandle handle;
  WifiInterface interface = WIFI_STA_INTERFACE;
  tcp_pcb* pcb = nullptr;       // bound, connecting or connected
  tcp_pcb* listener = nullptr;  // listening, until a client is accepted
  std::condition_variable changed;
  pbuf* received = nullptr;     // data not yet taken
  bool connected = false;
  bool connect_done = false;
  bool peer_closed = false;     // the peer's FIN came
  bool reset = false;           // reset or aborted
  bool local_closed = false;    // this side disconnected
  bool deleted = false;         // another thread deleted it
  NetTcpState last_state = NET_TCP_CLOSED;  // once the pcb is gone
  uint32_t peer_ip = 0;
  uint16_t peer_port = 0;
  uint16_t local_port = 0;
  int32_t service = -1;
  NetTlsContext* tls_context = nullptr;
  NetTlsSession* tls = nullptr;
  LwipCall* handshake_call = nullptr;  // the call that runs the handshake
  std::mutex send_lock;  // one block at a time, never interleaved
};

namespace {

constexpr uint32_t TCP_SOCKETS = 48;
constexpr uint32_t TLS_ACCEPT_HANDSHAKE_MS = 10000;
// A send that found no room (lwIP out of segments) looks again this often
// even when no acknowledgement wakes it.
constexpr uint32_t SEND_RETRY_MS = 20;

NetTcpSocket s_sockets[TCP_SOCKETS];
uint32_t s_next_socket = 0;

NetTcpSocket* record(NetTcpSocket* socket) { return net_host_record(s_sockets, socket); }

NetTcpState state_of(const tcp_pcb* pcb) {
  switch (pcb->state) {
    case LISTEN: return NET_TCP_LISTEN;
    case SYN_SENT: return NET_TCP_SYN_SENT;
    case SYN_RCVD: return NET_TCP_SYN_RECEIVED;
    case ESTABLISHED: return NET_TCP_ESTABLISHED;
    case FIN_WAIT_1: return NET_TCP_FIN_WAIT_1;
    case FIN_WAIT_2: return NET_TCP_FIN_WAIT_2;
    case CLOSE_WAIT: return NET_TCP_CLOSE_WAIT;
    case CLOSING: return NET_TCP_CLOSING;
    case LAST_ACK: return NET_TCP_LAST_ACK;
    case TIME_WAIT: return NET_TCP_TIME_WAIT;
    default: return NET_TCP_CLOSED;
  }
}

// The state a connection goes to when this side closes it.
NetTcpState closing_state(NetTcpState state) {
  if (state == NET_TCP_ESTABLISHED) return NET_TCP_FIN_WAIT_1;
  if (state == NET_TCP_CLOSE_WAIT) return NET_TCP_LAST_ACK;
  return state;
}

// Hands the pcb to lwIP, which finishes the connection: no more callbacks
// to the record. True when it had to be aborted (a callback then returns
// ERR_ABRT).
bool release_pcb(NetTcpSocket* s) {
  if (s->pcb == nullptr) return false;
  tcp_pcb* pcb = s->pcb;
  s->pcb = nullptr;
  s->last_state = closing_state(state_of(pcb));
  tcp_arg(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
  if (tcp_close(pcb) == ERR_OK) return false;
  tcp_abort(pcb);
  return true;
}

void release_listener(NetTcpSocket* s) {
  if (s->listener == nullptr) return;
  tcp_arg(s->listener, nullptr);
  tcp_accept(s->listener, nullptr);
  tcp_close(s->listener);
  s->listener = nullptr;
}

void drop_received(NetTcpSocket* s) {
  if (s->received != nullptr) pbuf_free(s->received);
  s->received = nullptr;
}

// ---- lwIP's callbacks (stack lock held) -------------------------------------------
err_t on_receive(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
  auto* s = static_cast<NetTcpSocket*>(arg);
  if (s == nullptr) {
    if (p != nullptr) pbuf_free(p);
    return ERR_OK;
  }
  if (p == nullptr) {
    s->peer_closed = true;
    s->changed.notify_all();
    // Both directions done: lwIP finishes the connection on its own.
    if (s->local_closed && release_pcb(s)) return ERR_ABRT;
    return ERR_OK;
  }
  if (s->local_closed || s->deleted) {
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
    return ERR_OK;
  }
  if (s->received == nullptr) {
    s->received = p;
  } else {
    pbuf_cat(s->received, p);
  }
  s->changed.notify_all();
  return ERR_OK;
}

err_t on_sent(void* arg, tcp_pcb*, u16_t) {
  auto* s = static_cast<NetTcpSocket*>(arg);
  if (s != nullptr) s->changed.notify_all();
  return ERR_OK;
}

// The pcb is already freed by lwIP.
void on_error(void* arg, err_t) {
  auto* s = static_cast<NetTcpSocket*>(arg);
  if (s == nullptr) return;
  s->pcb = nullptr;
  s->reset = true;
  s->connect_done = true;
  s->last_state = NET_TCP_CLOSED;
  s->changed.notify_all();
}

err_t on_connected(void* arg, tcp_pcb*, err_t) {
  auto* s = static_cast<NetTcpSocket*>(arg);
  if (s == nullptr) return ERR_OK;
  s->connected = true;
  s->connect_done = true;
  s->changed.notify_all();
  return ERR_OK;
}

void attach(NetTcpSocket* s, tcp_pcb* pcb) {
  s->pcb = pcb;
  tcp_arg(pcb, s);
  tcp_recv(pcb, on_receive);
  tcp_sent(pcb, on_sent);
  tcp_err(pcb, on_error);
  lwip_socket_tune_tcp(pcb);
}

// One client at a time: a second one while the first is not yet taken is
// refused, as a listener that is already gone would.
err_t on_accept(void* arg, tcp_pcb* pcb, err_t error) {
  auto* s = static_cast<NetTcpSocket*>(arg);
  if (error != ERR_OK || pcb == nullptr) return ERR_VAL;
  if (s == nullptr || s->pcb != nullptr || s->local_closed || s->deleted) {
    tcp_abort(pcb);
    return ERR_ABRT;
  }
  attach(s, pcb);
  s->peer_ip = lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(&pcb->remote_ip)));
  s->peer_port = pcb->remote_port;
  s->connected = true;
  s->changed.notify_all();
  return ERR_OK;
}

// ---- firmware side (stack lock held) -----------------------------------------------
bool ended_here(const NetTcpSocket* s) { return s->deleted || s->local_closed; }

// A call that found the connection gone: a disconnect by this side reads as
// a time-out (the firmware then sees the closing state).
int32_t gone_result(const NetTcpSocket* s) {
  if (s->local_closed) return NET_TIMEOUT;
  return s->reset ? NET_ERROR : NET_NOT_CONNECTED;
}

// Makes the record's pcb, bound to the interface's address and port (0: any).
int32_t make_pcb(NetTcpSocket* s, uint16_t port) {
  ip4_addr_t address;
  if (!lwip_socket_interface_address(s->interface, &address)) return WIFI_NOT_UP;
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
  if (pcb == nullptr) return NET_NO_RESOURCES;
  ip_set_option(pcb, SOF_REUSEADDR);
  ip_addr_t local;
  ip_addr_copy_from_ip4(local, address);
  if (tcp_bind(pcb, &local, port) != ERR_OK) {
    tcp_abort(pcb);
    return NET_ERROR;
  }
  attach(s, pcb);
  s->local_port = pcb->local_port;
  return NET_SUCCESS;
}

// Queues some of the bytes: > 0 taken, 0 no room now, < 0 failed.
int32_t write_some(NetTcpSocket* s, const uint8_t* data, size_t length) {
  if (s->pcb == nullptr || !s->connected) return -1;
  size_t room = tcp_sndbuf(s->pcb);
  if (room == 0 || tcp_sndqueuelen(s->pcb) >= TCP_SND_QUEUELEN) return 0;
  if (length > room) length = room;
  if (length > 0xFFFF) length = 0xFFFF;
  err_t error = tcp_write(s->pcb, data, static_cast<u16_t>(length), TCP_WRITE_FLAG_COPY);
  if (error == ERR_MEM) return 0;
  if (error != ERR_OK) return -1;
  tcp_output(s->pcb);
  return static_cast<int32_t>(length);
}

// Takes up to length received bytes: > 0 taken, 0 nothing yet, < 0 ended.
int32_t read_some(NetTcpSocket* s, uint8_t* data, size_t length) {
  if (s->received != nullptr) {
    u16_t got = pbuf_copy_partial(s->received, data, static_cast<u16_t>(length < 0xFFFF ? length : 0xFFFF), 0);
    s->received = pbuf_free_header(s->received, got);
    if (s->pcb != nullptr) tcp_recved(s->pcb, got);
    return got;
  }
  if (s->peer_closed || s->reset || s->pcb == nullptr) return -1;
  return 0;
}

// ---- TLS transport ---------------------------------------------------------------------
int32_t tls_send(void* socket, const uint8_t* data, size_t length) {
  int32_t sent = write_some(static_cast<NetTcpSocket*>(socket), data, length);
  if (sent < 0) return NET_TLS_IO_FAILED;
  return sent == 0 ? NET_TLS_IO_AGAIN : sent;
}

int32_t tls_receive(void* socket, uint8_t* data, size_t length) {
  auto* s = static_cast<NetTcpSocket*>(socket);
  int32_t got = read_some(s, data, length);
  if (got > 0) return got;
  if (got == 0) return NET_TLS_IO_AGAIN;
  return s->reset ? NET_TLS_IO_FAILED : 0;
}

// The handshake runs with the stack lock held by the caller's LwipCall (kept
// in the record meanwhile); the wait lets it go.
NetWait tls_wait(void* socket, short events, uint64_t deadline_ms) {
  auto* s = static_cast<NetTcpSocket*>(socket);
  auto ready = [s, events] {
    if (ended_here(s) || s->reset || s->pcb == nullptr) return true;
    if (events & POLLOUT) return tcp_sndbuf(s->pcb) > 0;
    return s->received != nullptr || s->peer_closed;
  };
  if (!lwip_wait(*s->handshake_call, s->changed, deadline_ms, ready)) return NetWait::TIMEOUT;
  return ended_here(s) ? NetWait::WOKEN : NetWait::READY;
}

int32_t start_tls(LwipCall& call, NetTcpSocket* s, uint64_t deadline_ms) {
  s->handshake_call = &call;
  NetTlsSession* session = net_host_tls_start(s->tls_context, NetTlsTransport{s, tls_send, tls_receive, tls_wait},
                                              deadline_ms);
  s->handshake_call = nullptr;
  if (session == nullptr) return NET_TLS_ERROR;
  s->tls = session;
  return NET_SUCCESS;
}

}  // namespace

int32_t net_tcp_create(NetTcpSocket** socket, WifiInterface interface) {
  if (socket == nullptr) return NET_BAD_ARGUMENT;
  *socket = nullptr;
  {
    LwipCall call;
    if (!lwip_socket_interface_address(interface, nullptr)) return WIFI_NOT_UP;
  }
  int32_t index = net_host_handle_claim(TCP_SOCKETS, &s_next_socket,
                                        [](uint32_t i) -> NetHandle& { return s_sockets[i].handle; });
  if (index < 0) return NET_NO_RESOURCES;
  NetTcpSocket* s = &s_sockets[index];
  LwipCall call;
  s->interface = interface;
  s->pcb = nullptr;
  s->listener = nullptr;
  s->received = nullptr;
  s->connected = s->connect_done = s->peer_closed = s->reset = false;
  s->local_closed = s->deleted = false;
  s->last_state = NET_TCP_CLOSED;
  s->peer_ip = 0;
  s->peer_port = 0;
  s->local_port = 0;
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
  LwipCall call;
  if (s->pcb != nullptr || s->listener != nullptr || s->deleted) return NET_ERROR;
  int32_t result = make_pcb(s, port);
  if (result != NET_SUCCESS) return result;
  if (bound_port != nullptr) *bound_port = s->local_port;
  return NET_SUCCESS;
}

int32_t net_tcp_connect(NetTcpSocket* socket, const NetIpAddress& address, uint16_t port, uint32_t timeout_ms) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || address.version != 4 || port == 0) return NET_BAD_ARGUMENT;
  LwipCall call;
  if (s->connected || s->listener != nullptr) return NET_ERROR;
  if (ended_here(s)) return NET_NOT_CONNECTED;
  if (s->pcb == nullptr) {
    int32_t result = make_pcb(s, 0);
    if (result != NET_SUCCESS) return result;
  }
  ip_addr_t peer;
  ip_addr_set_ip4_u32_val(peer, lwip_htonl(address.ipv4));
  s->peer_ip = address.ipv4;
  s->peer_port = port;
  s->connect_done = false;
  if (tcp_connect(s->pcb, &peer, port, on_connected) != ERR_OK) return NET_ERROR;
  const uint64_t deadline = lwip_socket_deadline(timeout_ms);
  bool done = lwip_wait(call, s->changed, deadline, [s] { return s->connect_done || ended_here(s); });
  if (ended_here(s)) return NET_NOT_CONNECTED;
  if (!done) {
    // No answer: the attempt ends here.
    if (s->pcb != nullptr) {
      tcp_arg(s->pcb, nullptr);
      tcp_abort(s->pcb);
      s->pcb = nullptr;
    }
    return NET_TIMEOUT;
  }
  if (!s->connected) return NET_NOT_CONNECTED;  // refused (reset) or unreachable
  if (s->tls_context != nullptr) {
    int32_t result = start_tls(call, s, lwip_socket_deadline(timeout_ms));
    if (result != NET_SUCCESS) {
      release_pcb(s);
      s->connected = false;
      return result;
    }
  }
  if (ended_here(s)) return NET_NOT_CONNECTED;
  return NET_SUCCESS;
}

int32_t net_tcp_listen(NetTcpSocket* socket, uint16_t port) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || port == 0) return NET_BAD_ARGUMENT;
  LwipCall call;
  if (s->pcb != nullptr || s->listener != nullptr || s->deleted) return NET_ERROR;
  int32_t result = make_pcb(s, port);
  if (result != NET_SUCCESS) return result;
  tcp_pcb* pcb = s->pcb;
  tcp_arg(pcb, nullptr);
  s->pcb = nullptr;
  tcp_pcb* listener = tcp_listen_with_backlog(pcb, 1);
  if (listener == nullptr) {
    tcp_abort(pcb);
    return NET_NO_RESOURCES;
  }
  s->listener = listener;
  tcp_arg(listener, s);
  tcp_accept(listener, on_accept);
  s->service = lwip_socket_service_opened(s->interface, true, port);
  return NET_SUCCESS;
}

int32_t net_tcp_accept(NetTcpSocket* socket, uint32_t timeout_ms) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid()) return NET_BAD_ARGUMENT;
  LwipCall call;
  const uint64_t deadline = lwip_socket_deadline(timeout_ms);
  for (;;) {
    if (ended_here(s) || s->listener == nullptr) return NET_NOT_CONNECTED;
    if (!lwip_wait(call, s->changed, deadline, [s] { return s->connected || ended_here(s); })) return NET_TIMEOUT;
    if (ended_here(s)) return NET_NOT_CONNECTED;
    if (s->tls_context != nullptr && start_tls(call, s, lwip_socket_deadline(TLS_ACCEPT_HANDSHAKE_MS)) != NET_SUCCESS) {
      // A client that fails the handshake is dropped; the server listens on.
      release_pcb(s);
      drop_received(s);
      s->connected = false;
      s->peer_closed = s->reset = false;
      continue;
    }
    if (ended_here(s)) return NET_NOT_CONNECTED;
    // The connection replaces the listener: further clients are refused
    // until the firmware listens again.
    release_listener(s);
    lwip_socket_service_closed(s->service);
    s->service = -1;
    return NET_SUCCESS;
  }
}

int32_t net_tcp_receive(NetTcpSocket* socket, NetPacket** packet, uint32_t timeout_ms) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || packet == nullptr) return NET_BAD_ARGUMENT;
  *packet = nullptr;
  NetPacket* received = net_host_packet_new(NET_TCP_PACKET_DATA, NET_TCP_PACKET_DATA);
  if (received == nullptr) return NET_NO_RESOURCES;
  LwipCall call;
  const uint64_t deadline = lwip_socket_deadline(timeout_ms);
  for (;;) {
    if (ended_here(s) || !s->connected) break;
    int32_t got;
    short events = POLLIN;
    if (s->tls != nullptr) {
      got = net_host_tls_read(s->tls, received->data, NET_TCP_PACKET_DATA, &events);
    } else {
      got = read_some(s, received->data, NET_TCP_PACKET_DATA);
    }
    if (got > 0) {
      received->length = static_cast<uint16_t>(got);
      received->fragment = received->length;
      *packet = received;
      return NET_SUCCESS;
    }
    if (got < 0) break;
    auto ready = [s] { return s->received != nullptr || s->peer_closed || s->reset || ended_here(s) || s->pcb == nullptr; };
    if (!lwip_wait(call, s->changed, deadline, ready)) {
      net_packet_delete(received);
      return NET_PENDING;
    }
  }
  net_packet_delete(received);
  return gone_result(s);
}

int32_t wiced_tcp_send_buffer(NetTcpSocket* socket, const void* data, uint16_t length) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || (data == nullptr && length != 0)) return NET_BAD_ARGUMENT;
  std::lock_guard<std::mutex> one_block(s->send_lock);
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t left = length;
  const uint32_t limit = net_host_send_limit_ms();
  LwipCall call;
  uint64_t deadline = lwip_socket_deadline(limit);
  while (left > 0) {
    if (ended_here(s) || !s->connected || s->pcb == nullptr) return NET_NOT_CONNECTED;
    int32_t sent;
    short events = POLLOUT;
    if (s->tls != nullptr) {
      sent = net_host_tls_write(s->tls, bytes, static_cast<uint16_t>(left), &events);
    } else {
      sent = write_some(s, bytes, left);
    }
    if (sent < 0) return NET_ERROR;
    if (sent > 0) {
      bytes += sent;
      left -= static_cast<uint32_t>(sent);
      deadline = lwip_socket_deadline(limit);  // each packet gets the whole wait
      continue;
    }
    if (deadline != UINT64_MAX && lwip_stack_now_ms() >= deadline) return NET_TIMEOUT;
    uint64_t retry = lwip_stack_now_ms() + SEND_RETRY_MS;
    lwip_stack_wait_until(call, s->changed, retry < deadline ? retry : deadline);
  }
  return NET_SUCCESS;
}

int32_t net_tcp_disconnect(NetTcpSocket* socket) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid()) return NET_BAD_ARGUMENT;
  LwipCall call;
  if (s->local_closed) return NET_SUCCESS;
  // The session is the owner's: another thread may be in it right now.
  if (s->connected && s->tls != nullptr && net_host_handle_is_owner(s->handle)) net_host_tls_close_notify(s->tls);
  s->local_closed = true;
  bool was_connected = s->connected;
  release_listener(s);
  drop_received(s);
  if (s->pcb != nullptr) {
    if (!s->connected || s->peer_closed) {
      release_pcb(s);
    } else {
      // The FIN goes after what is queued; the peer's FIN is still awaited.
      tcp_shutdown(s->pcb, 0, 1);
    }
  }
  s->changed.notify_all();
  return was_connected ? NET_SUCCESS : NET_NOT_CONNECTED;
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
    LwipCall call;
    if (s->deleted) return NET_BAD_ARGUMENT;
    s->deleted = true;
    s->changed.notify_all();
    return NET_SUCCESS;
  }
  {
    LwipCall call;
    s->deleted = true;
    s->changed.notify_all();
  }
  net_host_handle_retire(s->handle);
  LwipCall call;
  if (s->tls != nullptr) net_host_tls_end(s->tls);
  s->tls = nullptr;
  if (s->tls_context != nullptr) net_host_tls_context_release(s->tls_context);
  s->tls_context = nullptr;
  lwip_socket_service_closed(s->service);
  s->service = -1;
  release_listener(s);
  drop_received(s);
  release_pcb(s);
  return NET_SUCCESS;
}

int32_t nx_tcp_socket_peer_info_get(NetTcpSocket* socket, uint32_t* peer_ip, uint32_t* peer_port) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || peer_ip == nullptr || peer_port == nullptr) return NET_BAD_ARGUMENT;
  LwipCall call;
  if (!s->connected) return NET_NOT_CONNECTED;
  *peer_ip = s->peer_ip;
  *peer_port = s->peer_port;
  return NET_SUCCESS;
}

NetTcpState net_tcp_state(NetTcpSocket* socket) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid()) return NET_TCP_CLOSED;
  LwipCall call;
  if (s->pcb != nullptr) return state_of(s->pcb);
  if (s->listener != nullptr) return NET_TCP_LISTEN;
  return s->last_state;
}

int32_t wiced_tcp_enable_tls(NetTcpSocket* socket, NetTlsContext* context) {
  NetTcpSocket* s = record(socket);
  NetUse<NetTcpSocket> use(s);
  if (!use.valid() || context == nullptr) return NET_BAD_ARGUMENT;
  LwipCall call;
  if (s->connected || s->tls_context != nullptr) return NET_ERROR;
  net_host_tls_context_hold(context);
  s->tls_context = context;
  return NET_SUCCESS;
}
