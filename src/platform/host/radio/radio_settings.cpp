// Radio settings of the virtual chip: transmit power, the joined access
// point's RSSI, 802.11 power save and the network stack's suspend state.
// They are recorded in the world block, where the control command "assoc"
// shows them.
#include "platform/host/radio/radio_host.h"
#include "platform/wifi.h"

namespace {

constexpr uint8_t TX_POWER_START_DBM = 15;
constexpr uint8_t TX_POWER_MAX_DBM = 31;
constexpr uint16_t POWERSAVE_DELAY_MAX_MS = 100;

WorldModule& module() { return world().module; }

}  // namespace

void radio_settings_reset() { module().tx_power_dbm = TX_POWER_START_DBM; }

int32_t wiced_wifi_set_tx_power(uint8_t dbm) {
  radio_start_driver();
  if (dbm > TX_POWER_MAX_DBM) return WIFI_ERROR;
  module().tx_power_dbm = dbm;
  return WIFI_SUCCESS;
}

int32_t wifi_tx_power_get(uint8_t* dbm) {
  radio_start_driver();
  if (dbm == nullptr) return WIFI_ERROR;
  *dbm = module().tx_power_dbm;
  return WIFI_SUCCESS;
}

int32_t wifi_rssi_get(int32_t* rssi) {
  int32_t ap = -1;
  if (rssi == nullptr) return WIFI_ERROR;
  if (!radio_joined_ap(&ap)) return WIFI_NOT_UP;
  *rssi = radio_ap_rssi(ap);
  return WIFI_SUCCESS;
}

int32_t wiced_wifi_enable_powersave() {
  if (!radio_station_up()) return WIFI_NOT_UP;
  module().powersave = 1;
  module().powersave_delay_ms = 0;
  return WIFI_SUCCESS;
}

int32_t wiced_wifi_enable_powersave_with_throughput(uint16_t return_to_sleep_ms) {
  if (return_to_sleep_ms > POWERSAVE_DELAY_MAX_MS) return WIFI_ERROR;
  if (!radio_station_up()) return WIFI_NOT_UP;
  module().powersave = 2;
  module().powersave_delay_ms = return_to_sleep_ms;
  return WIFI_SUCCESS;
}

int32_t wiced_wifi_disable_powersave() {
  module().powersave = 0;
  module().powersave_delay_ms = 0;
  return WIFI_SUCCESS;
}

// A suspend while suspended, and a resume while running, succeed unchanged.
int32_t wiced_network_suspend() {
  if (!radio_station_up()) return WIFI_NOT_UP;
  module().suspended = true;
  return WIFI_SUCCESS;
}

int32_t wiced_network_resume() {
  module().suspended = false;
  return WIFI_SUCCESS;
}
