// The configuration-mode DNS responder of the virtual SDK: a UDP service on
// port 53 of one interface (carried as the radio world maps it) that answers
// one host name with the interface's module address, in its own thread.
// Queries and answers cross the interface's link: its loss, the board's
// "drop N" faults and its delay (link_host.h).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/host/net/dns_message.h"
#include "platform/host/net/link_host.h"
#include "platform/host/net/netif_host.h"
#include "platform/host/net/service_socket.h"
#include "platform/http.h"
#include "platform/rtos.h"

namespace {

constexpr uint16_t DNS_PORT = 53;
constexpr uint8_t RESPONDER_PRIORITY = 5;
constexpr uint32_t RESPONDER_STACK = 4096;

struct Responder {
  WifiInterface interface = WIFI_STA_INTERFACE;
  int fd = -1;
  int wake_fd = -1;
  int32_t service = -1;
  uint32_t address = 0;  // the module's own, answered for the name
  char host_name[256] = {};
  std::atomic<bool> stop{false};
  RtosThread* thread = nullptr;
};

std::mutex s_lock;  // start and stop
Responder* s_responder = nullptr;

// The query's way in over the link; the answer's way out is the sender's.
// False when the responder is stopped meanwhile.
bool wait_query_delay(Responder* r, const LinkSettings& link) {
  uint64_t due = link_host_now_us() + link_host_delay_us(link);
  for (uint64_t now = link_host_now_us(); now < due && !r->stop; now = link_host_now_us()) {
    pollfd wake{r->wake_fd, POLLIN, 0};
    poll(&wake, 1, static_cast<int>((due - now + 999) / 1000));
  }
  return !r->stop;
}

void answer_one(Responder* r) {
  uint8_t query[DNS_MESSAGE_MAX];
  uint8_t answer[DNS_MESSAGE_MAX];
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  ssize_t got = recvfrom(r->fd, query, sizeof query, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), &peer_length);
  if (got <= 0) return;
  const LinkSettings link = link_host_settings(r->interface);
  const HostEndpoint asker{ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)};
  const HostEndpoint module_view = netif_host_module_view(r->interface, asker);
  if (link_host_fault_drops(DNS_PORT, module_view) || link_host_lost(link)) return;  // the query
  if (!wait_query_delay(r, link)) return;
  uint32_t length = dns_build_answer(query, static_cast<uint32_t>(got), r->host_name, r->address, answer, sizeof answer);
  if (length == 0 || link_host_lost(link)) return;  // the answer
  if (link_host_send_later(r->interface, r->fd, asker.address, asker.port, answer, length)) return;
  sendto(r->fd, answer, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer), peer_length);
}

void responder_thread(uint32_t) {
  Responder* r = s_responder;  // set before the thread starts, cleared after it ends
  while (!r->stop) {
    pollfd fds[2] = {{r->wake_fd, POLLIN, 0}, {r->fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) answer_one(r);
  }
}

void release(Responder* r) {
  netif_host_service_closed(r->service);
  service_close(r->fd);
  service_close(r->wake_fd);
  delete r;
}

}  // namespace

int32_t dns_responder_start(WifiInterface interface, const char* host_name) {
  if (host_name == nullptr) return HTTP_ERROR;
  std::lock_guard lock(s_lock);
  if (s_responder != nullptr) return HTTP_ERROR;
  HostEndpoint endpoint{};
  uint32_t module_address = 0;
  if (!netif_host_interface_address(interface, &module_address, nullptr) ||
      !netif_host_bind_endpoint(interface, DNS_PORT, &endpoint)) {
    return HTTP_ERROR;
  }
  auto* r = new Responder();
  r->interface = interface;
  r->address = module_address;
  snprintf(r->host_name, sizeof r->host_name, "%s", host_name);
  r->fd = service_socket_open("dns responder", SOCK_DGRAM, endpoint, 0, nullptr);
  r->wake_fd = service_wake_open();
  if (r->fd < 0 || r->wake_fd < 0) {
    release(r);
    return HTTP_ERROR;
  }
  r->service = netif_host_service_opened(interface, false, DNS_PORT, endpoint);
  s_responder = r;
  if (rtos_thread_create(&r->thread, RESPONDER_PRIORITY, "DNSresponder", responder_thread, RESPONDER_STACK, 0) !=
      RTOS_SUCCESS) {
    s_responder = nullptr;
    release(r);
    return HTTP_ERROR;
  }
  return HTTP_SUCCESS;
}

int32_t dns_responder_stop() {
  std::lock_guard lock(s_lock);
  Responder* r = s_responder;
  if (r == nullptr) return HTTP_SUCCESS;
  r->stop = true;
  service_wake_signal(r->wake_fd);
  rtos_thread_join(r->thread);
  rtos_thread_delete(r->thread);
  s_responder = nullptr;
  release(r);
  return HTTP_SUCCESS;
}
