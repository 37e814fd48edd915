// The configuration HTTP server of the virtual SDK: HTTP/1.0, one request per
// connection from its first received segment, served one at a time in the
// thread "HTTPserver". Connections that have not sent yet wait side by side
// (a silent client never holds up the next one; when all places are taken,
// one that stayed silent makes room; only silent ones expire, and a request
// that has arrived is always served, however old); answered connections drain
// what the client still sends before they close, so the answer is not cut
// by a reset.
#include "platform/host/net/http_server_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/http_request.h"
#include "platform/host/net/link_host.h"
#include "platform/host/net/service_socket.h"
#include "platform/host/net/stack_netif.h"
#include "platform/rtos.h"

namespace {

constexpr uint8_t SERVER_PRIORITY = 5;
constexpr uint32_t SERVER_STACK = 4096;
constexpr int LISTEN_BACKLOG = 64;
constexpr uint32_t ACCEPT_BURST_MAX = 64;
constexpr uint32_t ACCEPT_PAUSE_MS = 100;
constexpr uint32_t SLOT_MAX = 4;
constexpr int IDLE_POLL_MS = 1000;
constexpr uint32_t DRAIN_CHUNK = 4096;

const char DYNAMIC_HEADER_TAIL[] =
    "\r\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate, max-age=0, post-check=0, pre-check=0\r\n"
    "Pragma: no-cache\r\n\r\n";
const char REDIRECT[] = "HTTP/1.0 301\r\nLocation: /\r\n\r\n";

struct Connection {
  int fd = -1;
  uint64_t accepted_ms = 0;
  uint64_t deadline_ms = 0;
  uint64_t order = 0;  // accept order: the oldest is served and evicted first
};

}  // namespace

struct HttpStream {
  int fd = -1;
  bool failed = false;
  uint64_t deadline_ms = 0;  // the whole response, however slowly the client reads
  HttpRequest request{};
};

struct HttpServerState {
  const HttpResource* table = nullptr;
  uint32_t slot = 0;
  int listen_fd = -1;
  bool on_stack = false;  // listen_fd is the stack's (stack_netif.h)
  int wake_fd = -1;
  int32_t service = -1;
  WifiInterface interface = WIFI_STA_INTERFACE;
  uint16_t module_port = 0;
  RtosThread* thread = nullptr;
  std::atomic<bool> stop{false};
  uint32_t stoppers = 0;  // threads waiting in http_server_stop (guarded by s_lock)
  uint64_t accepted = 0;
  uint64_t accept_paused_until_ms = 0;
  Connection pending[HTTP_PENDING_MAX];
  Connection closing[HTTP_CLOSING_MAX];
  char buffer[HTTP_RECEIVE_MAX + 1];
};

namespace {

std::mutex s_lock;
std::condition_variable s_stoppers_done;
HttpServerState* s_slots[SLOT_MAX];

void close_connection(Connection& c) { service_close(c.fd); }

// ---- writing ---------------------------------------------------------------------

bool wait_writable(const HttpStream* stream) {
  uint64_t now = host_monotonic_ms();
  if (now >= stream->deadline_ms) return false;
  uint64_t wait = stream->deadline_ms - now < HTTP_WRITE_STALL_MS ? stream->deadline_ms - now : HTTP_WRITE_STALL_MS;
  pollfd p{stream->fd, POLLOUT, 0};
  return poll(&p, 1, static_cast<int>(wait)) == 1 && (p.revents & POLLOUT) != 0;
}

bool send_all(HttpStream* stream, const void* data, uint32_t length) {
  if (stream->failed) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t sent = send(stream->fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<uint32_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(stream)) continue;
    stream->failed = true;  // gone, or it stopped reading
    return false;
  }
  return true;
}

bool send_text(HttpStream* stream, const char* text) { return send_all(stream, text, strlen(text)); }

// ---- one request --------------------------------------------------------------------

void respond(HttpStream* stream, const HttpResource* row) {
  uint32_t kind = row == nullptr ? 0xFFFFFFFFu : row->content_kind;
  bool header = kind == HTTP_CONTENT_STATIC || kind == HTTP_CONTENT_DYNAMIC;
  bool dynamic = kind == HTTP_CONTENT_DYNAMIC || kind == HTTP_CONTENT_DYNAMIC_RAW;
  if (kind > HTTP_CONTENT_DYNAMIC_RAW) {
    send_text(stream, REDIRECT);
    return;
  }
  if (header) {
    send_text(stream, "HTTP/1.0 200 OK\r\nContent-Type: ");
    send_text(stream, row->mime_type != nullptr ? row->mime_type : "");
    send_text(stream, dynamic ? DYNAMIC_HEADER_TAIL : "\r\n\r\n");
  }
  if (!dynamic) {
    if (row->content.data != nullptr) send_all(stream, row->content.data, row->length_or_argument);
    return;
  }
  if (row->content.handler != nullptr) row->content.handler(stream->request.query, stream, row->length_or_argument);
}

// Stops sending and keeps reading what the client still sends for a while,
// so that closing does not reset the connection before the answer is read.
void finish(HttpServerState* s, Connection& c) {
  shutdown(c.fd, SHUT_WR);
  for (Connection& slot : s->closing) {
    if (slot.fd >= 0) continue;
    slot.fd = c.fd;
    slot.deadline_ms = host_monotonic_ms() + HTTP_LINGER_MS;
    c.fd = -1;
    return;
  }
  close_connection(c);  // no room to linger
}

void serve(HttpServerState* s, Connection& c) {
  ssize_t received = recv(c.fd, s->buffer, HTTP_RECEIVE_MAX, MSG_DONTWAIT);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (received <= 0) {
    close_connection(c);
    return;
  }
  HttpStream stream;
  stream.fd = c.fd;
  stream.deadline_ms = host_monotonic_ms() + HTTP_RESPONSE_MAX_MS;
  if (http_parse_request(s->buffer, static_cast<uint32_t>(received), &stream.request)) {
    respond(&stream, http_find_resource(s->table, stream.request.path));
  }
  finish(s, c);
}

// ---- the loop -------------------------------------------------------------------------

// When the pending table can take another connection: now when a slot is
// free, else when the first of its connections has been silent for the
// grace time. Until then further clients wait in the listen backlog.
uint64_t room_at(const HttpServerState* s) {
  uint64_t at = UINT64_MAX;
  for (const Connection& c : s->pending) {
    if (c.fd < 0) return 0;
    if (c.accepted_ms + HTTP_SILENT_GRACE_MS < at) at = c.accepted_ms + HTTP_SILENT_GRACE_MS;
  }
  return at;
}

bool has_request(const Connection& c) {
  char byte = 0;
  return recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool backlog_waiting(const HttpServerState* s) {
  pollfd p{s->listen_fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// A free pending slot for the next client in the backlog, or nullptr. When
// all are taken, the oldest connection past its grace time makes room: it
// is closed when it is still silent, and served when its request has come
// meanwhile. A request that has arrived is never dropped.
Connection* make_room(HttpServerState* s) {
  for (;;) {
    const uint64_t now = host_monotonic_ms();
    Connection* oldest = nullptr;
    for (Connection& c : s->pending) {
      if (c.fd < 0) return &c;
      if (now < c.accepted_ms + HTTP_SILENT_GRACE_MS) continue;
      if (oldest == nullptr || c.order < oldest->order) oldest = &c;
    }
    if (oldest == nullptr || !backlog_waiting(s)) return nullptr;
    if (has_request(*oldest)) {
      serve(s, *oldest);
    } else {
      close_connection(*oldest);
    }
  }
}

void admit(HttpServerState* s, Connection* slot, int fd) {
  slot->fd = fd;
  slot->accepted_ms = host_monotonic_ms();
  slot->deadline_ms = slot->accepted_ms + HTTP_FIRST_SEGMENT_MS;
  slot->order = ++s->accepted;
}

void accept_new(HttpServerState* s) {
  for (uint32_t i = 0; i < ACCEPT_BURST_MAX; ++i) {
    Connection* slot = make_room(s);
    if (slot == nullptr) return;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(s->listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // Under link conditions a client is served through the interface's
      // link (a clear link: directly, as short requests need no faults).
      HostEndpoint module_peer = netif_host_module_view(
          s->interface, HostEndpoint{ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)});
      LinkRelayEnds ends;
      if (!stack_netif_on_frames() && !link_is_clear(link_host_settings(s->interface)) &&
          link_relay_start(s->interface, fd, s->module_port, module_peer, &ends)) {
        fd = ends.module_fd;
      }
      admit(s, slot, fd);
      continue;
    }
    // Out of descriptors or memory: look again a little later instead of
    // spinning on a listener that stays readable.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      s->accept_paused_until_ms = host_monotonic_ms() + ACCEPT_PAUSE_MS;
    }
    return;
  }
}

void drain(Connection& c) {
  char scratch[DRAIN_CHUNK];
  for (;;) {
    ssize_t got = recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_connection(c);  // the client closed too
    return;
  }
}

void expire(Connection* table, uint32_t count, uint64_t now) {
  for (uint32_t i = 0; i < count; ++i) {
    if (table[i].fd >= 0 && now >= table[i].deadline_ms) close_connection(table[i]);
  }
}

// A waiting connection past its first-segment time is closed only while it
// is still silent: a request that came while the server was busy with
// another is served, however long it waited.
void expire_silent(HttpServerState* s, uint64_t now) {
  for (Connection& c : s->pending) {
    if (c.fd < 0 || now < c.deadline_ms || s->stop) continue;
    if (has_request(c)) {
      serve(s, c);
    } else {
      close_connection(c);
    }
  }
}

int poll_timeout(const HttpServerState* s, uint64_t now) {
  uint64_t next = now + IDLE_POLL_MS;
  if (s->accept_paused_until_ms > now && s->accept_paused_until_ms < next) next = s->accept_paused_until_ms;
  const uint64_t room = room_at(s);
  if (room > now && room < next) next = room;
  for (const Connection& c : s->pending) {
    if (c.fd >= 0 && c.deadline_ms < next) next = c.deadline_ms;
  }
  for (const Connection& c : s->closing) {
    if (c.fd >= 0 && c.deadline_ms < next) next = c.deadline_ms;
  }
  return next > now ? static_cast<int>(next - now) : 0;
}

// The pending connection with data to read that came first, or nullptr.
Connection* next_ready(HttpServerState* s, const pollfd* fds, uint32_t first) {
  Connection* best = nullptr;
  for (uint32_t i = 0; i < HTTP_PENDING_MAX; ++i) {
    Connection& c = s->pending[i];
    if (c.fd < 0 || fds[first + i].fd != c.fd || fds[first + i].revents == 0) continue;
    if (best == nullptr || c.order < best->order) best = &c;
  }
  return best;
}

void run_once(HttpServerState* s) {
  constexpr uint32_t PENDING_AT = 2;
  constexpr uint32_t CLOSING_AT = PENDING_AT + HTTP_PENDING_MAX;
  pollfd fds[CLOSING_AT + HTTP_CLOSING_MAX];
  fds[0] = {s->wake_fd, POLLIN, 0};
  const uint64_t start = host_monotonic_ms();
  bool accepting = start >= s->accept_paused_until_ms && start >= room_at(s);
  fds[1] = {accepting ? s->listen_fd : -1, POLLIN, 0};
  for (uint32_t i = 0; i < HTTP_PENDING_MAX; ++i) fds[PENDING_AT + i] = {s->pending[i].fd, POLLIN, 0};
  for (uint32_t i = 0; i < HTTP_CLOSING_MAX; ++i) fds[CLOSING_AT + i] = {s->closing[i].fd, POLLIN, 0};
  int ready = poll(fds, CLOSING_AT + HTTP_CLOSING_MAX, poll_timeout(s, host_monotonic_ms()));
  if (ready < 0) return;
  if (fds[0].revents != 0) service_wake_clear(s->wake_fd);
  for (uint32_t i = 0; i < HTTP_CLOSING_MAX; ++i) {
    if (fds[CLOSING_AT + i].revents != 0 && s->closing[i].fd == fds[CLOSING_AT + i].fd) drain(s->closing[i]);
  }
  // Requests one at a time, oldest connection first, until a stop.
  for (Connection* c = next_ready(s, fds, PENDING_AT); c != nullptr && !s->stop;
       c = next_ready(s, fds, PENDING_AT)) {
    serve(s, *c);
    fds[PENDING_AT + static_cast<uint32_t>(c - s->pending)].revents = 0;
  }
  uint64_t now = host_monotonic_ms();
  expire_silent(s, now);
  expire(s->closing, HTTP_CLOSING_MAX, now);
  if (fds[1].revents != 0 && !s->stop) accept_new(s);
}

// No new connections from here on; the port is free for whoever comes next.
void close_listener(HttpServerState* s) {
  if (s->on_stack) {
    stack_service_close(s->listen_fd);
    s->listen_fd = -1;
  }
  service_close(s->listen_fd);
  netif_host_service_closed(s->service);
  s->service = -1;
}

void server_thread(uint32_t slot) {
  HttpServerState* s = nullptr;
  {
    std::lock_guard lock(s_lock);
    s = s_slots[slot];
  }
  while (!s->stop) run_once(s);
  for (Connection& c : s->pending) close_connection(c);
  for (Connection& c : s->closing) close_connection(c);
  close_listener(s);
}

int32_t free_slot(uint32_t* slot) {
  for (uint32_t i = 0; i < SLOT_MAX; ++i) {
    if (s_slots[i] == nullptr) {
      *slot = i;
      return HTTP_SUCCESS;
    }
  }
  return HTTP_ERROR;
}

void release_state(HttpServerState* s) {
  service_close(s->listen_fd);
  service_close(s->wake_fd);
  s_slots[s->slot] = nullptr;
  delete s;
}

// Opens the state's listening socket: the stack's own (a stack on frames), or
// a host socket at endpoint. The port a host socket got goes to bound_port.
bool open_listener(HttpServerState* s, HostEndpoint endpoint, uint16_t* bound_port) {
  if (stack_netif_on_frames()) {
    s->on_stack = true;
    s->listen_fd = stack_service_listen(s->interface, s->module_port, LISTEN_BACKLOG);
    return s->listen_fd >= 0;
  }
  uint16_t port = 0;
  s->listen_fd = service_socket_open("http server", SOCK_STREAM, endpoint, LISTEN_BACKLOG, &port);
  if (s->listen_fd < 0) return false;
  s->service = netif_host_service_opened(s->interface, true, s->module_port, HostEndpoint{endpoint.address, port});
  if (bound_port != nullptr) *bound_port = port;
  return true;
}

}  // namespace

int32_t http_server_start_at(HttpServer* server, HostEndpoint endpoint, const HttpResource* table,
                             WifiInterface interface, uint16_t module_port, uint16_t* bound_port) {
  if (server == nullptr || table == nullptr) return HTTP_ERROR;
  std::lock_guard lock(s_lock);
  uint32_t slot = 0;
  if (server->stop_requested != 0 || server->state != nullptr || free_slot(&slot) != HTTP_SUCCESS) {
    return HTTP_ERROR;
  }
  auto* s = new HttpServerState();
  s->table = table;
  s->slot = slot;
  s->interface = interface;
  s->module_port = module_port;
  s->wake_fd = service_wake_open();
  if (!open_listener(s, endpoint, bound_port) || s->wake_fd < 0) {
    close_listener(s);
    release_state(s);
    return HTTP_ERROR;
  }
  s_slots[slot] = s;
  if (rtos_thread_create(&s->thread, SERVER_PRIORITY, "HTTPserver", server_thread, SERVER_STACK, slot) !=
      RTOS_SUCCESS) {
    close_listener(s);
    release_state(s);
    return HTTP_ERROR;
  }
  server->state = s;
  return HTTP_SUCCESS;
}

int32_t http_server_start(HttpServer* server, uint16_t port, const HttpResource* table, WifiInterface interface) {
  HostEndpoint endpoint{};
  if (!stack_netif_on_frames() && !netif_host_bind_endpoint(interface, port, &endpoint)) return HTTP_ERROR;
  return http_server_start_at(server, endpoint, table, interface, port, nullptr);
}

int32_t http_server_stop(HttpServer* server) {
  if (server == nullptr) return HTTP_ERROR;
  std::unique_lock lock(s_lock);
  HttpServerState* s = server->state;
  if (s == nullptr) {
    server->stop_requested = 1;  // a start that has not happened yet fails
    return HTTP_SUCCESS;
  }
  s->stop = true;
  service_wake_signal(s->wake_fd);
  if (rtos_thread_is_current(s->thread)) {
    // From a handler: the current response goes on, nothing new is accepted.
    // The handler may take the interface down (AT+WLEAVE) or restart the
    // module, so the port must not outlive this call.
    close_listener(s);
    return HTTP_SUCCESS;
  }
  s->stoppers++;
  lock.unlock();
  int32_t joined = rtos_thread_join(s->thread);
  lock.lock();
  s->stoppers--;
  s_stoppers_done.notify_all();
  return joined == RTOS_SUCCESS ? HTTP_SUCCESS : HTTP_ERROR;
}

int32_t http_server_wait(HttpServer* server) {
  if (server == nullptr) return HTTP_ERROR;
  HttpServerState* s = nullptr;
  {
    std::lock_guard lock(s_lock);
    s = server->state;
  }
  if (s == nullptr) return HTTP_SUCCESS;
  if (rtos_thread_join(s->thread) != RTOS_SUCCESS) return HTTP_ERROR;
  std::unique_lock lock(s_lock);
  s_stoppers_done.wait(lock, [&] { return s->stoppers == 0; });
  rtos_thread_delete(s->thread);
  server->state = nullptr;
  release_state(s);
  return HTTP_SUCCESS;
}

int32_t http_stream_write(HttpStream* stream, const void* data, uint32_t length) {
  if (stream == nullptr || (data == nullptr && length != 0)) return HTTP_ERROR;
  return send_all(stream, data, length) ? HTTP_SUCCESS : HTTP_ERROR;
}

const HttpRequest* http_stream_request(HttpStream* stream) { return stream != nullptr ? &stream->request : nullptr; }
