// The Wi-Fi driver of a module without a radio: the emulated board has no
// Wi-Fi chip. Start-up prints what the SDK prints; scans find nothing,
// joins fail round after round as with no access point in range, and the
// soft AP does not start. Interfaces never come up, so everything that
// needs one reports "not up".
#include <cstring>

#include "app/app.h"
#include "console/console.h"
#include "kernel_port.h"
#include "platform/dct.h"
#include "platform/port/rtos_workers.h"
#include "platform/port/wifi_start.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"

namespace {

// The chip's own address, a locally administered unicast one.
constexpr uint8_t CHIP_MAC[6] = {0x02, 0x0F, 0x20, 0x50, 0x00, 0x01};
constexpr uint32_t JOIN_ROUNDS = 3;
constexpr uint32_t JOIN_ATTEMPT_MS = 200;  // what an association attempt costs
constexpr uint8_t TX_POWER_START_DBM = 15;
constexpr uint8_t TX_POWER_MAX_DBM = 31;
constexpr int32_t WPS_STATUS_TIMEOUT = 2;  // no registrar within the walk time

bool s_sdk_started = false;
uint8_t s_tx_power_dbm = TX_POWER_START_DBM;
uint32_t s_dns_servers = 0;

const WifiConfigSection& config_section() {
  return *reinterpret_cast<const WifiConfigSection*>(dct_section_address(DCT_WIFI_CONFIG_SECTION));
}

struct ScanRun {
  WifiScanCallback callback;
  WifiScanResult* slot;
  void* user_data;
};
ScanRun s_scan;

// The end of a scan that heard nothing, on the driver's thread.
int32_t finish_scan(void*) {
  s_scan.callback(&s_scan.slot, nullptr, s_scan.user_data);
  return 0;
}

}  // namespace

int32_t wifi_sdk_init() {
  if (s_sdk_started) return WIFI_SUCCESS;
  s_sdk_started = true;
  QVPlatform_Init();  // does not return after a watchdog reset
  wifi_port_announce();
  rtos_port_start_workers();
  return WIFI_SUCCESS;
}

const uint8_t* wifi_port_chip_mac() { return CHIP_MAC; }

// ---- interfaces ---------------------------------------------------------------------------

int32_t wiced_network_up(WifiInterface interface, WifiNetworkConfig config, const WifiIpSettings*) {
  if (interface == WIFI_AP_INTERFACE) {
    if (config != WIFI_USE_DHCP_SERVER) return WIFI_ERROR;
    const WifiSoftApSettings& s = config_section().soft_ap;
    const int ssid_len = s.ssid_len > WIFI_SSID_MAX ? WIFI_SSID_MAX : s.ssid_len;
    QVConsole_PrintStatus("Starting access point : %.*s\r\n", ssid_len, reinterpret_cast<const char*>(s.ssid));
    QVConsole_PrintStatus("Failed to start access point : %s\r\n", "no radio");
    return WIFI_ERROR;
  }
  if (interface != WIFI_STA_INTERFACE || config == WIFI_USE_DHCP_SERVER) return WIFI_ERROR;
  const WifiStoredAp& s = config_section().stored_ap[0];
  const int ssid_len = s.ssid_len > WIFI_SSID_MAX ? WIFI_SSID_MAX : s.ssid_len;
  const char* ssid = reinterpret_cast<const char*>(s.ssid);
  for (uint32_t round = 1; round <= JOIN_ROUNDS; ++round) {
    QVConsole_PrintStatus("Joining : %.*s\r\n", ssid_len, ssid);
    rtos_delay_ms(JOIN_ATTEMPT_MS);
    QVConsole_PrintStatus("Failed to join : %.*s (%s)\r\n", ssid_len, ssid, "access point not found");
  }
  return WIFI_ERROR;
}

int32_t wifi_network_down(WifiInterface interface) {
  return interface <= WIFI_AP_INTERFACE ? WIFI_SUCCESS : WIFI_ERROR;
}

bool wifi_interface_is_up(WifiInterface) { return false; }

int32_t wifi_interface_ssid(WifiInterface, char ssid[33]) {
  if (ssid == nullptr) return WIFI_ERROR;
  ssid[0] = '\0';
  return WIFI_NOT_UP;
}

int32_t wifi_interface_address(WifiInterface, uint32_t* ip_address) {
  return ip_address == nullptr ? WIFI_ERROR : WIFI_NOT_UP;
}

int32_t wifi_interface_gateway(WifiInterface, uint32_t* gateway) {
  return gateway == nullptr ? WIFI_ERROR : WIFI_NOT_UP;
}

int32_t wifi_interface_netmask(WifiInterface, uint32_t* netmask) {
  return netmask == nullptr ? WIFI_ERROR : WIFI_NOT_UP;
}

// No link ever comes up, so the callbacks never run.
int32_t wifi_link_callbacks_register(WifiLinkCallback, WifiLinkCallback) { return WIFI_SUCCESS; }

int32_t wifi_scan_start(const WifiScanParams&, WifiScanCallback callback, WifiScanResult* first_slot,
                        void* user_data) {
  if (callback == nullptr) return WIFI_ERROR;
  s_scan = {callback, first_slot, user_data};
  return rtos_worker_send(RTOS_NETWORKING_WORKER, finish_scan, nullptr, RTOS_WAIT_FOREVER) == RTOS_SUCCESS
             ? WIFI_SUCCESS
             : WIFI_ERROR;
}

// ---- radio settings ------------------------------------------------------------------------

int32_t wiced_wifi_set_tx_power(uint8_t dbm) {
  if (dbm > TX_POWER_MAX_DBM) return WIFI_ERROR;
  s_tx_power_dbm = dbm;
  return WIFI_SUCCESS;
}

int32_t wifi_tx_power_get(uint8_t* dbm) {
  if (dbm == nullptr) return WIFI_ERROR;
  *dbm = s_tx_power_dbm;
  return WIFI_SUCCESS;
}

int32_t wifi_rssi_get(int32_t* rssi) { return rssi == nullptr ? WIFI_ERROR : WIFI_NOT_UP; }
int32_t wiced_wifi_enable_powersave() { return WIFI_NOT_UP; }
int32_t wiced_wifi_enable_powersave_with_throughput(uint16_t return_to_sleep_ms) {
  return return_to_sleep_ms > 100 ? WIFI_ERROR : WIFI_NOT_UP;
}
int32_t wiced_wifi_disable_powersave() { return WIFI_SUCCESS; }
int32_t wiced_network_suspend() { return WIFI_NOT_UP; }
int32_t wiced_network_resume() { return WIFI_SUCCESS; }

// ---- WPS, DNS, ping ------------------------------------------------------------------------

int32_t wifi_wps_enrollee(WifiWpsMode, const WifiWpsDevice&, const char*, WifiWpsCredential* credentials,
                          uint16_t credential_count) {
  if (credentials == nullptr || credential_count == 0) return WIFI_ERROR;
  return WPS_STATUS_TIMEOUT;
}

int32_t wifi_dns_clear_servers() {
  s_dns_servers = 0;
  return WIFI_SUCCESS;
}

int32_t wifi_dns_add_server(uint32_t) {
  if (s_dns_servers >= WIFI_DNS_SERVER_MAX) return WIFI_ERROR;
  ++s_dns_servers;
  return WIFI_SUCCESS;
}

int32_t wifi_hostname_lookup(const char* hostname, uint32_t* address, uint32_t) {
  if (hostname == nullptr || address == nullptr || hostname[0] == '\0') return WIFI_ERROR;
  return WIFI_NOT_UP;
}

int32_t wifi_ping(WifiInterface, uint32_t, uint32_t, uint32_t* elapsed_ms) {
  return elapsed_ms == nullptr ? WIFI_ERROR : WIFI_NOT_UP;
}
