// The Wi-Fi setting pages' requests: station addressing, the serial-to-Wi-Fi
// socket and mode, and the access point. Each changes a copy of the stored
// profile and writes it back only when every field was accepted.
#include <cstdlib>
#include <cstring>

#include "at/parse.h"
#include "profile/profile.h"
#include "profile/section_store.h"
#include "web/field_list.h"
#include "web/web_output.h"
#include "web/web_pages.h"
#include "web/web_session.h"
#include "wifi/wifi_key.h"
#include "wifi/wifi_security.h"

namespace {

constexpr uint32_t SETTINGS_BUFFER = 1024;
constexpr uint32_t METHOD_MAX = 19;
constexpr uint32_t PORT_DIGITS_MAX = 5;
constexpr uint32_t PORT_MAX = 65535;

// The request's fields, taken from the heap for the request: a failed
// allocation is answered as a refused request.
struct SettingsWork {
  char fields[SETTINGS_BUFFER];
  char method[METHOD_MAX + 1];
};

// One request applied to the stored profile.
struct PageChange {
  bool (*apply)(SettingsWork& work, DeviceProfile& stored);
  SettingsWork* work;
  bool ok;
  uint8_t wifi_mode;  // the stored mode, as changed
  char method[METHOD_MAX + 1];
};

bool apply_page_change(void* contents, void* context) {
  auto& stored = *static_cast<DeviceProfile*>(contents);
  auto& change = *static_cast<PageChange*>(context);
  change.ok = change.apply(*change.work, stored);
  change.wifi_mode = stored.wifi_mode;
  return change.ok;
}

// Changes the stored profile by the query's fields and writes it back only
// when every field was accepted; false when it was not (or the query does
// not fit, or no work buffer is available).
bool change_stored_profile(const char* query, PageChange& change) {
  change.ok = false;
  auto* work = static_cast<SettingsWork*>(std::malloc(sizeof(SettingsWork)));
  if (work == nullptr) return false;
  std::memset(work->method, 0, sizeof(work->method));
  if (field_list_load(query, work->fields, sizeof(work->fields))) {
    change.work = work;
    section_store_edit(DCT_APP_SECTION, apply_page_change, &change, SECTION_UART_ON);
    std::memcpy(change.method, work->method, sizeof(change.method));
  }
  std::free(work);
  return change.ok;
}

void write_failure(HttpStream* stream, const char* setting_call) {
  web_write(stream, "<p class=\"fail\">Fail:Setting value is wrong</p><div class=\"actions\">");
  web_write_button(stream, "Setting", setting_call);
  web_write(stream, "</div>\r\n");
}

// "Success" with the Setting button and the Next_Step button to next_page.
void write_next_step(HttpStream* stream, const char* setting_call, const char* next_page) {
  web_write(stream, "<p class=\"ok\">Success</p><div class=\"actions\">");
  web_write_button(stream, "Setting", setting_call, "secondary");
  web_write_link_button(stream, "Next_Step", next_page);
  web_write(stream, "</div>\r\n");
}

// An address text that parse_ipv4 accepts, into a 16-byte text field.
bool store_address(char* field, uint32_t field_size, const char* value) {
  uint8_t octets[4];
  return parse_ipv4(value, octets) == 0 && field_copy_text(field, field_size, value);
}

// The three address fields shared by the station and access-point requests;
// false for another key.
bool apply_address(DeviceProfile& p, const char* field, bool* ok) {
  const char* value;
  if (field_has_key(field, "WI:", &value)) {
    *ok = store_address(p.ip_address, sizeof(p.ip_address), value);
  } else if (field_has_key(field, "GI:", &value)) {
    *ok = store_address(p.gateway, sizeof(p.gateway), value);
  } else if (field_has_key(field, "SM:", &value)) {
    *ok = store_address(p.subnet_mask, sizeof(p.subnet_mask), value);
  } else {
    return false;
  }
  return true;
}

// A leading part of word (the empty text included).
bool leading_part_of(const char* value, const char* word) {
  return std::strncmp(value, word, std::strlen(value)) == 0;
}

bool apply_station(SettingsWork& work, DeviceProfile& p) {
  char* cursor = work.fields;
  while (char* field = field_list_next(&cursor)) {
    const char* value;
    bool ok = true;
    if (field_has_key(field, "DH:", &value)) {
      if (leading_part_of(value, "STATIC")) {
        p.dhcp_enabled = 0;
      } else if (leading_part_of(value, "DHCP")) {
        p.dhcp_enabled = 1;
      } else {
        ok = false;
      }
    } else {
      apply_address(p, field, &ok);
    }
    if (!ok) return false;
  }
  return true;
}

// 1 to 65535 in decimal digits.
bool parse_port(const char* value, uint16_t* port) {
  uint32_t number = 0;
  if (std::strlen(value) > PORT_DIGITS_MAX || parse_decimal(value, &number) != 0 ||
      number < 1 || number > PORT_MAX) {
    return false;
  }
  *port = static_cast<uint16_t>(number);
  return true;
}

// "MD:" after "CM:": the mode of the plain set-up, or DHCP for WPS.
bool apply_mode(const SettingsWork& work, DeviceProfile& p, const char* value) {
  if (std::strlen(value) > METHOD_MAX) return false;
  if (std::strcmp(work.method, "conn_setting") == 0) {
    if (std::strcmp(value, "AP") == 0) {
      p.wifi_mode = WIFI_MODE_ACCESS_POINT;
    } else if (std::strcmp(value, "STATION") == 0) {
      p.wifi_mode = WIFI_MODE_STATION;
    } else {
      return false;
    }
  } else if (std::strcmp(work.method, "wps_pbc") == 0 ||
             std::strcmp(work.method, "wps_pin") == 0) {
    p.dhcp_enabled = 1;
  }
  return true;
}

bool apply_s2w(SettingsWork& work, DeviceProfile& p) {
  char* cursor = work.fields;
  while (char* field = field_list_next(&cursor)) {
    const char* value;
    bool ok = true;
    if (field_has_key(field, "PT:", &value)) {
      ok = field_copy_text(p.scon_sock_type, sizeof(p.scon_sock_type), value);
    } else if (field_has_key(field, "DI:", &value)) {
      ok = store_address(p.scon_remote_ip, sizeof(p.scon_remote_ip), value);
    } else if (field_has_key(field, "DP:", &value)) {
      ok = parse_port(value, &p.scon_remote_port);
    } else if (field_has_key(field, "SP:", &value)) {
      ok = parse_port(value, &p.scon_local_port);
    } else if (field_has_key(field, "CM:", &value)) {
      ok = field_copy_text(work.method, sizeof(work.method), value);
    } else if (field_has_key(field, "MD:", &value)) {
      ok = apply_mode(work, p, value);
    }
    if (!ok) return false;
  }
  // The stored socket opens at every link-up.
  field_copy_text(p.scon_open_type, sizeof(p.scon_open_type), "S");
  return true;
}

// A key the access point can start with: a WPA passphrase or hexadecimal
// key has 8 to 64 characters.
bool usable_ap_key(uint32_t security, const char* value) {
  const size_t length = std::strlen(value);
  if (length > WIFI_KEY_MAX) return false;
  return !wifi_security_is_wpa_family(security) || length >= WIFI_PASSPHRASE_MIN;
}

bool apply_ap(SettingsWork& work, DeviceProfile& p) {
  uint32_t security = WIFI_SECURITY_OPEN;
  char* cursor = work.fields;
  while (char* field = field_list_next(&cursor)) {
    const char* value;
    bool ok = true;
    if (field_has_key(field, "SD:", &value)) {
      ok = std::strlen(value) <= WIFI_SSID_MAX && field_copy_text(p.ap_ssid, sizeof(p.ap_ssid), value);
    } else if (field_has_key(field, "SS:", &value)) {
      char name[sizeof("WPA2TKIP") + 1] = {};
      ok = std::strlen(value) < sizeof(name);
      if (ok) {
        std::strcpy(name, value);
        str_upper(name);
        security = security_value_from_name(name);
        ok = security != WIFI_SECURITY_UNKNOWN;
      }
      if (ok) p.ap_security = security;
    } else if (field_has_key(field, "PK:", &value)) {
      std::memset(p.ap_key, 0, sizeof(p.ap_key));
      if (security == WIFI_SECURITY_OPEN) {
        // No key without a security type; its length goes with it, so the
        // stored length never counts bytes that are not there.
        p.ap_key_len = 0;
      } else {
        ok = usable_ap_key(security, value);
        if (ok) {
          std::memcpy(p.ap_key, value, std::strlen(value));
          p.ap_key_len = static_cast<uint8_t>(std::strlen(value));
        }
      }
    } else {
      apply_address(p, field, &ok);
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

QV_WEB_HANDLER(StationConfig) {
  (void)argument;
  if (!QVWeb_RequireLogin(stream)) return 0;
  PageChange change = {};
  change.apply = apply_station;
  if (!change_stored_profile(query, change)) {
    write_failure(stream, "s2w_config_station()");
    return 0;
  }
  write_next_step(stream, "s2w_config_station()", "../config/scan_page_outer.html");
  return 0;
}

QV_WEB_HANDLER(S2wConfig) {
  (void)argument;
  if (!QVWeb_RequireLogin(stream)) return 0;
  PageChange change = {};
  change.apply = apply_s2w;
  if (!change_stored_profile(query, change)) {
    write_failure(stream, "s2w_config()");
    return 0;
  }
  const char* method = change.method;
  const char* next_page = nullptr;
  if (std::strcmp(method, "conn_setting") == 0) {
    next_page = change.wifi_mode == WIFI_MODE_ACCESS_POINT ? "../s2web/conn_setting_apmode.html"
                                      : "../s2web/conn_setting_station.html";
  } else if (std::strcmp(method, "wps_pbc") == 0) {
    next_page = "../s2web/wps_pbc.html";
  } else if (std::strcmp(method, "wps_pin") == 0) {
    next_page = "../s2web/wps_pin.html";
  }
  if (next_page != nullptr) write_next_step(stream, "s2w_config()", next_page);
  return 0;
}

QV_WEB_HANDLER(ApConfig) {
  (void)argument;
  if (!QVWeb_RequireLogin(stream)) return 0;
  PageChange change = {};
  change.apply = apply_ap;
  if (!change_stored_profile(query, change)) {
    web_write(stream, "<p class=\"fail\">Fail:Setting value is wrong</p><div class=\"actions\">");
    web_write_button(stream, "Set AP", "s2w_config_ap()");
    web_write_link_button(stream, "Back", "../s2web/conn_setting.html#conn_setting", "secondary");
    web_write(stream, "</div>\r\n");
    return 0;
  }
  web_write(stream,
            "<p class=\"ok\">Success:Tarko310 will be restart</p>"
            "<script>WiFi20_Reset();</script>\r\n");
  return 0;
}
