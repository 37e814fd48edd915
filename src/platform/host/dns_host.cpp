// The DNS client of the virtual network stack: c-ares over the module's own
// DNS servers (from DHCP or wifi_dns_add_server), never the host's resolver
// configuration or hosts file. Servers are reached through the interface's
// host address with the module's address and port mapping.
#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>

#include <cstring>
#include <mutex>

#include "platform/host/host_clock.h"
#include "platform/host/netif_host.h"
#include "platform/wifi.h"

namespace {

constexpr uint16_t DNS_PORT = 53;
// Each try of a server waits this long before c-ares goes on to the next try.
constexpr int TRY_TIMEOUT_MS = 1000;

// Guards the server list, which wifi_dns_clear_servers and wifi_dns_add_server change while
// lookups copy it.
std::mutex g_lock;
uint32_t g_servers[WIFI_DNS_SERVER_MAX];
uint32_t g_server_count = 0;

// Result of one lookup, filled in by on_host. status stays ARES_ETIMEOUT until the callback runs.
struct Lookup {
  bool done = false;
  int status = ARES_ETIMEOUT;
  uint32_t address = 0;
};

// The address is kept in host byte order. A success with no IPv4 address becomes ARES_ENODATA, so
// the caller reports an error instead of a zero address.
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

// Prefers the station. Otherwise it picks the soft AP and returns whether that interface is up.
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
  // Names are looked up as given, with no search domains or aliases.
  options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
  options.timeout = TRY_TIMEOUT_MS;
  // Enough tries to fill the caller's time-out; the caller's deadline ends it.
  options.tries = static_cast<int>(timeout_ms / TRY_TIMEOUT_MS) + 1;
  char lookups[] = "b";  // DNS only, no hosts file
  options.lookups = lookups;
  // For timeout_ms 2500 this gives 3 tries of 1000 ms. options.timeout counts milliseconds because
  // ARES_OPT_TIMEOUTMS is set.
  int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
  return ares_init_options(channel, &options, mask) == ARES_SUCCESS;
}

// The module's servers as host endpoints; false without servers.
bool set_servers(ares_channel channel, WifiInterface interface) {
  // The servers are linked in the order they were added. They are copied under the lock, and the
  // array lives until ares_set_servers_ports has taken them.
  ares_addr_port_node nodes[WIFI_DNS_SERVER_MAX] = {};
  uint32_t count = 0;
  uint32_t source = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (; count < g_server_count; ++count) {
      HostEndpoint server = netif_host_peer_endpoint(interface, g_servers[count], DNS_PORT);
      nodes[count].family = AF_INET;
      nodes[count].addr.addr4.s_addr = htonl(server.address);
      nodes[count].udp_port = server.port;
      nodes[count].tcp_port = server.port;
      if (count > 0) nodes[count - 1].next = &nodes[count];
      // The local address comes from the first server that gives a nonzero source. If none does,
      // c-ares picks the address.
      if (source == 0) source = netif_host_source_address(interface, server.address);
    }
  }
  if (count == 0) return false;
  if (ares_set_servers_ports(channel, nodes) != ARES_SUCCESS) return false;
  if (source != 0) ares_set_local_ip4(channel, source);
  return true;
}

// Runs the channel until the lookup ends or the deadline passes.
void wait_for(ares_channel channel, Lookup& lookup, uint64_t deadline) {
  while (!lookup.done) {
    uint64_t now = host_monotonic_ms();
    if (now >= deadline) {
      // Cancelling runs on_host with a cancel status, which the next line replaces with a
      // time-out.
      ares_cancel(channel);
      lookup.status = ARES_ETIMEOUT;
      return;
    }
    fd_set readers, writers;
    FD_ZERO(&readers);
    FD_ZERO(&writers);
    int highest = ares_fds(channel, &readers, &writers);
    uint64_t left = deadline - now;
    // The time left is split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    timeval limit{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
    timeval until_retry{};
    // select waits until the deadline or the channel's next retry, whichever comes first.
    timeval* wait = ares_timeout(channel, &limit, &until_retry);
    select(highest, &readers, &writers, nullptr, wait);
    // Runs after every select, whether a socket is ready or not, so retries whose time has come
    // are sent.
    ares_process(channel, &readers, &writers);
  }
}

}  // namespace

int32_t wifi_dns_clear_servers() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_server_count = 0;
  return WIFI_SUCCESS;
}

int32_t wifi_dns_add_server(uint32_t server) {
  std::lock_guard<std::mutex> lock(g_lock);
  // Duplicates are accepted; only the number of servers is bounded.
  if (g_server_count >= WIFI_DNS_SERVER_MAX) return WIFI_ERROR;
  g_servers[g_server_count++] = server;
  return WIFI_SUCCESS;
}

int32_t wifi_hostname_lookup(const char* hostname, uint32_t* address, uint32_t timeout_ms) {
  if (hostname == nullptr || address == nullptr || hostname[0] == '\0') return WIFI_ERROR;
  WifiInterface interface;
  if (!up_interface(&interface)) return WIFI_NOT_UP;
  static std::once_flag library;
  std::call_once(library, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  // The deadline is set before the channel is built, so setup time counts against timeout_ms.
  uint64_t deadline = host_monotonic_ms() + timeout_ms;
  ares_channel channel = nullptr;
  if (!make_channel(&channel, timeout_ms)) return WIFI_ERROR;
  if (!set_servers(channel, interface)) {
    ares_destroy(channel);
    return WIFI_ERROR;
  }
  Lookup lookup;
  ares_gethostbyname(channel, hostname, AF_INET, on_host, &lookup);
  wait_for(channel, lookup, deadline);
  ares_destroy(channel);
  if (lookup.status == ARES_SUCCESS) {
    *address = lookup.address;
    return WIFI_SUCCESS;
  }
  // Every other failure, such as a name with no IPv4 address, becomes WIFI_ERROR.
  return lookup.status == ARES_ETIMEOUT ? WIFI_TIMEOUT : WIFI_ERROR;
}
