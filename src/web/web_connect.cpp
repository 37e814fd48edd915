// The Join request of the scan-and-join page: the chosen network becomes the
// stored access point and the station settings, then the module restarts
// into it.
#include <cstddef>
#include <cstring>

#include "app/app.h"
#include "at/parse.h"
#include "platform/dct.h"
#include "platform/wifi_config.h"
#include "profile/profile.h"
#include "profile/section_store.h"
#include "web/web_output.h"
#include "web/web_pages.h"
#include "web/web_session.h"
#include "wifi/wifi_key.h"
#include "wifi/wifi_security.h"

namespace {

constexpr uint32_t WEP_SECURITY_SHARED = 0x8001;
constexpr uint32_t SECURITY_TEXT_MAX = 11;  // "-2147483648"
// The device-configured flag and the first stored access point.
constexpr uint32_t CONNECT_IMAGE_SIZE =
    offsetof(WifiConfigSection, stored_ap) + sizeof(WifiStoredAp);

enum ConnectOutcome {
  CONNECT_STORE,   // all fields read
  CONNECT_END,     // end at once: no body, nothing written
  CONNECT_REFUSE,  // a value the entry cannot hold: refusal fragment
};

bool is_wep(uint32_t security) {
  return security == WIFI_SECURITY_WEP || security == WEP_SECURITY_SHARED;
}

// A decimal number, negative ones taken as their 32-bit pattern.
bool read_security(const char* value, size_t length, uint32_t* security) {
  char text[SECURITY_TEXT_MAX + 1];
  if (length > SECURITY_TEXT_MAX) return false;
  std::memcpy(text, value, length);
  text[length] = '\0';
  const bool negative = text[0] == '-';
  uint32_t number = 0;
  if (parse_decimal(text + (negative ? 1 : 0), &number) != 0) return false;
  *security = negative ? 0u - number : number;
  return true;
}

// WEP: a length no WEP key has is refused; a right length with a bad hex
// digit ends the request.
ConnectOutcome read_wep_key(const char* value, size_t length, WifiStoredAp* e) {
  if (length != 5 && length != 13 && length != 10 && length != 26) return CONNECT_REFUSE;
  WifiStoredKey form;
  if (!wifi_wep_key_form(value, static_cast<uint32_t>(length), &form)) return CONNECT_END;
  std::memcpy(e->key, form.bytes, sizeof(e->key));
  e->key_len = form.length;
  return CONNECT_STORE;
}

ConnectOutcome read_key(const char* value, size_t length, WifiStoredAp* e) {
  std::memset(e->key, 0, sizeof(e->key));
  e->key_len = 0;
  if (is_wep(e->security)) return read_wep_key(value, length, e);
  if (length > WIFI_KEY_MAX) return CONNECT_REFUSE;
  std::memcpy(e->key, value, length);
  e->key_len = static_cast<uint8_t>(length);
  return CONNECT_STORE;
}

// One "as", "at" or "ap" field's value into entry 0 (every index fills it).
ConnectOutcome read_field(char kind, const char* value, size_t length, WifiStoredAp* e) {
  if (kind == 's') {
    if (length > WIFI_SSID_MAX) return CONNECT_REFUSE;
    std::memset(e->ssid, 0, sizeof(e->ssid));
    std::memcpy(e->ssid, value, length);
    e->ssid_len = static_cast<uint8_t>(length);
  } else if (kind == 't') {
    uint32_t security = 0;  // the entry is packed: no pointer to its field
    if (!read_security(value, length, &security)) return CONNECT_REFUSE;
    e->security = security;
  } else if (kind == 'p') {
    return read_key(value, length, e);
  }
  return CONNECT_STORE;
}

// Fields "a?N=value" joined by "&", while the text looks like one.
ConnectOutcome read_fields(const char* text, WifiStoredAp* e) {
  while (text[0] == 'a' && text[1] != '\0' && text[2] != '\0' && text[3] == '=') {
    if (text[2] < '0' || text[2] > '4') return CONNECT_END;
    const char* value = text + 4;
    const size_t length = std::strcspn(value, "&\n");
    const ConnectOutcome outcome = read_field(text[1], value, length, e);
    if (outcome != CONNECT_STORE) return outcome;
    text = value + length;
    if (*text != '&') break;
    text++;
  }
  return CONNECT_STORE;
}

bool set_station(void* contents, void* context) {
  auto& p = *static_cast<DeviceProfile*>(contents);
  const auto& e = *static_cast<const WifiStoredAp*>(context);
  std::memset(p.sta_ssid, 0, sizeof(p.sta_ssid));
  std::memcpy(p.sta_ssid, e.ssid, e.ssid_len);
  std::memset(p.sta_key, 0, sizeof(p.sta_key));
  std::memcpy(p.sta_key, e.key, e.key_len);
  p.sta_key_len = e.key_len;
  p.sta_security = e.security;
  p.wifi_mode = WIFI_MODE_STATION;
  // Any channel and any BSSID, as in the entry above: the next start mirrors
  // the profile into the section, and the previous network's channel would
  // keep the module from finding this one.
  p.sta_channel = 0;
  std::memset(p.sta_bssid, 0, sizeof(p.sta_bssid));
  return true;
}

void store(WifiStoredAp& entry) {
  uint8_t image[CONNECT_IMAGE_SIZE] = {};
  image[offsetof(WifiConfigSection, device_configured)] = 1;
  std::memcpy(image + offsetof(WifiConfigSection, stored_ap), &entry, sizeof(entry));
  section_store_write(DCT_WIFI_CONFIG_SECTION, image, sizeof(image), SECTION_UART_ON);
  section_store_edit(DCT_APP_SECTION, set_station, &entry, SECTION_UART_ON);
}

}  // namespace

QV_WEB_HANDLER(Connect) {
  (void)argument;
  if (!QVWeb_RequireLogin(stream)) return 0;
  WifiStoredAp entry = {};
  const ConnectOutcome outcome = read_fields(query, &entry);
  if (outcome == CONNECT_STORE) store(entry);
  if (outcome == CONNECT_REFUSE) {
    web_write(stream, "<p class=\"fail\">Fail:Setting value is wrong</p>\r\n");
  }
  if (outcome != CONNECT_STORE) return 0;
  QVApp_Reset();
}
