// Local sockets joined to lwIP's TCP connections for the SDK's services.
#include "platform/host/net/lwip/service_bridge_lwip.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lwip/tcp.h"
#include "platform/host/host_log.h"
#include "platform/host/net/lwip/lwip_socket.h"

namespace {

constexpr uint32_t LISTENERS = 4;
constexpr uint32_t BRIDGES = 24;
constexpr size_t CHUNK = 4096;

struct Listener {
  bool used = false;
  tcp_pcb* pcb = nullptr;
  int fd = -1;  // the service's listening socket
  sockaddr_un address{};
  socklen_t address_length = 0;
  int32_t service = -1;
};

struct Bridge {
  bool used = false;
  tcp_pcb* pcb = nullptr;
  int fd = -1;              // the stack's end of the local connection
  pbuf* to_service = nullptr;  // received, not yet written to the service
  bool service_done = false;   // the service shut its side: FIN sent
  bool peer_fin = false;       // the client's FIN came
  bool fin_passed = false;     // ... and was passed to the service
};

Listener s_listeners[LISTENERS];
Bridge s_bridges[BRIDGES];
uint32_t s_names = 0;

void end_bridge(Bridge* b) {
  if (b->pcb != nullptr) {
    tcp_arg(b->pcb, nullptr);
    tcp_recv(b->pcb, nullptr);
    tcp_sent(b->pcb, nullptr);
    tcp_err(b->pcb, nullptr);
    if (tcp_close(b->pcb) != ERR_OK) tcp_abort(b->pcb);
  }
  if (b->fd >= 0) close(b->fd);
  if (b->to_service != nullptr) pbuf_free(b->to_service);
  *b = Bridge{};
}

// Writes what the client sent to the service; passes the client's FIN once
// everything before it is written. False when the service is gone.
bool flush(Bridge* b) {
  uint8_t chunk[CHUNK];
  while (b->to_service != nullptr) {
    u16_t length = pbuf_copy_partial(b->to_service, chunk, sizeof chunk, 0);
    ssize_t sent = send(b->fd, chunk, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    b->to_service = pbuf_free_header(b->to_service, static_cast<u16_t>(sent));
    if (b->pcb != nullptr) tcp_recved(b->pcb, static_cast<u16_t>(sent));
  }
  if (b->peer_fin && !b->fin_passed) {
    shutdown(b->fd, SHUT_WR);
    b->fin_passed = true;
  }
  return true;
}

// What the service wrote goes to the client; its end of writing is the FIN.
bool forward(Bridge* b) {
  if (b->pcb == nullptr) return false;
  uint8_t chunk[CHUNK];
  size_t room = tcp_sndbuf(b->pcb);
  if (room == 0) return true;
  ssize_t got = recv(b->fd, chunk, room < sizeof chunk ? room : sizeof chunk, MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (got == 0) {
    b->service_done = true;
    tcp_shutdown(b->pcb, 0, 1);
    return true;
  }
  if (tcp_write(b->pcb, chunk, static_cast<u16_t>(got), TCP_WRITE_FLAG_COPY) != ERR_OK) return false;
  tcp_output(b->pcb);
  return true;
}

err_t on_receive(void* arg, tcp_pcb*, pbuf* p, err_t) {
  auto* b = static_cast<Bridge*>(arg);
  if (p == nullptr) {
    b->peer_fin = true;
  } else if (b->to_service == nullptr) {
    b->to_service = p;
  } else {
    pbuf_cat(b->to_service, p);
  }
  if (!flush(b)) {
    end_bridge(b);
    return ERR_ABRT;
  }
  return ERR_OK;
}

void on_error(void* arg, err_t) {
  auto* b = static_cast<Bridge*>(arg);
  b->pcb = nullptr;  // lwIP freed it
  end_bridge(b);
}

err_t on_accept(void* arg, tcp_pcb* pcb, err_t error) {
  auto* l = static_cast<Listener*>(arg);
  if (error != ERR_OK || pcb == nullptr) return ERR_VAL;
  Bridge* b = nullptr;
  for (Bridge& candidate : s_bridges) {
    if (!candidate.used) {
      b = &candidate;
      break;
    }
  }
  int fd = b == nullptr ? -1 : socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&l->address), l->address_length) != 0) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    // No room: the client is refused, as by a full backlog.
    tcp_abort(pcb);
    return ERR_ABRT;
  }
  *b = Bridge{};
  b->used = true;
  b->pcb = pcb;
  b->fd = fd;
  tcp_arg(pcb, b);
  tcp_recv(pcb, on_receive);
  tcp_err(pcb, on_error);
  lwip_socket_tune_tcp(pcb);
  return ERR_OK;
}

}  // namespace

int lwip_bridge_listen(WifiInterface interface, uint16_t port, int backlog) {
  LwipCall call;
  Listener* l = nullptr;
  for (Listener& candidate : s_listeners) {
    if (!candidate.used) {
      l = &candidate;
      break;
    }
  }
  ip4_addr_t address;
  if (l == nullptr || !lwip_socket_interface_address(interface, &address)) return -1;
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
  if (pcb == nullptr) return -1;
  ip_set_option(pcb, SOF_REUSEADDR);
  ip_addr_t local;
  ip_addr_copy_from_ip4(local, address);
  tcp_pcb* listening = nullptr;
  if (tcp_bind(pcb, &local, port) != ERR_OK ||
      (listening = tcp_listen_with_backlog(pcb, static_cast<u8_t>(backlog > 255 ? 255 : backlog))) == nullptr) {
    tcp_abort(pcb);
    host_log("lwip: cannot listen on port %u", port);
    return -1;
  }
  *l = Listener{};
  l->address.sun_family = AF_UNIX;
  // An abstract name of this process: nothing in the file system.
  int n = snprintf(l->address.sun_path + 1, sizeof l->address.sun_path - 1, "tarko310-fw/%d/%u/%u",
                   static_cast<int>(getpid()), port, ++s_names);
  l->address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  l->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (l->fd < 0 || bind(l->fd, reinterpret_cast<sockaddr*>(&l->address), l->address_length) != 0 ||
      listen(l->fd, backlog) != 0) {
    if (l->fd >= 0) close(l->fd);
    tcp_close(listening);
    *l = Listener{};
    return -1;
  }
  l->used = true;
  l->pcb = listening;
  tcp_arg(listening, l);
  tcp_accept(listening, on_accept);
  l->service = lwip_socket_service_opened(interface, true, port);
  return l->fd;
}

void lwip_bridge_close_listener(int fd) {
  LwipCall call;
  for (Listener& l : s_listeners) {
    if (!l.used || l.fd != fd) continue;
    tcp_arg(l.pcb, nullptr);
    tcp_accept(l.pcb, nullptr);
    tcp_close(l.pcb);
    lwip_socket_service_closed(l.service);
    close(l.fd);
    l = Listener{};
    return;
  }
}

bool lwip_bridge_idle() {
  for (const Bridge& b : s_bridges) {
    if (!b.used) continue;
    if (b.to_service != nullptr) return false;
    int waiting = 0;
    if (!b.service_done && ioctl(b.fd, FIONREAD, &waiting) == 0 && waiting > 0) return false;
  }
  return true;
}

size_t lwip_bridge_poll_set(pollfd* fds, size_t max) {
  size_t n = 0;
  for (Bridge& b : s_bridges) {
    if (!b.used || n == max) continue;
    short events = 0;
    if (!b.service_done && b.pcb != nullptr && tcp_sndbuf(b.pcb) > 0) events |= POLLIN;
    if (b.to_service != nullptr) events |= POLLOUT;
    // Waiting for room in lwIP only: the next acknowledgement brings it.
    if (events == 0 && !b.service_done) continue;
    fds[n++] = pollfd{b.fd, events, 0};
  }
  return n;
}

void lwip_bridge_poll_done(const pollfd* fds, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    for (Bridge& b : s_bridges) {
      if (!b.used || b.fd != fds[i].fd) continue;
      bool alive = true;
      if (fds[i].revents & POLLOUT) alive = flush(&b);
      if (alive && (fds[i].revents & POLLIN)) alive = forward(&b);
      // The service is done and its socket is shut both ways (or failed):
      // the connection ends; lwIP finishes it.
      if (alive && b.service_done && (fds[i].revents & (POLLHUP | POLLERR))) alive = false;
      if (!alive) end_bridge(&b);
      break;
    }
  }
}
