// Layout of the Wi-Fi configuration section of the DCT (830 bytes), shared
// by the firmware, which mirrors its profile into it, and the Wi-Fi driver,
// which joins and starts the soft AP from it. Little-endian, no padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dct.h"

constexpr uint32_t WIFI_CONFIG_AP_COUNT = 5;
constexpr uint32_t WIFI_SSID_MAX = 32;
// A passphrase is 8 to 63 characters, a hexadecimal key 64.
constexpr uint32_t WIFI_KEY_MIN = 8;
constexpr uint32_t WIFI_KEY_MAX = 64;
// Channels 1 to 14 of the 2.4 GHz band.
constexpr uint32_t WIFI_CHANNEL_MAX = 14;

// A length byte can say more than its field holds: these give the part of
// the field that is used.
constexpr uint8_t wifi_ssid_length(uint32_t length) {
  return static_cast<uint8_t>(length > WIFI_SSID_MAX ? WIFI_SSID_MAX : length);
}
constexpr uint8_t wifi_key_length(uint32_t length) {
  return static_cast<uint8_t>(length > WIFI_KEY_MAX ? WIFI_KEY_MAX : length);
}

#pragma pack(push, 1)
struct WifiStoredAp {          // 109 bytes
  uint8_t ssid_len;
  uint8_t ssid[WIFI_SSID_MAX];
  uint8_t bssid[6];
  uint8_t channel;
  uint32_t security;
  uint8_t key_len;
  uint8_t key[WIFI_KEY_MAX];
};

struct WifiSoftApSettings {    // 103 bytes
  uint8_t ssid_len;
  uint8_t ssid[WIFI_SSID_MAX];
  uint32_t security;
  uint8_t channel;
  uint8_t key_len;
  uint8_t key[WIFI_KEY_MAX];
};

struct WifiConfigSection {
  uint8_t device_configured;              //   0
  WifiStoredAp stored_ap[WIFI_CONFIG_AP_COUNT];  //   1
  WifiSoftApSettings soft_ap;             // 546
  WifiSoftApSettings config_ap;           // 649
  uint32_t country_code;                  // 752
  uint8_t mac_address[6];                 // 756
  uint8_t reserved[68];                   // 762
};
#pragma pack(pop)

static_assert(sizeof(WifiStoredAp) == 109);
static_assert(sizeof(WifiSoftApSettings) == 103);
static_assert(offsetof(WifiConfigSection, stored_ap) == 1);
static_assert(offsetof(WifiConfigSection, soft_ap) == 546);
static_assert(offsetof(WifiConfigSection, config_ap) == 649);
static_assert(offsetof(WifiConfigSection, country_code) == 752);
static_assert(offsetof(WifiConfigSection, mac_address) == 756);
static_assert(sizeof(WifiConfigSection) == DCT_WIFI_CONFIG_SECTION_SIZE);
