// DNS client of the virtual board's network stack.
#include "platform/wifi.h"

namespace {

uint32_t g_servers[WIFI_DNS_SERVER_MAX];
uint32_t g_server_count = 0;

}  // namespace

int32_t wifi_dns_clear_servers() {
  g_server_count = 0;
  return WIFI_SUCCESS;
}

int32_t wifi_dns_add_server(uint32_t server) {
  if (g_server_count >= WIFI_DNS_SERVER_MAX) return WIFI_ERROR;
  g_servers[g_server_count++] = server;
  return WIFI_SUCCESS;
}

int32_t wifi_hostname_lookup(const char*, uint32_t*, uint32_t) { return WIFI_NOT_UP; }
