// Storage forms of the Wi-Fi keys, as both configuration sections hold them.
#pragma once

#include <cstdint>

#include "platform/wifi_config.h"

// A WPA passphrase has 8 to 63 characters.
constexpr uint32_t WIFI_PASSPHRASE_MIN = 8;
constexpr uint32_t WIFI_PASSPHRASE_MAX = 63;

struct WifiStoredKey {
  uint8_t bytes[WIFI_KEY_MAX];  // zero beyond length
  uint8_t length;
};

// Converts a key text to the storage form of the security type; false when
// the text fits no form of the type. key_text nullptr means no key.
bool wifi_key_storage_form(uint32_t security, const char* key_text, WifiStoredKey* out);

// The WEP record {key index 0, byte count, bytes} of 5 or 13 characters, or
// of 10 or 26 hexadecimal digits; false for any other text.
bool wifi_wep_key_form(const char* text, uint32_t length, WifiStoredKey* out);

// True for the WPA family: bit 0x00200000 or 0x00400000 set (the
// undetermined value included).
bool wifi_security_is_wpa_family(uint32_t security);
