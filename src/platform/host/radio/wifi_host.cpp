// The Wi-Fi SDK's start-up and the radio's MAC address.
#include <atomic>
#include <cstring>

#include "app/app.h"
#include "console/console.h"
#include "platform/dct.h"
#include "platform/host/board/board_registers.h"
#include "platform/host/board/firmware_host.h"
#include "platform/host/radio/radio_host.h"
#include "platform/port/rtos_workers.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"

namespace {

std::atomic<bool> s_sdk_started{false};
bool s_mac_set_this_boot = false;
uint8_t s_mac_this_boot[6];

bool is_valid_unicast(const uint8_t mac[6]) {
  bool all_zero = true;
  bool all_ones = true;
  for (int i = 0; i < 6; ++i) {
    all_zero = all_zero && mac[i] == 0x00;
    all_ones = all_ones && mac[i] == 0xFF;
  }
  return !all_zero && !all_ones && (mac[0] & 0x01) == 0;
}

}  // namespace

int32_t wifi_sdk_init() {
  if (s_sdk_started.exchange(true)) return WIFI_SUCCESS;
  QVPlatform_Init();  // does not return after a watchdog reset
  QVConsole_Trace("Started ThreadX v5.5\r\n");
  QVConsole_Trace("Starting Wiced v2.4.0\r\n");
  QVConsole_Trace("WWD SDIO interface initialised\r\n");
  uint8_t mac[6];
  wifi_mac_get(mac);
  QVConsole_Trace("WLAN MAC Address : %02X:%02X:%02X:%02X:%02X:%02X\r\n", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
  rtos_port_start_workers();
  radio_start_driver();
  return WIFI_SUCCESS;
}

int32_t wifi_mac_get(uint8_t mac[6]) {
  if (mac == nullptr) return WIFI_ERROR;
  if (s_mac_set_this_boot) {
    memcpy(mac, s_mac_this_boot, 6);
    return WIFI_SUCCESS;
  }
  const uint8_t* section = dct_section_address(DCT_WIFI_CONFIG_SECTION);
  const uint8_t* stored = section + offsetof(WifiConfigSection, mac_address);
  memcpy(mac, is_valid_unicast(stored) ? stored : board_registers().chip_mac, 6);
  return WIFI_SUCCESS;
}

int32_t wifi_mac_set(const uint8_t mac[6]) {
  if (mac == nullptr) return WIFI_ERROR;
  memcpy(s_mac_this_boot, mac, 6);
  s_mac_set_this_boot = true;
  return WIFI_SUCCESS;
}
