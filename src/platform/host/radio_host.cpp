// Wi-Fi driver of the virtual board: interfaces, link callbacks, scan, radio
// settings and WPS enrollee.
#include <cstring>

#include "platform/wifi.h"

namespace {

WifiLinkCallback g_link_up = nullptr;
WifiLinkCallback g_link_down = nullptr;
// Holds the transmit power that wifi_tx_power_get reports. It starts at 31, the highest value
// wiced_wifi_set_tx_power accepts.
uint8_t g_tx_power_dbm = 31;

}  // namespace

// No interface ever comes up here. Bringing one up fails, the queries report WIFI_NOT_UP, and
// taking one down succeeds with nothing to do.
int32_t wiced_network_up(WifiInterface, WifiNetworkConfig, const WifiIpSettings*) { return WIFI_ERROR; }
int32_t wifi_network_down(WifiInterface) { return WIFI_SUCCESS; }
bool wifi_interface_is_up(WifiInterface) { return false; }

int32_t wifi_interface_ssid(WifiInterface, char ssid[33]) {
  if (ssid != nullptr) ssid[0] = '\0';
  return WIFI_NOT_UP;
}
int32_t wifi_interface_address(WifiInterface, uint32_t*) { return WIFI_NOT_UP; }
int32_t wifi_interface_gateway(WifiInterface, uint32_t*) { return WIFI_NOT_UP; }
int32_t wifi_interface_netmask(WifiInterface, uint32_t*) { return WIFI_NOT_UP; }

// Null callbacks are stored as given, and nothing in this driver calls either of them.
int32_t wifi_link_callbacks_register(WifiLinkCallback up, WifiLinkCallback down) {
  g_link_up = up;
  g_link_down = down;
  return WIFI_SUCCESS;
}

int32_t wifi_scan_start(const WifiScanParams&, WifiScanCallback callback, WifiScanResult* first_slot,
                        void* user_data) {
  // With a callback, it is called once before this returns, with a pointer to the first slot and a
  // null second argument, and no slot is ever filled.
  if (callback == nullptr) return WIFI_ERROR;
  WifiScanResult* slot = first_slot;
  callback(&slot, nullptr, user_data);
  return WIFI_SUCCESS;
}

int32_t wiced_wifi_set_tx_power(uint8_t dbm) {
  if (dbm > 31) return WIFI_ERROR;
  g_tx_power_dbm = dbm;
  return WIFI_SUCCESS;
}
int32_t wifi_tx_power_get(uint8_t* dbm) {
  if (dbm == nullptr) return WIFI_ERROR;
  *dbm = g_tx_power_dbm;
  return WIFI_SUCCESS;
}
int32_t wifi_rssi_get(int32_t*) { return WIFI_NOT_UP; }
// The power-save, suspend and resume calls succeed without changing anything.
int32_t wiced_wifi_enable_powersave() { return WIFI_SUCCESS; }
int32_t wiced_wifi_enable_powersave_with_throughput(uint16_t) { return WIFI_SUCCESS; }
int32_t wiced_wifi_disable_powersave() { return WIFI_SUCCESS; }
int32_t wiced_network_suspend() { return WIFI_SUCCESS; }
int32_t wiced_network_resume() { return WIFI_SUCCESS; }

// WPS enrollment reports a timeout at once, without looking for any registrar.
int32_t wifi_wps_enrollee(WifiWpsMode, const WifiWpsDevice&, const char*, WifiWpsCredential*, uint16_t) {
  return WIFI_TIMEOUT;
}
