// The DNS client of the virtual network stack: c-ares over the module's own
// DNS servers (from DHCP or wifi_dns_add_server), never the host's resolver
// configuration or hosts file. Servers are reached through the interface's
// host address with the module's address and port mapping. Its datagrams
// take the delay and loss of the interface's link (link_host.h).
#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/link_host.h"
#include "platform/host/net/netif_host.h"
#include "platform/wifi.h"

namespace {

constexpr uint16_t DNS_PORT = 53;
constexpr int TRY_TIMEOUT_MS = 1000;

std::mutex s_lock;
uint32_t s_servers[WIFI_DNS_SERVER_MAX];
uint32_t s_server_count = 0;

struct Lookup {
  bool done = false;
  int status = ARES_ETIMEOUT;
  uint32_t address = 0;
};

void on_host(void* arg, int status, int, hostent* host) {
  auto* lookup = static_cast<Lookup*>(arg);
  lookup->done = true;
  lookup->status = status;
  if (status == ARES_SUCCESS && host != nullptr && host->h_addrtype == AF_INET && host->h_addr_list[0] != nullptr) {
    in_addr address;
    memcpy(&address, host->h_addr_list[0], sizeof address);
    lookup->address = ntohl(address.s_addr);
  } else if (status == ARES_SUCCESS) {
    lookup->status = ARES_ENODATA;
  }
}

bool up_interface(WifiInterface* interface) {
  if (wifi_interface_is_up(WIFI_STA_INTERFACE)) {
    *interface = WIFI_STA_INTERFACE;
    return true;
  }
  *interface = WIFI_AP_INTERFACE;
  return wifi_interface_is_up(WIFI_AP_INTERFACE);
}

bool make_channel(ares_channel* channel, uint32_t timeout_ms) {
  ares_options options{};
  options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
  options.timeout = TRY_TIMEOUT_MS;
  // Enough tries to fill the caller's time-out; the caller's deadline ends it.
  options.tries = static_cast<int>(timeout_ms / TRY_TIMEOUT_MS) + 1;
  char lookups[] = "b";  // DNS only, no hosts file
  options.lookups = lookups;
  int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
  return ares_init_options(channel, &options, mask) == ARES_SUCCESS;
}

// What the socket hooks below need: c-ares leaves the set-up of a socket
// (non-blocking, the source address) to hooks when there are any.
struct LinkSockets {
  LinkSettings link;
  uint32_t source = 0;  // host order; 0: any
};

// The module's servers as host endpoints; false without servers.
bool set_servers(ares_channel channel, WifiInterface interface, uint32_t* source_address) {
  ares_addr_port_node nodes[WIFI_DNS_SERVER_MAX] = {};
  uint32_t count = 0;
  uint32_t source = 0;
  {
    std::lock_guard<std::mutex> lock(s_lock);
    for (; count < s_server_count; ++count) {
      HostEndpoint server = netif_host_peer_endpoint(interface, s_servers[count], DNS_PORT);
      nodes[count].family = AF_INET;
      nodes[count].addr.addr4.s_addr = htonl(server.address);
      nodes[count].udp_port = server.port;
      nodes[count].tcp_port = server.port;
      if (count > 0) nodes[count - 1].next = &nodes[count];
      if (source == 0) source = netif_host_source_address(interface, server.address);
    }
  }
  if (count == 0) return false;
  if (ares_set_servers_ports(channel, nodes) != ARES_SUCCESS) return false;
  *source_address = source;
  return true;
}

// ---- the link under c-ares' sockets ----------------------------------------------

bool is_datagram(ares_socket_t fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

void link_delay(const LinkSettings& link) {
  uint64_t delay = link_host_delay_us(link);
  if (delay > 0) usleep(static_cast<useconds_t>(delay));
}

ares_socket_t link_socket(int domain, int type, int protocol, void* user) {
  const auto& sockets = *static_cast<const LinkSockets*>(user);
  int fd = socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0 || sockets.source == 0 || domain != AF_INET) return fd;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(sockets.source);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return ARES_SOCKET_BAD;
  }
  return fd;
}

int link_close(ares_socket_t fd, void*) { return close(fd); }

int link_connect(ares_socket_t fd, const sockaddr* address, ares_socklen_t length, void*) {
  return connect(fd, address, length);
}

// A query lost on the link counts as sent; one that goes takes the delay.
ares_ssize_t link_sendv(ares_socket_t fd, const iovec* parts, int count, void* user) {
  const auto& link = static_cast<const LinkSockets*>(user)->link;
  if (is_datagram(fd)) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    if (link_host_lost(link)) return static_cast<ares_ssize_t>(total);
    link_delay(link);
  }
  return writev(fd, parts, count);
}

// An answer lost on the link is read and dropped; one that arrives takes the delay.
ares_ssize_t link_recvfrom(ares_socket_t fd, void* buffer, size_t length, int flags, sockaddr* from,
                           ares_socklen_t* from_length, void* user) {
  const auto& link = static_cast<const LinkSockets*>(user)->link;
  ares_ssize_t got = recvfrom(fd, buffer, length, flags, from, from_length);
  if (got < 0 || !is_datagram(fd)) return got;
  if (link_host_lost(link)) {
    errno = EAGAIN;
    return -1;
  }
  link_delay(link);
  return got;
}

constexpr ares_socket_functions LINK_SOCKETS = {link_socket, link_close, link_connect, link_recvfrom, link_sendv};

// Runs the channel until the lookup ends or the deadline passes.
void wait_for(ares_channel channel, Lookup& lookup, uint64_t deadline) {
  while (!lookup.done) {
    uint64_t now = host_monotonic_ms();
    if (now >= deadline) {
      ares_cancel(channel);
      lookup.status = ARES_ETIMEOUT;
      return;
    }
    fd_set readers, writers;
    FD_ZERO(&readers);
    FD_ZERO(&writers);
    int highest = ares_fds(channel, &readers, &writers);
    uint64_t left = deadline - now;
    timeval limit{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
    timeval until_retry{};
    timeval* wait = ares_timeout(channel, &limit, &until_retry);
    select(highest, &readers, &writers, nullptr, wait);
    ares_process(channel, &readers, &writers);
  }
}

}  // namespace

int32_t wifi_dns_clear_servers() {
  std::lock_guard<std::mutex> lock(s_lock);
  s_server_count = 0;
  return WIFI_SUCCESS;
}

int32_t wifi_dns_add_server(uint32_t server) {
  std::lock_guard<std::mutex> lock(s_lock);
  if (s_server_count >= WIFI_DNS_SERVER_MAX) return WIFI_ERROR;
  s_servers[s_server_count++] = server;
  return WIFI_SUCCESS;
}

int32_t wifi_hostname_lookup(const char* hostname, uint32_t* address, uint32_t timeout_ms) {
  if (hostname == nullptr || address == nullptr || hostname[0] == '\0') return WIFI_ERROR;
  WifiInterface interface;
  if (!up_interface(&interface)) return WIFI_NOT_UP;
  static std::once_flag library;
  std::call_once(library, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  uint64_t deadline = host_monotonic_ms() + timeout_ms;
  ares_channel channel = nullptr;
  if (!make_channel(&channel, timeout_ms)) return WIFI_ERROR;
  LinkSockets sockets;
  if (!set_servers(channel, interface, &sockets.source)) {
    ares_destroy(channel);
    return WIFI_ERROR;
  }
  sockets.link = link_host_settings(interface);
  ares_set_socket_functions(channel, &LINK_SOCKETS, &sockets);
  Lookup lookup;
  ares_gethostbyname(channel, hostname, AF_INET, on_host, &lookup);
  wait_for(channel, lookup, deadline);
  ares_destroy(channel);
  if (lookup.status == ARES_SUCCESS) {
    *address = lookup.address;
    return WIFI_SUCCESS;
  }
  return lookup.status == ARES_ETIMEOUT ? WIFI_TIMEOUT : WIFI_ERROR;
}
