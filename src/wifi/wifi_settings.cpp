// AT+WSET and AT+WSEC: station and access-point settings, kept in the
// working profile, the stored profile and the SDK's Wi-Fi configuration
// section.
#include "wifi/wifi_settings.h"

#include <cstddef>
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/dct.h"
#include "platform/wifi_config.h"
#include "profile/profile.h"
#include "profile/section_store.h"
#include "wifi/wifi_key.h"
#include "wifi/wifi_security.h"

namespace {

// The channel used when an access-point AT+WSET omits it. A station with no channel field stores
// 0.
constexpr uint8_t AP_DEFAULT_CHANNEL = 6;

// The stored profile's mode: a setting equal to the stored one is stored
// again when the stored mode differs.
uint8_t stored_wifi_mode() {
  uint8_t mode = WIFI_MODE_STATION;
  // Reads only the wifi_mode byte of the stored DeviceProfile from the application section. The
  // station value is the start value of the read buffer.
  dct_read_section(DCT_APP_SECTION, offsetof(DeviceProfile, wifi_mode), &mode, sizeof(mode));
  return mode;
}

bool same_ssid(uint8_t stored_length, const uint8_t (&stored)[WIFI_SSID_MAX], const char* ssid) {
  const size_t length = std::strlen(ssid);
  // The lengths are compared first, so memcmp reads only as many bytes as the new SSID has. For
  // example, a stored "abc" differs from "abcd" by length alone.
  return stored_length == length && std::memcmp(stored, ssid, length) == 0;
}

void set_ssid(uint8_t& stored_length, uint8_t (&stored)[WIFI_SSID_MAX], const char* ssid) {
  stored_length = static_cast<uint8_t>(std::strlen(ssid));
  // Clearing first leaves zeros after a shorter SSID, so later byte compares and prints see no
  // leftovers. parse_wset has already bounded the length to WIFI_SSID_MAX.
  std::memset(stored, 0, sizeof(stored));
  std::memcpy(stored, ssid, stored_length);
}

// The text has been checked to fit; the rest of the field is cleared.
template <size_t N>
void set_text(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  const size_t length = std::strlen(text);
  // Copies at most N-1 bytes, so the field always keeps a terminator.
  std::memcpy(field, text, length < N ? length : N - 1);
}

// ---- AT+WSET -------------------------------------------------------------------

struct WsetArgs {
  uint8_t mode;
  const char* ssid;
  bool has_bssid;
  uint8_t bssid[6];
  uint8_t channel;
};

bool parse_wset(char* args, WsetArgs* out) {
  char* cursor = args;
  const char* mode = next_token(&cursor);
  const char* ssid = next_token(&cursor);
  const char* bssid = next_token(&cursor);
  const char* channel = next_token(&cursor);

  uint32_t value = 0;
  // The mode is optional and defaults to station. The SSID is required and must be at most
  // WIFI_SSID_MAX characters.
  out->mode = WIFI_MODE_STATION;
  if (token_present(mode)) {
    if (parse_decimal(mode, &value) != 0 || value > WIFI_MODE_ACCESS_POINT) return false;
    out->mode = static_cast<uint8_t>(value);
  }
  if (!token_present(ssid) || std::strlen(ssid) > WIFI_SSID_MAX) return false;
  out->ssid = ssid;
  // Cleared so that an absent BSSID is stored and compared as six zero bytes.
  std::memset(out->bssid, 0, sizeof(out->bssid));
  out->has_bssid = token_present(bssid);
  if (out->has_bssid && parse_mac(bssid, out->bssid) != 0) return false;
  // The default channel depends on the parsed mode, so the mode must be read before this line.
  out->channel = out->mode == WIFI_MODE_ACCESS_POINT ? AP_DEFAULT_CHANNEL : 0;
  if (token_present(channel)) {
    if (parse_decimal(channel, &value) != 0 || value < 1 || value > WIFI_CHANNEL_MAX) return false;
    out->channel = static_cast<uint8_t>(value);
  }
  return true;
}

StatusCode query_wset() {
  const uint8_t mode = g_profile.wifi_mode;
  // A working-profile mode outside 0..1 fails the query and prints nothing.
  if (mode > WIFI_MODE_ACCESS_POINT) return ST_INVALID_INPUT;
  WifiStoredAp ap = {};
  WifiSoftApSettings soft = {};
  dct_read_section(DCT_WIFI_CONFIG_SECTION, offsetof(WifiConfigSection, stored_ap), &ap,
                   sizeof(ap));
  dct_read_section(DCT_WIFI_CONFIG_SECTION, offsetof(WifiConfigSection, soft_ap), &soft,
                   sizeof(soft));
  const bool station = mode == WIFI_MODE_STATION;
  const uint8_t* ssid = station ? ap.ssid : soft.ssid;
  const int length = wifi_ssid_length(station ? ap.ssid_len : soft.ssid_len);
  // The BSSID always comes from the stored station entry, even when the mode is access point.
  const uint8_t* b = ap.bssid;
  QVConsole_Print("%d,%.*s,%02x:%02x:%02x:%02x:%02x:%02x,%d\r\n", mode, length,
                  reinterpret_cast<const char*>(ssid), b[0], b[1], b[2], b[3], b[4], b[5],
                  station ? ap.channel : soft.channel);
  return ST_OK;
}

// False when the settings equal the stored ones and nothing is written;
// otherwise the section's entry and the working profile take them.
bool station_settings_change(WifiConfigSection& section, uint8_t stored_mode, const WsetArgs& a) {
  // Only the first stored access-point entry is compared and written.
  WifiStoredAp& ap = section.stored_ap[0];
  // This counts as unchanged only when the SSID, channel and BSSID match and the stored mode is
  // already station. Switching modes with the same settings still writes, so the stored profile
  // takes the new mode.
  if (same_ssid(ap.ssid_len, ap.ssid, a.ssid) && ap.channel == a.channel &&
      std::memcmp(ap.bssid, a.bssid, sizeof(a.bssid)) == 0 && stored_mode == WIFI_MODE_STATION) {
    return false;
  }
  set_ssid(ap.ssid_len, ap.ssid, a.ssid);
  std::memcpy(ap.bssid, a.bssid, sizeof(ap.bssid));
  ap.channel = a.channel;

  // In the working profile the BSSID is kept as text, empty when the command gave none.
  set_text(g_profile.sta_ssid, a.ssid);
  char bssid_text[18] = "";
  if (a.has_bssid) mac_bytes_to_text(bssid_text, a.bssid);
  set_text(g_profile.sta_bssid, bssid_text);
  g_profile.sta_channel = a.channel;
  return true;
}

bool access_point_settings_change(WifiConfigSection& section, uint8_t stored_mode,
                                  const WsetArgs& a) {
  WifiSoftApSettings& soft = section.soft_ap;
  // The soft AP has no BSSID, so only the SSID, the channel and the stored mode decide.
  if (same_ssid(soft.ssid_len, soft.ssid, a.ssid) && soft.channel == a.channel &&
      stored_mode == WIFI_MODE_ACCESS_POINT) {
    return false;
  }
  set_ssid(soft.ssid_len, soft.ssid, a.ssid);
  soft.channel = a.channel;

  set_text(g_profile.ap_ssid, a.ssid);
  g_profile.ap_channel = a.channel;
  return true;
}

// ---- AT+WSEC -------------------------------------------------------------------

StatusCode query_wsec() {
  const uint8_t mode = g_profile.wifi_mode;
  if (mode > WIFI_MODE_ACCESS_POINT) return ST_INVALID_INPUT;
  // The offset of just the security field, so the read never touches the key.
  const uint32_t offset =
      mode == WIFI_MODE_STATION
          ? offsetof(WifiConfigSection, stored_ap) + offsetof(WifiStoredAp, security)
          : offsetof(WifiConfigSection, soft_ap) + offsetof(WifiSoftApSettings, security);
  uint32_t security = 0;
  dct_read_section(DCT_WIFI_CONFIG_SECTION, offset, &security, sizeof(security));
  // The key is never printed.
  QVConsole_Print("%d,%s,", mode, security_name_from_value(security));
  const bool keyed = wifi_security_is_wpa_family(security) || security == WIFI_SECURITY_WEP;
  // For WEP and the WPA family the key field is left empty; every other type prints 0. For
  // example, "1,OPEN,0".
  QVConsole_Print(keyed ? "\r\n" : "0\r\n");
  return ST_OK;
}

// The stored access point's or the soft AP's security; the key is compared
// byte for byte (a raw key may hold zero bytes).
template <typename Entry>
bool entry_has_security(const Entry& entry, uint32_t security, const WifiStoredKey& key) {
  // Compares only key.length bytes. A raw PSK of 32 bytes may contain zeros, so a string compare
  // would stop early.
  return entry.security == security && entry.key_len == key.length &&
         std::memcmp(entry.key, key.bytes, key.length) == 0;
}

template <typename Entry>
void set_entry_security(Entry& entry, uint32_t security, const WifiStoredKey& key) {
  entry.security = security;
  entry.key_len = key.length;
  // Copies the whole key field. WifiStoredKey is zero beyond its length, so the stored tail is
  // cleared.
  std::memcpy(entry.key, key.bytes, sizeof(entry.key));
}

bool station_security_change(WifiConfigSection& section, uint8_t stored_mode, uint32_t security,
                             const WifiStoredKey& key) {
  WifiStoredAp& ap = section.stored_ap[0];
  // As with the settings, a mode switch rewrites even an equal key, so the stored mode gets
  // updated.
  if (entry_has_security(ap, security, key) && stored_mode == WIFI_MODE_STATION) return false;
  set_entry_security(ap, security, key);
  g_profile.sta_security = security;
  std::memcpy(g_profile.sta_key, key.bytes, sizeof(g_profile.sta_key));
  g_profile.sta_key_len = key.length;
  return true;
}

bool access_point_security_change(WifiConfigSection& section, uint8_t stored_mode,
                                  uint32_t security, const WifiStoredKey& key) {
  WifiSoftApSettings& soft = section.soft_ap;
  if (entry_has_security(soft, security, key) && stored_mode == WIFI_MODE_ACCESS_POINT) return false;
  set_entry_security(soft, security, key);
  g_profile.ap_security = security;
  std::memcpy(g_profile.ap_key, key.bytes, sizeof(g_profile.ap_key));
  g_profile.ap_key_len = key.length;
  return true;
}

// ---- Storing a change ---------------------------------------------------------

// One change of AT+WSET (settings) or AT+WSEC (no settings: security, key).
struct SettingsChange {
  // Exactly one of settings and key is set; a null settings pointer selects the security path.
  // change_wifi_section fills changed, and store_change reads it.
  uint8_t mode;
  const WsetArgs* settings;
  uint32_t security;
  const WifiStoredKey* key;
  bool changed;
};

bool change_wifi_section(void* contents, void* context) {
  auto& section = *static_cast<WifiConfigSection*>(contents);
  auto& c = *static_cast<SettingsChange*>(context);
  // Read before change_stored_profile runs, so the comparison sees the stored mode from before
  // this command.
  const uint8_t stored_mode = stored_wifi_mode();
  const bool station = c.mode == WIFI_MODE_STATION;
  if (c.settings != nullptr) {
    c.changed = station ? station_settings_change(section, stored_mode, *c.settings)
                        : access_point_settings_change(section, stored_mode, *c.settings);
  } else {
    c.changed = station ? station_security_change(section, stored_mode, c.security, *c.key)
                        : access_point_security_change(section, stored_mode, c.security, *c.key);
  }
  // False when the entry already matches, with the section left untouched.
  return c.changed;
}

// The mode and the fields just changed go from the working profile into
// the stored one; other unsaved changes stay unsaved.
bool change_stored_profile(void* contents, void* context) {
  auto& stored = *static_cast<DeviceProfile*>(contents);
  const auto& c = *static_cast<const SettingsChange*>(context);
  const DeviceProfile& p = g_profile;
  // Written in every branch, so the stored mode always follows the command.
  stored.wifi_mode = c.mode;
  const bool station = c.mode == WIFI_MODE_STATION;
  // Exactly one group of fields is copied: the station or access-point settings, or the station or
  // access-point security.
  if (c.settings != nullptr && station) {
    std::memcpy(stored.sta_ssid, p.sta_ssid, sizeof(p.sta_ssid));
    std::memcpy(stored.sta_bssid, p.sta_bssid, sizeof(p.sta_bssid));
    stored.sta_channel = p.sta_channel;
  } else if (c.settings != nullptr) {
    std::memcpy(stored.ap_ssid, p.ap_ssid, sizeof(p.ap_ssid));
    stored.ap_channel = p.ap_channel;
  } else if (station) {
    stored.sta_security = p.sta_security;
    std::memcpy(stored.sta_key, p.sta_key, sizeof(p.sta_key));
    stored.sta_key_len = p.sta_key_len;
  } else {
    stored.ap_security = p.ap_security;
    std::memcpy(stored.ap_key, p.ap_key, sizeof(p.ap_key));
    stored.ap_key_len = p.ap_key_len;
  }
  return true;
}

// The Wi-Fi section first, then the stored profile. A failed write is only
// logged: the working profile keeps the new values either way.
void store_change(SettingsChange& change) {
  const int32_t wifi_result =
      section_store_edit(DCT_WIFI_CONFIG_SECTION, change_wifi_section, &change, SECTION_UART_ON);
  // Runs even when nothing changed, so the working mode always follows the command.
  QVProfile_SetWifiMode(change.mode);
  // With no change there is no application-section write and no log.
  if (!change.changed) return;
  // A failed Wi-Fi section write does not stop the stored profile from being written.
  if (wifi_result == SECTION_STORE_WRITE_FAILED) {
    QVConsole_Log("wiced_dct_write_wifi_config_section error ");
  }
  if (section_store_edit(DCT_APP_SECTION, change_stored_profile, &change, SECTION_UART_ON) ==
      SECTION_STORE_WRITE_FAILED) {
    QVConsole_Log("wiced_dct_write_app_section error ");
  }
}

}  // namespace

QV_HANDLER(WSET) {
  (void)name;
  (void)name_len;
  if (is_query(args)) return query_wset();
  WsetArgs a = {};
  // A parse failure returns before anything is changed. After a successful parse the reply is
  // ST_OK even if a write fails.
  if (!parse_wset(args, &a)) return ST_INVALID_INPUT;

  SettingsChange change = {a.mode, &a, 0, nullptr, false};
  store_change(change);
  return ST_OK;
}

StatusCode wifi_apply_security(uint8_t mode, uint32_t security, const char* key_text) {
  if (mode > WIFI_MODE_ACCESS_POINT) return ST_INVALID_INPUT;
  // WEP is refused for the access point only. The key is converted before anything is stored, so a
  // bad key changes nothing; for example, a 7-character WPA passphrase gives ST_INVALID_INPUT.
  if (mode == WIFI_MODE_ACCESS_POINT && security == WIFI_SECURITY_WEP) return ST_INVALID_INPUT;
  WifiStoredKey key;
  if (!wifi_key_storage_form(security, key_text, &key)) return ST_INVALID_INPUT;

  SettingsChange change = {mode, nullptr, security, &key, false};
  store_change(change);
  return ST_OK;
}

QV_HANDLER(WSEC) {
  (void)name;
  (void)name_len;
  if (is_query(args)) return query_wsec();
  char* cursor = args;
  const char* mode_text = next_token(&cursor);
  char* type_text = next_token(&cursor);
  const char* key_text = next_token(&cursor);

  uint32_t mode = 0;
  // Unlike AT+WSET, the mode field is required here.
  if (!token_present(mode_text) || parse_decimal(mode_text, &mode) != 0 || mode > WIFI_MODE_ACCESS_POINT) {
    return ST_INVALID_INPUT;
  }
  uint32_t security = WIFI_SECURITY_UNKNOWN;  // no type: found by a scan at the join
  if (token_present(type_text)) {
    // Uppercased in place, which is why type_text is non-const, so "wpa2aes" matches "WPA2AES".
    str_upper(type_text);
    security = security_value_from_name(type_text);
    if (security == WIFI_SECURITY_UNKNOWN) return ST_INVALID_INPUT;
  }
  // An absent key goes as nullptr. For OPEN this stores length 0; for any other type, including an
  // absent type, it is refused.
  return wifi_apply_security(static_cast<uint8_t>(mode), security,
                             token_present(key_text) ? key_text : nullptr);
}
