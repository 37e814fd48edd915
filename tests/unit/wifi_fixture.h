// Fixture for the Wi-Fi link tests: the command interpreter over the fakes,
// a factory profile saved and mirrored into the Wi-Fi section, link
// callbacks registered with the fake SDK, power save off.
#pragma once

#include "web/web_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "at/cmd_table.h"
#include "platform/wifi_config.h"
#include "unit/at_fixture.h"
#include "wifi/wifi_link.h"
#include "wifi/wifi_security.h"

class WifiTest : public AtTest {
 protected:
  void SetUp() override {
    AtTest::SetUp();
    QVProfile_Save();
    QVProfile_SyncWifiConfig();
    fake_wifi_reset();
    wifi_link_callbacks_register(QVLink_UpCallback, QVLink_DownCallback);
    g_wifi_ps_mode = 0;
    g_wifi_ps_delay = 0;
    g_web_running = 0;  // no server left running by an earlier test
    g_web_thread_ptr = nullptr;
    // Both LEDs dark (a lit LED's pin is low).
    board_gpio_output_high(BOARD_GPIO_LINK_LED);
    board_gpio_output_high(BOARD_GPIO_DATA_LED);
    fake_uart_clear_output();
  }

  // Runs a handler on a modifiable copy of args.
  static StatusCode run(AtCommandHandler handler, const std::string& args) {
    std::vector<char> buffer(args.begin(), args.end());
    buffer.push_back('\0');
    return handler(buffer.data(), "", 0);
  }

  static const WifiConfigSection& wifi_section() {
    return *reinterpret_cast<const WifiConfigSection*>(fake_dct_section(DCT_WIFI_CONFIG_SECTION));
  }
  static WifiConfigSection& writable_wifi_section() {
    return *reinterpret_cast<WifiConfigSection*>(fake_dct_section(DCT_WIFI_CONFIG_SECTION));
  }
  static const DeviceProfile& stored() {
    return *reinterpret_cast<const DeviceProfile*>(fake_dct_section(DCT_APP_SECTION));
  }
  static std::vector<const DeviceProfile*> working_and_stored() { return {&g_profile, &stored()}; }
  static uint32_t flash_writes() {
    return fake_dct_write_count(DCT_APP_SECTION) + fake_dct_write_count(DCT_WIFI_CONFIG_SECTION);
  }
  static std::string ram_image() {
    return std::string(reinterpret_cast<const char*>(&g_profile), sizeof(g_profile));
  }
  static std::string bytes(const uint8_t* data, size_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
  }
};

// One scan result as the SDK delivers it.
inline WifiScanResult scan_result(const std::string& ssid, uint8_t bssid_last, uint8_t channel,
                                  uint32_t security = WIFI_SECURITY_WPA2_MIXED,
                                  uint8_t bss_type = 0, int16_t rssi = -40,
                                  uint32_t rate_kbps = 54000, uint8_t band = 1) {
  WifiScanResult r = {};
  r.ssid_len = static_cast<uint8_t>(ssid.size());
  std::memcpy(r.ssid, ssid.data(), ssid.size());
  const uint8_t bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, bssid_last};
  std::memcpy(r.bssid, bssid, 6);
  r.rssi = rssi;
  r.max_data_rate = rate_kbps;
  r.bss_type = bss_type;
  r.security = security;
  r.channel = channel;
  r.band = band;
  return r;
}

inline const std::string LINK_UP_TEXT = "\r\n[Link-Up Event]\r\n";
inline const std::string LINK_DOWN_TEXT = "\r\n[Link-Down Event]\r\n";
