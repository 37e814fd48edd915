// Security types of the Wi-Fi settings: the SDK's 32-bit security values and
// the names the commands use for them.
#pragma once

#include <cstdint>

constexpr uint32_t WIFI_SECURITY_OPEN = 0x00000000u;
constexpr uint32_t WIFI_SECURITY_WEP = 0x00000001u;
constexpr uint32_t WIFI_SECURITY_WPA_TKIP = 0x00200002u;
constexpr uint32_t WIFI_SECURITY_WPA_AES = 0x00200004u;
constexpr uint32_t WIFI_SECURITY_WPA2_MIXED = 0x00400006u;
constexpr uint32_t WIFI_SECURITY_WPA2_AES = 0x00400004u;
constexpr uint32_t WIFI_SECURITY_WPA2_TKIP = 0x00400002u;
// A key was given without a type; the type is still to be found.
constexpr uint32_t WIFI_SECURITY_UNKNOWN = 0xFFFFFFFFu;

// Value of a name; WIFI_SECURITY_UNKNOWN for a text that is no name.
uint32_t security_value_from_name(const char* name);
// Name of a value; "" for a value without a name.
const char* security_name_from_value(uint32_t value);
