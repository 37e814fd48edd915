// The security name table shared by the Wi-Fi settings commands and the
// profile print.
#include "wifi/wifi_security.h"

#include <cstring>

namespace {

struct SecurityName {
  const char* name;
  uint32_t value;
};

// Both lookups take the first matching entry. Names match exactly and case-sensitively, and "WPA2"
// stands for the mixed value, not AES.
constexpr SecurityName SECURITY_NAMES[] = {
    {"OPEN", WIFI_SECURITY_OPEN},
    {"WEP", WIFI_SECURITY_WEP},
    {"WPA", WIFI_SECURITY_WPA_TKIP},
    {"WPAAES", WIFI_SECURITY_WPA_AES},
    {"WPA2", WIFI_SECURITY_WPA2_MIXED},
    {"WPA2AES", WIFI_SECURITY_WPA2_AES},
    {"WPA2TKIP", WIFI_SECURITY_WPA2_TKIP},
};

}  // namespace

uint32_t security_value_from_name(const char* name) {
  if (name == nullptr) return WIFI_SECURITY_UNKNOWN;
  for (const SecurityName& entry : SECURITY_NAMES) {
    if (std::strcmp(entry.name, name) == 0) return entry.value;
  }
  return WIFI_SECURITY_UNKNOWN;
}

// A value that is in no entry gets the empty name, so a print shows an empty field.
const char* security_name_from_value(uint32_t value) {
  for (const SecurityName& entry : SECURITY_NAMES) {
    if (entry.value == value) return entry.name;
  }
  return "";
}
