// AT+FPING and AT+FDNS: ICMP echo requests and host-name lookups through the
// SDK. Both block the application thread; neither refreshes the main loop's
// monitor, so a run beyond its 30 s limit ends in a watchdog restart.
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/wifi.h"
#include "profile/profile.h"

namespace {

constexpr uint32_t PING_REPEAT_MAX = 50;
constexpr uint32_t PING_TIMEOUT_MS = 900;
constexpr uint32_t HOSTNAME_BUFFER_SIZE = 256;

void ping_once(WifiInterface interface, uint32_t address) {
  uint32_t elapsed_ms = 0;
  const int32_t result = wifi_ping(interface, address, PING_TIMEOUT_MS, &elapsed_ms);
  if (result == WIFI_SUCCESS) {
    QVConsole_Print("Ping Reply : %3lu ms\r\n", static_cast<unsigned long>(elapsed_ms));
  } else if (result == WIFI_TIMEOUT) {
    QVConsole_Print("Ping timeout\r\n");
  } else {
    QVConsole_Print("Ping error\r\n");
  }
}

}  // namespace

QV_HANDLER(FPING) {
  (void)name;
  (void)name_len;
  char* cursor = args;
  const char* count_text = next_token(&cursor);
  const char* target = next_token(&cursor);
  if (count_text == nullptr) return ST_INVALID_INPUT;
  // Malformed text counts as 0 (the conversion result is not tested).
  uint32_t count = 0;
  parse_decimal(count_text, &count);
  if (count > PING_REPEAT_MAX) return ST_INVALID_INPUT;
  uint8_t octets[4];
  if (target == nullptr || parse_ipv4(target, octets) != 0) return ST_INVALID_INPUT;
  const uint32_t address = ip_text_value(target);
  const WifiInterface interface = QVProfile_WifiInterface();
  for (uint32_t i = 0; i < count; ++i) ping_once(interface, address);
  return ST_OK;
}

QV_HANDLER(FDNS) {
  (void)name;
  (void)name_len;
  char* cursor = args;
  const char* host = next_token(&cursor);
  const char* timeout_text = next_token(&cursor);
  if (host == nullptr) return ST_INVALID_INPUT;
  char hostname[HOSTNAME_BUFFER_SIZE] = {};
  const size_t length = std::strlen(host);
  if (length >= sizeof(hostname)) return ST_INVALID_INPUT;
  std::memcpy(hostname, host, length);
  uint32_t timeout_ms = 0;
  if (timeout_text == nullptr || parse_decimal(timeout_text, &timeout_ms) != 0) {
    return ST_INVALID_INPUT;
  }
  uint32_t address = 0;
  if (wifi_hostname_lookup(hostname, &address, timeout_ms) != WIFI_SUCCESS) return ST_ERROR;
  const Ipv4Octets o = ipv4_octets(address);
  QVConsole_Print("%u.%u.%u.%u\r\n", o.octet[0], o.octet[1], o.octet[2], o.octet[3]);
  return ST_OK;
}
