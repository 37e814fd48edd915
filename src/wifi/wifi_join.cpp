// AT+WJOIN: joins the configured network or starts the access point, after
// finding the station's security type by a scan when it is undetermined.
#include <cstdio>
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"
#include "profile/profile.h"
#include "wifi/scan_ring.h"
#include "wifi/wifi_key.h"
#include "wifi/wifi_link.h"
#include "wifi/wifi_security.h"
#include "wifi/wifi_settings.h"

namespace {

constexpr uint8_t BSS_INFRASTRUCTURE = 0;
constexpr uint16_t DISCOVERY_DWELL_MS = 70;

WifiIpSettings profile_ip_settings() {
  WifiIpSettings settings = {};
  settings.ip_address = ip_text_value(g_profile.ip_address);
  settings.gateway = ip_text_value(g_profile.gateway);
  settings.netmask = ip_text_value(g_profile.subnet_mask);
  return settings;
}

// The station key as AT+WSEC takes it: a 64-byte raw key (only the hex PSK
// form is that long) goes back to its 128 hex digits, any other key is its
// text.
void station_key_text(char (&text)[2 * WIFI_KEY_MAX + 1]) {
  std::memset(text, 0, sizeof(text));
  const uint8_t length = wifi_key_length(g_profile.sta_key_len);
  if (length == WIFI_KEY_MAX) {
    for (uint32_t i = 0; i < WIFI_KEY_MAX; ++i) {
      snprintf(text + 2 * i, 3, "%02X", g_profile.sta_key[i]);
    }
    return;
  }
  std::memcpy(text, g_profile.sta_key, length);
}

// Finds the station's security by a scan and stores it with the station key
// as AT+WSEC does (the key is handed over directly, so commas, quotes and
// raw keys survive). False when nothing was found or the key does not fit.
bool discover_station_security() {
  QVConsole_Log("scan_wifi_and_get_sectype start");
  uint8_t ssid_len = 0;
  while (ssid_len < WIFI_SSID_MAX && g_profile.sta_ssid[ssid_len] != '\0') ++ssid_len;
  const uint32_t found = scan_wifi_and_get_sectype(g_profile.sta_ssid, ssid_len);
  if (found == WIFI_SECURITY_UNKNOWN) {
    QVConsole_Log("scan_wifi_and_get_sectype error");
    return false;
  }
  // Through the name, as the command text would carry it: a value without a
  // name stays undetermined.
  const uint32_t security = security_value_from_name(security_name_from_value(found));
  char key[2 * WIFI_KEY_MAX + 1];
  station_key_text(key);
  if (wifi_apply_security(WIFI_MODE_STATION, security, key) != ST_OK) {
    QVConsole_Log("QVCmd_WSEC error");
    return false;
  }
  return true;
}

StatusCode join_station() {
  if (g_profile.sta_security == WIFI_SECURITY_UNKNOWN && !discover_station_security()) {
    return ST_ERROR;
  }
  if (g_profile.dhcp_enabled == 1) {
    const int32_t result = wiced_network_up(WIFI_STA_INTERFACE, WIFI_USE_DHCP_CLIENT, nullptr);
    return result == WIFI_SUCCESS ? ST_OK : ST_ERROR;
  }
  const WifiIpSettings settings = profile_ip_settings();
  const int32_t result = wiced_network_up(WIFI_STA_INTERFACE, WIFI_USE_STATIC_IP, &settings);
  // The static configuration has no DHCP to name DNS servers.
  wifi_apply_dns_servers();
  return result == WIFI_SUCCESS ? ST_OK : ST_ERROR;
}

}  // namespace

uint32_t scan_wifi_and_get_sectype(const char* ssid, uint8_t ssid_len) {
  ScanRing* ring = scan_ring_create();
  if (ring == nullptr) return WIFI_SECURITY_UNKNOWN;
  WifiScanParams params = scan_ring_params(DISCOVERY_DWELL_MS);
  params.ssid = reinterpret_cast<const uint8_t*>(ssid);
  params.ssid_len = ssid_len;
  if (scan_ring_start(ring, params) != WIFI_SUCCESS) {
    QVConsole_Log("Error starting scan\r\n");
    scan_ring_destroy(ring);
    return WIFI_SECURITY_UNKNOWN;
  }
  uint32_t security = WIFI_SECURITY_UNKNOWN;
  WifiScanResult result;
  while (scan_ring_next(ring, &result)) {
    if (result.bss_type != BSS_INFRASTRUCTURE) continue;
    if (result.security != WIFI_SECURITY_UNKNOWN) security = result.security;
  }
  scan_ring_destroy(ring);
  return security;
}

StatusCode QVLink_Join() {
  if (wifi_interface_is_up(WIFI_STA_INTERFACE)) {
    QVConsole_Print("Already Associated : Station Mode\r\n");
    return ST_OK;
  }
  if (wifi_interface_is_up(WIFI_AP_INTERFACE)) {
    QVConsole_Print("Already Started : AP Mode\r\n");
    return ST_OK;
  }
  if (g_profile.wifi_mode == WIFI_MODE_ACCESS_POINT) {
    const WifiIpSettings settings = profile_ip_settings();
    const int32_t result = wiced_network_up(WIFI_AP_INTERFACE, WIFI_USE_DHCP_SERVER, &settings);
    QVConsole_Log("wiced_network_up result = %d", static_cast<int>(result));
    return ST_OK;
  }
  if (g_profile.wifi_mode != WIFI_MODE_STATION) return ST_OK;
  return join_station();
}

QV_HANDLER(WJOIN) {
  (void)args;
  (void)name;
  (void)name_len;
  return QVLink_Join();
}
