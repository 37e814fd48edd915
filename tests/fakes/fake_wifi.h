// Test control of the fake Wi-Fi SDK. The state is one plain struct the test
// sets and reads; the seam functions act on it and log their calls.
//
// Network bring-up succeeds by default: the interface comes up with the SSID
// stored in the Wi-Fi configuration section (station entry 0 or soft AP) and
// the DHCP addresses (or the static settings), then the registered link-up
// callback runs before wiced_network_up returns, as the SDK does.
//
// Scan: by default wifi_scan_start delivers scan_results one after the
// other into the slot the callback names, then the end, all before it
// returns (a producer faster than any reader). With manual_scan set it only
// records the scan; the test delivers with fake_wifi_scan_deliver and
// fake_wifi_scan_finish, possibly from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wifi.h"

struct FakePing {
  int32_t result;
  uint32_t elapsed_ms;
};

struct FakeWifiState {
  uint8_t mac[6];
  uint32_t init_calls;
  std::vector<std::string> calls;  // one line per state-changing call

  // interfaces, indexed by WifiInterface
  bool up[2];
  std::string ssid[2];
  uint32_t ip[2];
  uint32_t gateway[2];
  int32_t network_up_result;
  int32_t network_down_result;
  WifiIpSettings last_settings;  // of the last wiced_network_up with settings
  uint32_t dhcp_ip;
  uint32_t dhcp_gateway;
  WifiLinkCallback link_up;
  WifiLinkCallback link_down;

  // scan
  std::vector<WifiScanResult> scan_results;
  int32_t scan_start_result;
  bool manual_scan;
  std::atomic<uint32_t> scans_started;
  WifiScanParams last_scan;  // pointers copied into the strings below
  std::string last_scan_ssid;
  std::string last_scan_bssid;
  std::string last_scan_channels;

  // radio settings
  uint8_t tx_power;
  int32_t tx_power_get_result;
  int32_t tx_power_set_result;
  int32_t rssi;
  int32_t powersave_result;  // enable, enable with throughput, disable
  int32_t suspend_result;
  int32_t resume_result;

  // WPS
  int32_t wps_result;
  WifiWpsCredential wps_credential;
  WifiWpsMode wps_mode;
  std::string wps_pin;
  WifiWpsDevice wps_device;

  // DNS and ping
  std::vector<uint32_t> dns_servers;
  int32_t lookup_result;
  uint32_t lookup_address;
  std::string lookup_name;
  uint32_t lookup_timeout_ms;
  std::vector<FakePing> pings;  // taken in order; afterwards every ping times out
  std::vector<uint32_t> ping_addresses;
  std::vector<WifiInterface> ping_interfaces;
};

FakeWifiState& fake_wifi();

void fake_wifi_reset();  // MAC 02:00:00:00:00:01, everything down, all calls succeed
void fake_wifi_set_mac(const uint8_t mac[6]);
uint32_t fake_wifi_init_calls();

// An interface up (or down) without a bring-up call.
void fake_wifi_set_up(WifiInterface interface, bool up, const std::string& ssid = "",
                      uint32_t ip = 0, uint32_t gateway = 0);
// The station link is lost or comes back: the registered callback runs.
void fake_wifi_link_lost();
void fake_wifi_link_back();

// Manual scan delivery (see above).
void fake_wifi_scan_deliver(const WifiScanResult& result);
void fake_wifi_scan_finish();
