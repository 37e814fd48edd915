// Fake network stack for unit tests (see fake_net.h).
#include "fakes/fake_net.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "fakes/fake_rtos.h"

// A copy of one scripted receive, allocated by new_packet and freed by net_packet_delete;
// s_live_packets counts the ones not yet freed.
struct NetPacket {
  std::string data;
  uint32_t sender_ip;
  uint16_t sender_port;
};

// index is the position of this context's record in s_tls.
struct NetTlsContext {
  uint32_t index;
};

namespace {

// One mutex guards all of the fake's state. s_changed is notified when a socket gets a scripted
// accept or receive and when it ends, which wakes blocked accept and receive calls.
std::mutex s_lock;
std::condition_variable s_changed;
// Each create takes the front plan. When none is queued it uses a default-constructed plan.
std::deque<FakeTcpPlan> s_tcp_plans;
std::deque<FakeUdpPlan> s_udp_plans;
// The vectors own every socket until fake_net_reset. The delete calls only count, so pointers
// given out stay valid for the test to inspect.
std::vector<std::unique_ptr<NetTcpSocket>> s_tcp;
std::vector<std::unique_ptr<NetUdpSocket>> s_udp;
std::vector<FakeUdpSend> s_udp_sends;
std::vector<std::unique_ptr<NetTlsContext>> s_contexts;
std::vector<FakeTlsRecord> s_tls;
int32_t s_client_init_result = NET_SUCCESS;
int32_t s_server_init_result = NET_SUCCESS;
int32_t s_enable_result = NET_SUCCESS;
// Rises with each packet handed out and falls with each net_packet_delete, so a nonzero value
// after a test means packets were not freed.
uint32_t s_live_packets = 0;
uint32_t s_send_timeout_ms = 0;
uint32_t s_packet_timeout_ms = 0;

using Lock = std::unique_lock<std::mutex>;

// Each call on a deleted socket is counted in uses_after_delete, and its caller then returns -1.
template <typename Socket>
bool usable(Socket* socket) {
  if (socket->deletes == 0) return true;
  socket->uses_after_delete++;
  return false;
}

NetPacket* new_packet(const FakeRx& rx) {
  s_live_packets++;
  return new NetPacket{rx.data, rx.sender_ip, rx.sender_port};
}

// In the fake kernel's single-threaded mode nothing else can script more.
template <typename Ready>
void wait_changed(Lock& lock, Ready ready) {
  // The callers check the queue again after this returns, so a condition that is still false ends
  // in their timeout or ended path.
  if (fake_rtos_single_threaded()) {
    fake_rtos_wait_single(ready());
    return;
  }
  // The lock is released while waiting, so the fake_net_push_ and disconnect calls can take it and
  // notify.
  s_changed.wait(lock, ready);
}

// The next scripted receive, waiting while none is scripted and the socket
// has not ended. Returns false when it ended first.
template <typename Socket>
bool next_rx(Lock& lock, Socket* socket, FakeRx* rx) {
  wait_changed(lock, [socket] { return !socket->plan.rx.empty() || socket->ended; });
  // Queued data wins over the end: bytes pushed before or after a disconnect are still delivered,
  // and false comes only once the queue is empty.
  if (socket->plan.rx.empty()) return false;
  *rx = socket->plan.rx.front();
  socket->plan.rx.pop_front();
  return true;
}

}  // namespace

// Clearing the vectors destroys every socket and context, so pointers handed out earlier must not
// be used after a reset.
void fake_net_reset() {
  std::lock_guard<std::mutex> guard(s_lock);
  s_tcp_plans.clear();
  s_udp_plans.clear();
  s_tcp.clear();
  s_udp.clear();
  s_udp_sends.clear();
  s_contexts.clear();
  s_tls.clear();
  s_client_init_result = NET_SUCCESS;
  s_server_init_result = NET_SUCCESS;
  s_enable_result = NET_SUCCESS;
  s_live_packets = 0;
  s_send_timeout_ms = 0;
  s_packet_timeout_ms = 0;
}

void fake_net_plan_tcp(const FakeTcpPlan& plan) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_tcp_plans.push_back(plan);
}

void fake_net_plan_udp(const FakeUdpPlan& plan) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_udp_plans.push_back(plan);
}

uint32_t fake_net_tcp_count() {
  std::lock_guard<std::mutex> guard(s_lock);
  return static_cast<uint32_t>(s_tcp.size());
}

NetTcpSocket* fake_net_tcp(uint32_t index) {
  std::lock_guard<std::mutex> guard(s_lock);
  // at() throws std::out_of_range for an index at or past fake_net_tcp_count.
  return s_tcp.at(index).get();
}

uint32_t fake_net_udp_count() {
  std::lock_guard<std::mutex> guard(s_lock);
  return static_cast<uint32_t>(s_udp.size());
}

NetUdpSocket* fake_net_udp(uint32_t index) {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_udp.at(index).get();
}

std::vector<FakeUdpSend> fake_net_udp_sends() {
  std::lock_guard<std::mutex> guard(s_lock);
  // A copy is returned, so the caller can read it without holding the lock.
  return s_udp_sends;
}

void fake_net_accept(NetTcpSocket* socket) {
  std::lock_guard<std::mutex> guard(s_lock);
  // Each call queues one successful accept and wakes an accept that is waiting.
  socket->plan.accept_results.push_back(NET_SUCCESS);
  s_changed.notify_all();
}

void fake_net_push_tcp(NetTcpSocket* socket, const FakeRx& rx) {
  std::lock_guard<std::mutex> guard(s_lock);
  socket->plan.rx.push_back(rx);
  s_changed.notify_all();
}

void fake_net_push_udp(NetUdpSocket* socket, const FakeRx& rx) {
  std::lock_guard<std::mutex> guard(s_lock);
  socket->plan.rx.push_back(rx);
  s_changed.notify_all();
}

uint32_t fake_net_live_packets() {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_live_packets;
}

std::vector<FakeTlsRecord> fake_net_tls() {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_tls;
}

void fake_net_tls_results(int32_t client_init, int32_t server_init, int32_t enable) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_client_init_result = client_init;
  s_server_init_result = server_init;
  s_enable_result = enable;
}

void fake_net_send_timeouts(uint32_t* send_ms, uint32_t* packet_ms) {
  std::lock_guard<std::mutex> guard(s_lock);
  *send_ms = s_send_timeout_ms;
  *packet_ms = s_packet_timeout_ms;
}

// ---- TCP ----------------------------------------------------------------------------

int32_t net_tcp_create(NetTcpSocket** socket, WifiInterface interface) {
  std::lock_guard<std::mutex> guard(s_lock);
  FakeTcpPlan plan;
  if (!s_tcp_plans.empty()) {
    plan = s_tcp_plans.front();
    s_tcp_plans.pop_front();
  }
  // A failed create makes no socket, so indices stay dense: if the second create fails, the next
  // socket made gets index 1.
  if (plan.create_result != NET_SUCCESS) return plan.create_result;
  auto created = std::make_unique<NetTcpSocket>();
  // The index is the creation order, the same index fake_net_tcp takes.
  created->index = static_cast<uint32_t>(s_tcp.size());
  created->interface = interface;
  created->plan = plan;
  created->state = NET_TCP_CLOSED;
  *socket = created.get();
  s_tcp.push_back(std::move(created));
  return NET_SUCCESS;
}

int32_t net_tcp_bind(NetTcpSocket* socket, uint16_t port, uint16_t* bound_port) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  if (socket->plan.bind_result != NET_SUCCESS) return socket->plan.bind_result;
  // Port 0 asks for any port, and the plan's bind_port stands for the one chosen; a port of 80 is
  // kept as 80.
  socket->bound_port = port != 0 ? port : socket->plan.bind_port;
  *bound_port = socket->bound_port;
  return NET_SUCCESS;
}

int32_t net_tcp_connect(NetTcpSocket* socket, const NetIpAddress& address, uint16_t port,
                        uint32_t timeout_ms) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  // The target is recorded before the scripted result, so the test sees the attempt even when it
  // fails.
  socket->connect_address = address;
  socket->connect_port = port;
  socket->connect_timeout_ms = timeout_ms;
  if (socket->plan.connect_result != NET_SUCCESS) return socket->plan.connect_result;
  socket->state = NET_TCP_ESTABLISHED;
  return NET_SUCCESS;
}

int32_t net_tcp_listen(NetTcpSocket* socket, uint16_t port) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  socket->listen_port = port;
  if (socket->plan.listen_result != NET_SUCCESS) return socket->plan.listen_result;
  socket->state = NET_TCP_LISTEN;
  return NET_SUCCESS;
}

int32_t net_tcp_accept(NetTcpSocket* socket, uint32_t) {
  Lock lock(s_lock);
  if (!usable(socket)) return -1;
  // Blocks until a result is queued or the socket ends. Ended with nothing queued gives -1.
  wait_changed(lock, [socket] { return !socket->plan.accept_results.empty() || socket->ended; });
  if (socket->plan.accept_results.empty()) return -1;
  const int32_t result = socket->plan.accept_results.front();
  socket->plan.accept_results.pop_front();
  if (result == NET_SUCCESS) socket->state = NET_TCP_ESTABLISHED;
  return result;
}

int32_t net_tcp_receive(NetTcpSocket* socket, NetPacket** packet, uint32_t) {
  Lock lock(s_lock);
  if (!usable(socket)) return -1;
  FakeRx rx;
  // For TCP an ended socket with nothing queued reports NET_TIMEOUT, where UDP gives -1.
  if (!next_rx(lock, socket, &rx)) return NET_TIMEOUT;
  if (rx.result != NET_SUCCESS) {
    // A scripted error other than NET_PENDING moves the socket to the plan's state_after_rx;
    // NET_PENDING leaves the state as it was.
    if (rx.result != NET_PENDING) socket->state = socket->plan.state_after_rx;
    return rx.result;
  }
  *packet = new_packet(rx);
  return NET_SUCCESS;
}

int32_t wiced_tcp_send_buffer(NetTcpSocket* socket, const void* data, uint16_t length) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  // A scripted send failure wins over the end: its code is returned. An ended socket with no
  // scripted failure gives -1. Data is recorded only on success.
  if (socket->plan.send_result != NET_SUCCESS || socket->ended) {
    return socket->plan.send_result != NET_SUCCESS ? socket->plan.send_result : -1;
  }
  socket->sent.emplace_back(static_cast<const char*>(data), length);
  return NET_SUCCESS;
}

int32_t net_tcp_disconnect(NetTcpSocket* socket) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  socket->disconnects++;
  // Only the first disconnect of an established socket moves it to NET_TCP_FIN_WAIT_1. Later ones
  // are counted and leave the state alone.
  if (!socket->ended && socket->state == NET_TCP_ESTABLISHED) socket->state = NET_TCP_FIN_WAIT_1;
  socket->ended = true;
  s_changed.notify_all();
  return NET_SUCCESS;
}

int32_t net_tcp_delete(NetTcpSocket* socket) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  // Only counted; the socket lives on in s_tcp.
  socket->deletes++;
  return NET_SUCCESS;
}

int32_t nx_tcp_socket_peer_info_get(NetTcpSocket* socket, uint32_t* peer_ip, uint32_t* peer_port) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  if (socket->plan.peer_result != NET_SUCCESS) return socket->plan.peer_result;
  *peer_ip = socket->plan.peer_ip;
  *peer_port = socket->plan.peer_port;
  return NET_SUCCESS;
}

NetTcpState net_tcp_state(NetTcpSocket* socket) {
  std::lock_guard<std::mutex> guard(s_lock);
  // A call after a delete is still counted here but still returns the state.
  usable(socket);
  return socket->state;
}

void net_tcp_set_send_timeouts(uint32_t send_timeout_ms, uint32_t packet_timeout_ms) {
  std::lock_guard<std::mutex> guard(s_lock);
  // One pair for the whole fake, read back by fake_net_send_timeouts.
  s_send_timeout_ms = send_timeout_ms;
  s_packet_timeout_ms = packet_timeout_ms;
}

// ---- UDP ----------------------------------------------------------------------------

int32_t net_udp_create(NetUdpSocket** socket, uint16_t port, WifiInterface interface,
                       uint16_t* bound_port) {
  std::lock_guard<std::mutex> guard(s_lock);
  FakeUdpPlan plan;
  if (!s_udp_plans.empty()) {
    plan = s_udp_plans.front();
    s_udp_plans.pop_front();
  }
  if (plan.create_result != NET_SUCCESS) return plan.create_result;
  auto created = std::make_unique<NetUdpSocket>();
  created->index = static_cast<uint32_t>(s_udp.size());
  created->interface = interface;
  created->plan = plan;
  // requested_port keeps the caller's 0, while bound_port gets the plan's port as in TCP bind.
  created->requested_port = port;
  created->bound_port = port != 0 ? port : plan.bind_port;
  *bound_port = created->bound_port;
  *socket = created.get();
  s_udp.push_back(std::move(created));
  return NET_SUCCESS;
}

int32_t net_udp_receive(NetUdpSocket* socket, NetPacket** packet, uint32_t) {
  Lock lock(s_lock);
  if (!usable(socket)) return -1;
  FakeRx rx;
  // An ended UDP socket with nothing queued returns -1.
  if (!next_rx(lock, socket, &rx)) return -1;
  if (rx.result != NET_SUCCESS) return rx.result;
  *packet = new_packet(rx);
  return NET_SUCCESS;
}

int32_t net_udp_packet_sender(NetPacket* packet, NetIpAddress* address, uint16_t* port) {
  *address = NetIpAddress{4, packet->sender_ip};
  *port = packet->sender_port;
  return NET_SUCCESS;
}

int32_t net_udp_send(NetUdpSocket* socket, const NetIpAddress& address, uint16_t port,
                     const void* data, uint16_t length) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  if (socket->plan.send_result != NET_SUCCESS) return socket->plan.send_result;
  // Each send keeps the socket index, the destination and a copy of the payload.
  s_udp_sends.push_back(
      FakeUdpSend{socket->index, address, port, std::string(static_cast<const char*>(data), length)});
  return NET_SUCCESS;
}

int32_t net_udp_shutdown(NetUdpSocket* socket) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  socket->shutdowns++;
  // Ending the socket wakes a receive that is waiting, which returns once its queue is empty.
  socket->ended = true;
  s_changed.notify_all();
  return NET_SUCCESS;
}

int32_t net_udp_delete(NetUdpSocket* socket) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  socket->deletes++;
  return NET_SUCCESS;
}

// ---- packets ------------------------------------------------------------------------

int32_t net_packet_data(NetPacket* packet, uint16_t offset, uint8_t** data,
                        uint16_t* fragment_length, uint16_t* total_length) {
  // The whole rest of the packet is one fragment: with 10 bytes at offset 4 the fragment is 6 and
  // the total 10. An offset equal to the size gives an empty fragment.
  if (offset > packet->data.size()) return -1;
  *data = reinterpret_cast<uint8_t*>(packet->data.data()) + offset;
  *fragment_length = static_cast<uint16_t>(packet->data.size() - offset);
  *total_length = static_cast<uint16_t>(packet->data.size());
  return NET_SUCCESS;
}

int32_t net_packet_delete(NetPacket* packet) {
  std::lock_guard<std::mutex> guard(s_lock);
  // No lock is needed to read a packet, but the shared counter is changed under it.
  s_live_packets--;
  delete packet;
  return NET_SUCCESS;
}

// ---- TLS ----------------------------------------------------------------------------

namespace {

// The caller holds s_lock. Both vectors grow together here, so a context's index is the position
// of its record. A null certificate or key is stored as an empty string.
NetTlsContext* new_context(bool server, const char* certificate, const char* key) {
  s_contexts.push_back(std::make_unique<NetTlsContext>());
  s_contexts.back()->index = static_cast<uint32_t>(s_tls.size());
  s_tls.push_back(FakeTlsRecord{server, certificate ? certificate : "", key ? key : "", false});
  return s_contexts.back().get();
}

}  // namespace

int32_t net_tls_client_context_init(NetTlsContext** context) {
  std::lock_guard<std::mutex> guard(s_lock);
  // A scripted failure returns before a context or record is made.
  if (s_client_init_result != NET_SUCCESS) return s_client_init_result;
  *context = new_context(false, nullptr, nullptr);
  return NET_SUCCESS;
}

int32_t net_tls_server_context_init(NetTlsContext** context, const char* certificate,
                                    const char* private_key) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (s_server_init_result != NET_SUCCESS) return s_server_init_result;
  *context = new_context(true, certificate, private_key);
  return NET_SUCCESS;
}

int32_t net_tls_context_deinit(NetTlsContext* context) {
  std::lock_guard<std::mutex> guard(s_lock);
  // The record is only marked released; the context itself lives on until fake_net_reset.
  s_tls.at(context->index).released = true;
  return NET_SUCCESS;
}

int32_t wiced_tcp_enable_tls(NetTcpSocket* socket, NetTlsContext* context) {
  std::lock_guard<std::mutex> guard(s_lock);
  if (!usable(socket)) return -1;
  // A scripted failure leaves the socket without its context.
  if (s_enable_result != NET_SUCCESS) return s_enable_result;
  socket->tls = context;
  return NET_SUCCESS;
}
