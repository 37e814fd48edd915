// AT+WNET and AT+WADNS: the station's addresses and the DNS servers, kept in
// the working profile only.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/wifi.h"
#include "profile/profile.h"
#include "wifi/wifi_settings.h"

namespace {


template <size_t N>
void store_address(char (&field)[N], const uint8_t address[4]) {
  snprintf(field, N, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

// An absent field changes nothing; a present one must be an address and is
// stored at once, even when a later field of the same command fails.
template <size_t N>
bool take_address(const char* token, char (&field)[N]) {
  if (!token_present(token)) return true;
  uint8_t address[4];
  if (parse_ipv4(token, address) != 0) return false;
  store_address(field, address);
  return true;
}

void add_dns_server(const char (&field)[16]) {
  char text[sizeof(field) + 1] = {};
  std::memcpy(text, field, sizeof(field));
  const uint32_t server = ip_text_value(text);
  // An empty or erased field, or 0.0.0.0, names no server.
  if (server != 0) wifi_dns_add_server(server);
}

}  // namespace

void wifi_apply_dns_servers() {
  wifi_dns_clear_servers();
  add_dns_server(g_profile.dns_server1);
  add_dns_server(g_profile.dns_server2);
}

QV_HANDLER(WNET) {
  (void)name;
  (void)name_len;
  if (is_query(args)) {
    QVConsole_Print("%d,%.*s,%.*s,%.*s\r\n", g_profile.dhcp_enabled, QV_TEXT_FIELD(g_profile.ip_address),
                    QV_TEXT_FIELD(g_profile.subnet_mask), QV_TEXT_FIELD(g_profile.gateway));
    return ST_OK;
  }
  char* cursor = args;
  const char* dhcp = next_token(&cursor);
  const char* ip = next_token(&cursor);
  const char* mask = next_token(&cursor);
  const char* gateway = next_token(&cursor);

  uint32_t dhcp_value = 0;
  if (token_present(dhcp) && (parse_decimal(dhcp, &dhcp_value) != 0 || dhcp_value > 1)) {
    return ST_INVALID_INPUT;
  }
  if (!take_address(ip, g_profile.ip_address)) return ST_INVALID_INPUT;
  if (!take_address(mask, g_profile.subnet_mask)) return ST_INVALID_INPUT;
  if (!take_address(gateway, g_profile.gateway)) return ST_INVALID_INPUT;
  if (token_present(dhcp)) g_profile.dhcp_enabled = static_cast<uint8_t>(dhcp_value);
  return ST_OK;
}

QV_HANDLER(WADNS) {
  (void)name;
  (void)name_len;
  if (is_query(args)) {
    QVConsole_Print("%.*s,%.*s\r\n", QV_TEXT_FIELD(g_profile.dns_server1),
                    QV_TEXT_FIELD(g_profile.dns_server2));
    return ST_OK;
  }
  char* cursor = args;
  const char* server1 = next_token(&cursor);
  const char* server2 = next_token(&cursor);
  if (!take_address(server1, g_profile.dns_server1)) return ST_INVALID_INPUT;
  if (!take_address(server2, g_profile.dns_server2)) return ST_INVALID_INPUT;
  // Also without fields: a plain AT+WADNS= re-applies the stored servers.
  wifi_apply_dns_servers();
  return ST_OK;
}
