// wifi_mac_get and wifi_mac_set for both ports: an address set for this boot
// wins, else the stored one when it is a valid unicast address, else the
// chip's own.
#include "platform/port/wifi_start.h"

#include <cstddef>
#include <cstring>

#include "console/console.h"
#include "platform/dct.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"

namespace {

// The override is held only in memory and is never written to the configuration table, so it lasts
// until the next start.
bool s_mac_set_this_boot = false;
uint8_t s_mac_this_boot[6];

}  // namespace

bool wifi_port_mac_is_valid(const uint8_t mac[6]) {
  bool all_zero = true;
  bool all_ones = true;
  for (int i = 0; i < 6; ++i) {
    all_zero = all_zero && mac[i] == 0x00;
    all_ones = all_ones && mac[i] == 0xFF;
  }
  // Bit 0 of the first octet marks a group address. For example 01:00:5E:00:00:01 is rejected,
  // while 02:00:00:00:00:01 passes.
  return !all_zero && !all_ones && (mac[0] & 0x01) == 0;
}

void wifi_port_announce() {
  QVConsole_Trace("Started ThreadX v5.5\r\n");
  QVConsole_Trace("Starting Wiced v2.4.0\r\n");
  QVConsole_Trace("WWD SDIO interface initialised\r\n");
  uint8_t mac[6];
  wifi_mac_get(mac);
  QVConsole_Trace("WLAN MAC Address : %02X:%02X:%02X:%02X:%02X:%02X\r\n", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
}

int32_t wifi_mac_get(uint8_t mac[6]) {
  if (mac == nullptr) return WIFI_ERROR;
  if (s_mac_set_this_boot) {
    std::memcpy(mac, s_mac_this_boot, 6);
    return WIFI_SUCCESS;
  }
  // The stored address is read in place from the section's memory at the mac_address field, not
  // through dct_read_section.
  const uint8_t* section = dct_section_address(DCT_WIFI_CONFIG_SECTION);
  const uint8_t* stored = section + offsetof(WifiConfigSection, mac_address);
  // A blank stored address (all zeros) or a multicast one falls back to the chip's own address, so
  // the result is never left unset.
  std::memcpy(mac, wifi_port_mac_is_valid(stored) ? stored : wifi_port_chip_mac(), 6);
  return WIFI_SUCCESS;
}

int32_t wifi_mac_set(const uint8_t mac[6]) {
  if (mac == nullptr) return WIFI_ERROR;
  std::memcpy(s_mac_this_boot, mac, 6);
  s_mac_set_this_boot = true;
  return WIFI_SUCCESS;
}
