// Fake Wi-Fi SDK for unit tests (see fake_wifi.h).
#include "fakes/fake_wifi.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/dct.h"
#include "platform/wifi_config.h"

namespace {

// The locally administered address that fake_wifi_reset restores.
const uint8_t DEFAULT_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
FakeWifiState s_state;
std::mutex s_scan_lock;  // the manual scan's callback, slot and user data
WifiScanCallback s_scan_callback = nullptr;
WifiScanResult* s_scan_slot = nullptr;
void* s_scan_user = nullptr;

// Only the seam functions that change state log a line, so tests can check which calls were made
// and in what order.
void log_call(const std::string& line) { s_state.calls.push_back(line); }

std::string address_text(uint32_t a) {
  char text[16];
  snprintf(text, sizeof(text), "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

// The SSID the SDK would use: station entry 0 or the soft AP of the section.
std::string configured_ssid(WifiInterface interface) {
  // Read from the DCT's memory on every bring-up, so an SSID the test stores before
  // wiced_network_up is the one the interface reports.
  const auto* section =
      reinterpret_cast<const WifiConfigSection*>(dct_section_address(DCT_WIFI_CONFIG_SECTION));
  const uint8_t* ssid =
      interface == WIFI_STA_INTERFACE ? section->stored_ap[0].ssid : section->soft_ap.ssid;
  uint8_t length =
      interface == WIFI_STA_INTERFACE ? section->stored_ap[0].ssid_len : section->soft_ap.ssid_len;
  // The clamp keeps a stored length larger than the SSID field from reading past it.
  if (length > WIFI_SSID_MAX) length = WIFI_SSID_MAX;
  return std::string(reinterpret_cast<const char*>(ssid), length);
}

// The callback, slot and user data are copied under the lock and the callback then runs without
// it. That way a callback that starts a new scan does not block on the mutex, which is not
// recursive. A null result marks the end of the scan.
void deliver(const WifiScanResult* result) {
  WifiScanCallback callback;
  WifiScanResult* slot;
  void* user;
  {
    std::lock_guard<std::mutex> guard(s_scan_lock);
    callback = s_scan_callback;
    slot = s_scan_slot;
    user = s_scan_user;
  }
  if (callback == nullptr) return;
  // The result is copied into the slot the callback last named. The callback receives the slot
  // pointer's address and may point it at another slot for the next result, which is stored back
  // afterwards.
  if (result != nullptr) std::memcpy(slot, result, sizeof(*slot));
  callback(&slot, result != nullptr ? slot : nullptr, user);
  std::lock_guard<std::mutex> guard(s_scan_lock);
  s_scan_slot = slot;
  // After the end is delivered the callback is cleared, so later deliveries are dropped until
  // wifi_scan_start registers a new one.
  if (result == nullptr) s_scan_callback = nullptr;
}

}  // namespace

FakeWifiState& fake_wifi() { return s_state; }

void fake_wifi_reset() {
  FakeWifiState& s = s_state;
  std::memcpy(s.mac, DEFAULT_MAC, 6);
  s.init_calls = 0;
  s.calls.clear();
  // Resets both interfaces, station and soft AP, which index the per-interface arrays.
  for (int i = 0; i < 2; ++i) {
    s.up[i] = false;
    s.ssid[i].clear();
    s.ip[i] = 0;
    s.gateway[i] = 0;
  }
  s.network_up_result = WIFI_SUCCESS;
  s.network_down_result = WIFI_SUCCESS;
  s.last_settings = {};
  s.dhcp_ip = 0x7F000102;       // 127.0.1.2
  s.dhcp_gateway = 0x7F000101;  // 127.0.1.1
  s.link_up = nullptr;
  s.link_down = nullptr;
  s.scan_results.clear();
  s.scan_start_result = WIFI_SUCCESS;
  s.manual_scan = false;
  s.scans_started = 0;
  s.last_scan = {};
  s.last_scan_ssid.clear();
  s.last_scan_bssid.clear();
  s.last_scan_channels.clear();
  s.tx_power = 15;
  s.tx_power_get_result = WIFI_SUCCESS;
  s.tx_power_set_result = WIFI_SUCCESS;
  s.rssi = -50;
  s.powersave_result = WIFI_SUCCESS;
  s.suspend_result = WIFI_SUCCESS;
  s.resume_result = WIFI_SUCCESS;
  s.wps_result = WIFI_SUCCESS;
  s.wps_credential = {};
  s.wps_mode = WIFI_WPS_PUSH_BUTTON;
  s.wps_pin.clear();
  s.wps_device = {};
  s.dns_servers.clear();
  s.lookup_result = WIFI_SUCCESS;
  s.lookup_address = 0;
  s.lookup_name.clear();
  s.lookup_timeout_ms = 0;
  s.pings.clear();
  s.ping_addresses.clear();
  s.ping_interfaces.clear();
  // Only the manual-scan fields are guarded. The rest of the state is plain data that the test
  // reads and writes directly.
  std::lock_guard<std::mutex> guard(s_scan_lock);
  s_scan_callback = nullptr;
  s_scan_slot = nullptr;
  s_scan_user = nullptr;
}

void fake_wifi_set_mac(const uint8_t mac[6]) { std::memcpy(s_state.mac, mac, 6); }
uint32_t fake_wifi_init_calls() { return s_state.init_calls; }

void fake_wifi_set_up(WifiInterface interface, bool up, const std::string& ssid, uint32_t ip,
                      uint32_t gateway) {
  s_state.up[interface] = up;
  s_state.ssid[interface] = ssid;
  s_state.ip[interface] = ip;
  s_state.gateway[interface] = gateway;
}

// The interface is marked down before the callback runs, so the callback sees the link already
// lost.
void fake_wifi_link_lost() {
  s_state.up[WIFI_STA_INTERFACE] = false;
  if (s_state.link_down != nullptr) s_state.link_down();
}

void fake_wifi_link_back() {
  s_state.up[WIFI_STA_INTERFACE] = true;
  if (s_state.link_up != nullptr) s_state.link_up();
}

void fake_wifi_scan_deliver(const WifiScanResult& result) { deliver(&result); }
void fake_wifi_scan_finish() { deliver(nullptr); }

// ---- the seam ------------------------------------------------------------------

int32_t wifi_sdk_init() {
  s_state.init_calls++;
  return WIFI_SUCCESS;
}

int32_t wifi_mac_get(uint8_t mac[6]) {
  std::memcpy(mac, s_state.mac, 6);
  return WIFI_SUCCESS;
}

int32_t wifi_mac_set(const uint8_t mac[6]) {
  std::memcpy(s_state.mac, mac, 6);
  log_call("mac_set");
  return WIFI_SUCCESS;
}

int32_t wiced_network_up(WifiInterface interface, WifiNetworkConfig config,
                         const WifiIpSettings* settings) {
  // Logs the interface and configuration as numbers, and appends " settings" when static settings
  // were passed.
  log_call("network_up " + std::to_string(interface) + " " + std::to_string(config) +
           (settings ? " settings" : ""));
  // Settings are kept even when the scripted result then fails the bring-up.
  if (settings != nullptr) s_state.last_settings = *settings;
  // A scripted failure returns before the interface state changes and before the link-up callback
  // runs.
  if (s_state.network_up_result != WIFI_SUCCESS) return s_state.network_up_result;
  const bool dhcp = config == WIFI_USE_DHCP_CLIENT;
  // With DHCP the interface takes the scripted DHCP address and gateway; otherwise it takes those
  // of the settings.
  fake_wifi_set_up(interface, true, configured_ssid(interface),
                   dhcp ? s_state.dhcp_ip : settings->ip_address,
                   dhcp ? s_state.dhcp_gateway : settings->gateway);
  if (s_state.link_up != nullptr) s_state.link_up();
  return WIFI_SUCCESS;
}

int32_t wifi_network_down(WifiInterface interface) {
  log_call("network_down " + std::to_string(interface));
  // A scripted failure leaves the interface up.
  if (s_state.network_down_result != WIFI_SUCCESS) return s_state.network_down_result;
  s_state.up[interface] = false;
  return WIFI_SUCCESS;
}

bool wifi_interface_is_up(WifiInterface interface) { return s_state.up[interface]; }

int32_t wifi_interface_ssid(WifiInterface interface, char ssid[33]) {
  // The buffer is zeroed first, so the copy ends terminated and an interface that is down reports
  // an empty SSID.
  std::memset(ssid, 0, 33);
  if (!s_state.up[interface]) return WIFI_NOT_UP;
  std::memcpy(ssid, s_state.ssid[interface].data(), s_state.ssid[interface].size() % 33);
  return WIFI_SUCCESS;
}

int32_t wifi_interface_address(WifiInterface interface, uint32_t* ip_address) {
  *ip_address = s_state.up[interface] ? s_state.ip[interface] : 0;
  return s_state.up[interface] ? WIFI_SUCCESS : WIFI_NOT_UP;
}

int32_t wifi_interface_gateway(WifiInterface interface, uint32_t* gateway) {
  *gateway = s_state.up[interface] ? s_state.gateway[interface] : 0;
  return s_state.up[interface] ? WIFI_SUCCESS : WIFI_NOT_UP;
}

int32_t wifi_interface_netmask(WifiInterface, uint32_t* netmask) {
  *netmask = 0xFFFFFF00;
  return WIFI_SUCCESS;
}

int32_t wifi_link_callbacks_register(WifiLinkCallback up, WifiLinkCallback down) {
  s_state.link_up = up;
  s_state.link_down = down;
  return WIFI_SUCCESS;
}

int32_t wifi_scan_start(const WifiScanParams& params, WifiScanCallback callback,
                        WifiScanResult* first_slot, void* user_data) {
  FakeWifiState& s = s_state;
  // The pointers in params refer to the caller's memory. Their contents are copied into strings
  // now, and a null pointer gives an empty string.
  s.last_scan = params;
  s.last_scan_ssid.assign(reinterpret_cast<const char*>(params.ssid),
                          params.ssid ? params.ssid_len : 0);
  s.last_scan_bssid.assign(reinterpret_cast<const char*>(params.bssid), params.bssid ? 6 : 0);
  s.last_scan_channels.assign(reinterpret_cast<const char*>(params.channels),
                              params.channels ? params.channel_count : 0);
  // The parameters are recorded even when the start fails. A failed start neither registers the
  // callback nor counts as started.
  if (s.scan_start_result != WIFI_SUCCESS) return s.scan_start_result;
  {
    std::lock_guard<std::mutex> guard(s_scan_lock);
    s_scan_callback = callback;
    s_scan_slot = first_slot;
    s_scan_user = user_data;
  }
  s.scans_started++;
  // With manual_scan set, the test delivers the results later and may do so from another thread.
  if (s.manual_scan) return WIFI_SUCCESS;
  // In automatic mode each entry of scan_results reaches the callback in order, then the end, all
  // before this returns.
  for (const WifiScanResult& result : s.scan_results) deliver(&result);
  deliver(nullptr);
  return WIFI_SUCCESS;
}

int32_t wiced_wifi_set_tx_power(uint8_t dbm) {
  log_call("set_tx_power " + std::to_string(dbm));
  // The call is logged either way, but the power only changes when the scripted result is success.
  if (s_state.tx_power_set_result == WIFI_SUCCESS) s_state.tx_power = dbm;
  return s_state.tx_power_set_result;
}

int32_t wifi_tx_power_get(uint8_t* dbm) {
  *dbm = s_state.tx_power;
  return s_state.tx_power_get_result;
}

int32_t wifi_rssi_get(int32_t* rssi) {
  *rssi = s_state.rssi;
  return WIFI_SUCCESS;
}

int32_t wiced_wifi_enable_powersave() {
  log_call("enable_powersave");
  return s_state.powersave_result;
}

int32_t wiced_wifi_enable_powersave_with_throughput(uint16_t return_to_sleep_ms) {
  log_call("enable_powersave_with_throughput " + std::to_string(return_to_sleep_ms));
  return s_state.powersave_result;
}

int32_t wiced_wifi_disable_powersave() {
  log_call("disable_powersave");
  return s_state.powersave_result;
}

int32_t wiced_network_suspend() {
  log_call("suspend");
  return s_state.suspend_result;
}

int32_t wiced_network_resume() {
  log_call("resume");
  return s_state.resume_result;
}

int32_t wifi_wps_enrollee(WifiWpsMode mode, const WifiWpsDevice& device, const char* pin,
                          WifiWpsCredential* credentials, uint16_t credential_count) {
  log_call("wps " + std::to_string(credential_count));
  s_state.wps_mode = mode;
  s_state.wps_pin = pin;
  s_state.wps_device = device;
  // Only the first credential is filled, and only on success; the count appears only in the log.
  if (s_state.wps_result == WIFI_SUCCESS) *credentials = s_state.wps_credential;
  return s_state.wps_result;
}

int32_t wifi_dns_clear_servers() {
  log_call("dns_clear");
  s_state.dns_servers.clear();
  return WIFI_SUCCESS;
}

int32_t wifi_dns_add_server(uint32_t server) {
  log_call("dns_add " + address_text(server));
  // Past WIFI_DNS_SERVER_MAX servers the call is still logged, but the server is not stored and
  // the call returns WIFI_ERROR.
  if (s_state.dns_servers.size() >= WIFI_DNS_SERVER_MAX) return WIFI_ERROR;
  s_state.dns_servers.push_back(server);
  return WIFI_SUCCESS;
}

int32_t wifi_hostname_lookup(const char* hostname, uint32_t* address, uint32_t timeout_ms) {
  s_state.lookup_name = hostname;
  s_state.lookup_timeout_ms = timeout_ms;
  // On a scripted failure the caller's address is left as it was.
  if (s_state.lookup_result == WIFI_SUCCESS) *address = s_state.lookup_address;
  return s_state.lookup_result;
}

int32_t wifi_ping(WifiInterface interface, uint32_t address, uint32_t timeout_ms,
                  uint32_t* elapsed_ms) {
  s_state.ping_addresses.push_back(address);
  s_state.ping_interfaces.push_back(interface);
  // The position of this ping among all pings since reset. The third ping, for example, uses
  // pings[2] if it exists; otherwise it times out and reports the full timeout as elapsed.
  const size_t index = s_state.ping_addresses.size() - 1;
  const FakePing ping =
      index < s_state.pings.size() ? s_state.pings[index] : FakePing{WIFI_TIMEOUT, timeout_ms};
  *elapsed_ms = ping.elapsed_ms;
  return ping.result;
}
