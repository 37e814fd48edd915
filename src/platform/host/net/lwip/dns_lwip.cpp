// The module's DNS client: lwIP's resolver, with the servers from DHCP or
// AT+WADNS, asked through the module's own interface. A lookup waits for the
// caller's time-out (then status 2); lwIP asks again meanwhile, at most
// DNS_MAX_RETRIES times per server.
#include <condition_variable>
#include <cstring>

#include "lwip/dns.h"
#include "platform/host/net/lwip/lwip_socket.h"

namespace {

// Lookups in progress; lwIP's answer finds its lookup by number, so an
// answer that comes after its lookup gave up goes nowhere.
constexpr uint32_t LOOKUPS = 4;
struct Lookup {
  uintptr_t number = 0;  // 0: free
  bool done = false;
  bool found = false;
  uint32_t address = 0;
};
Lookup s_lookups[LOOKUPS];
uintptr_t s_next_number = 1;
std::condition_variable s_answered;

void on_answer(const char*, const ip_addr_t* address, void* arg) {
  auto number = reinterpret_cast<uintptr_t>(arg);
  for (Lookup& l : s_lookups) {
    if (l.number != number) continue;
    l.done = true;
    l.found = address != nullptr;
    if (address != nullptr) l.address = lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(address)));
  }
  s_answered.notify_all();
}

uint32_t server_count() {
  uint32_t n = 0;
  while (n < DNS_MAX_SERVERS && !ip_addr_isany(dns_getserver(static_cast<u8_t>(n)))) ++n;
  return n;
}

bool any_interface_up() {
  return lwip_socket_interface_address(WIFI_STA_INTERFACE, nullptr) ||
         lwip_socket_interface_address(WIFI_AP_INTERFACE, nullptr);
}

}  // namespace

int32_t wifi_dns_clear_servers() {
  LwipCall call;
  for (u8_t i = 0; i < DNS_MAX_SERVERS; ++i) dns_setserver(i, nullptr);
  return WIFI_SUCCESS;
}

int32_t wifi_dns_add_server(uint32_t server) {
  LwipCall call;
  uint32_t n = server_count();
  if (n >= WIFI_DNS_SERVER_MAX || n >= DNS_MAX_SERVERS) return WIFI_ERROR;
  ip_addr_t address;
  ip_addr_set_ip4_u32_val(address, lwip_htonl(server));
  dns_setserver(static_cast<u8_t>(n), &address);
  return WIFI_SUCCESS;
}

int32_t wifi_hostname_lookup(const char* hostname, uint32_t* address, uint32_t timeout_ms) {
  if (hostname == nullptr || address == nullptr || hostname[0] == '\0') return WIFI_ERROR;
  LwipCall call;
  if (!any_interface_up()) return WIFI_NOT_UP;
  if (server_count() == 0) return WIFI_ERROR;
  Lookup* lookup = nullptr;
  for (Lookup& l : s_lookups) {
    if (l.number == 0) {
      lookup = &l;
      break;
    }
  }
  if (lookup == nullptr) return WIFI_ERROR;
  *lookup = Lookup{s_next_number++, false, false, 0};
  ip_addr_t answer;
  err_t error = dns_gethostbyname(hostname, &answer, on_answer, reinterpret_cast<void*>(lookup->number));
  if (error == ERR_OK) {
    lookup->number = 0;
    *address = lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(&answer)));
    return WIFI_SUCCESS;
  }
  if (error != ERR_INPROGRESS) {
    lookup->number = 0;
    return WIFI_ERROR;
  }
  bool done = lwip_wait(call, s_answered, lwip_socket_deadline(timeout_ms), [lookup] { return lookup->done; });
  Lookup result = *lookup;
  lookup->number = 0;
  if (!done) return WIFI_TIMEOUT;
  if (!result.found) return WIFI_ERROR;
  *address = result.address;
  return WIFI_SUCCESS;
}
