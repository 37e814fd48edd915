// Key storage forms: WEP records, WPA passphrases and raw PSKs, and the
// empty key of an open network.
#include "wifi/wifi_key.h"

#include <cstring>

#include "at/parse.h"
#include "wifi/wifi_security.h"

namespace {

constexpr uint32_t WEP_ASCII_SHORT = 5;
constexpr uint32_t WEP_ASCII_LONG = 13;
constexpr uint32_t WEP_HEADER = 2;  // key index, key byte count
constexpr uint32_t PSK_HEX_DIGITS = 2 * WIFI_KEY_MAX;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (!is_hex_digit(text[i])) return false;
  }
  return true;
}

// Two digits a byte; the digits have been checked.
void hex_to_bytes(const char* text, uint32_t digits, uint8_t* out) {
  for (uint32_t i = 0; i < digits / 2; ++i) {
    const char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
    uint32_t value = 0;
    parse_hex(pair, &value);
    out[i] = static_cast<uint8_t>(value);
  }
}

bool wpa_form(const char* text, uint32_t length, WifiStoredKey* out) {
  if (length >= WIFI_PASSPHRASE_MIN && length <= WIFI_PASSPHRASE_MAX) {
    std::memcpy(out->bytes, text, length);
    out->length = static_cast<uint8_t>(length);
    return true;
  }
  if (length == PSK_HEX_DIGITS && all_hex(text, length)) {
    hex_to_bytes(text, length, out->bytes);
    out->length = static_cast<uint8_t>(WIFI_KEY_MAX);
    return true;
  }
  return false;
}

}  // namespace

bool wifi_wep_key_form(const char* text, uint32_t length, WifiStoredKey* out) {
  std::memset(out, 0, sizeof(*out));
  uint32_t count = 0;
  if (length == WEP_ASCII_SHORT || length == WEP_ASCII_LONG) {
    count = length;
    std::memcpy(out->bytes + WEP_HEADER, text, count);
  } else if ((length == 2 * WEP_ASCII_SHORT || length == 2 * WEP_ASCII_LONG) &&
             all_hex(text, length)) {
    count = length / 2;
    hex_to_bytes(text, length, out->bytes + WEP_HEADER);
  } else {
    return false;
  }
  out->bytes[0] = 0;
  out->bytes[1] = static_cast<uint8_t>(count);
  out->length = static_cast<uint8_t>(count + WEP_HEADER);
  return true;
}

bool wifi_security_is_wpa_family(uint32_t security) { return (security & WIFI_SECURITY_WPA_FAMILY) != 0; }

bool wifi_key_storage_form(uint32_t security, const char* key_text, WifiStoredKey* out) {
  std::memset(out, 0, sizeof(*out));
  const uint32_t length = key_text ? static_cast<uint32_t>(std::strlen(key_text)) : 0;
  if (security == WIFI_SECURITY_OPEN) {
    // The text is not used, only its length is kept; a length the key field
    // cannot hold is refused rather than stored as a false length.
    if (length > WIFI_KEY_MAX) return false;
    out->length = static_cast<uint8_t>(length);
    return true;
  }
  if (key_text == nullptr) return false;
  if (security == WIFI_SECURITY_WEP) return wifi_wep_key_form(key_text, length, out);
  if (wifi_security_is_wpa_family(security)) return wpa_form(key_text, length, out);
  return false;
}
