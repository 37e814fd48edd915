// AT+WSCAN: scans and prints one row per access point while the scan runs.
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"
#include "wifi/scan_ring.h"
#include "wifi/wifi_security.h"

namespace {

// These are the inclusive bounds of the fourth field, the dwell time. The default applies only
// when that field is absent.
constexpr uint32_t DWELL_MIN_MS = 50;
constexpr uint32_t DWELL_MAX_MS = 1000;
constexpr uint16_t DWELL_DEFAULT_MS = 70;

// The channel and BSSID filters go into the scan parameters and are also checked again per result
// by wanted, so a result that does not match is never printed.
struct ScanFilter {
  const char* ssid;  // nullptr: any
  bool has_bssid;
  uint8_t bssid[6];
  uint8_t channel;  // 0: any
  uint16_t dwell_ms;
};

// The first field arrives as "=<SSID>" (the table name has no "="). Nothing,
// "=", "=?..." and a single stray character mean no SSID filter; any other
// text must start with "=". Taking the "=" off before splitting lets a
// quoted SSID hold commas.
bool parse_ssid_field(char* args, char** cursor, const char** ssid) {
  *ssid = nullptr;
  *cursor = args;
  // With empty arguments the cursor stays at the empty text, so every later field reads as absent.
  if (*args == '\0') return true;
  if (*args != '=') {
    // The stray token is consumed, so the cursor now sits at the BSSID field. Text of two or more
    // characters without "=" makes the whole command invalid.
    const char* stray = next_token(cursor);
    return stray == nullptr || std::strlen(stray) <= 1;
  }
  // This is tested on the raw character before tokenising, so "=?" followed by anything still
  // clears the filter, and the field is still consumed.
  const bool no_filter = args[1] == '?';
  *cursor = args + 1;
  const char* token = next_token(cursor);
  if (no_filter || !token_present(token)) return true;
  // An SSID longer than the SDK limit rejects the command instead of being cut short.
  if (std::strlen(token) > WIFI_SSID_MAX) return false;
  *ssid = token;
  return true;
}

// Both bounds are inclusive. For the dwell, 50 and 1000 pass and 49 fails.
bool parse_number(const char* token, uint32_t min, uint32_t max, uint32_t* out) {
  return parse_decimal(token, out) == 0 && *out >= min && *out <= max;
}

bool parse_filter(char* args, ScanFilter* f) {
  char* cursor = nullptr;
  if (!parse_ssid_field(args, &cursor, &f->ssid)) return false;
  const char* bssid = next_token(&cursor);
  const char* channel = next_token(&cursor);
  const char* dwell = next_token(&cursor);

  f->has_bssid = token_present(bssid);
  // A present BSSID that does not parse as a MAC address fails the whole command.
  if (f->has_bssid && parse_mac(bssid, f->bssid) != 0) return false;
  uint32_t value = 0;
  // The channel is 0 (any) unless a field in 1..WIFI_CHANNEL_MAX is given.
  f->channel = 0;
  if (token_present(channel)) {
    if (!parse_number(channel, 1, WIFI_CHANNEL_MAX, &value)) return false;
    f->channel = static_cast<uint8_t>(value);
  }
  f->dwell_ms = DWELL_DEFAULT_MS;
  if (token_present(dwell)) {
    if (!parse_number(dwell, DWELL_MIN_MS, DWELL_MAX_MS, &value)) return false;
    f->dwell_ms = static_cast<uint16_t>(value);
  }
  return true;
}

const char* network_type_text(uint8_t type) {
  if (type == 0) return "Infra";
  if (type == 1) return "Adhoc";
  return "Unknown";
}

const char* security_text(uint32_t security) {
  switch (security) {
    case WIFI_SECURITY_OPEN: return "Open";
    case WIFI_SECURITY_WEP: return "WEP";
    case WIFI_SECURITY_WPA_TKIP: return "WPA";
    case WIFI_SECURITY_WPA2_AES: return "WPA2";
    case WIFI_SECURITY_WPA2_MIXED: return "WPA2-Mixed";
    default: return "Unknown";
  }
}

void print_row(uint32_t number, const WifiScanResult& r) {
  QVConsole_Print("%03d/", static_cast<int>(number));
  const uint8_t length = wifi_ssid_length(r.ssid_len);
  for (uint8_t i = 0; i < length; ++i) QVConsole_Print("%c", r.ssid[i]);
  const uint8_t* b = r.bssid;
  QVConsole_Print("/%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  QVConsole_Print("/%d", r.rssi);
  // Mbit/s with one decimal, in integers: the MCU's printf has no "%f".
  const uint32_t tenths = r.max_data_rate / 100 + (r.max_data_rate % 100 >= 50 ? 1 : 0);
  QVConsole_Print("/%lu.%lu", static_cast<unsigned long>(tenths / 10), static_cast<unsigned long>(tenths % 10));
  QVConsole_Print("/%s", network_type_text(r.bss_type));
  QVConsole_Print("/%s", security_text(r.security));
  // Band 0 prints "5"; every other value prints "2.4".
  QVConsole_Print("/%s", r.band == 0 ? "5" : "2.4");
  QVConsole_Print("/%d\r\n", r.channel);
}

bool wanted(const ScanFilter& f, const WifiScanResult& r) {
  if (f.channel != 0 && f.channel != r.channel) return false;
  return !f.has_bssid || std::memcmp(f.bssid, r.bssid, 6) == 0;
}

}  // namespace

QV_HANDLER(WSCAN) {
  (void)name;
  (void)name_len;
  ScanFilter filter = {};
  if (!parse_filter(args, &filter)) return ST_INVALID_INPUT;

  // After a successful create, each return path destroys the ring.
  ScanRing* ring = scan_ring_create();
  if (ring == nullptr) return ST_ERROR;
  WifiScanParams params = scan_ring_params(filter.dwell_ms);
  if (filter.ssid != nullptr) {
    // The parameters point into filter, which stays alive until the ring is destroyed below.
    params.ssid = reinterpret_cast<const uint8_t*>(filter.ssid);
    params.ssid_len = static_cast<uint8_t>(std::strlen(filter.ssid));
  }
  if (filter.has_bssid) params.bssid = filter.bssid;
  if (filter.channel != 0) {
    params.channels = &filter.channel;
    params.channel_count = 1;
  }
  if (scan_ring_start(ring, params) != WIFI_SUCCESS) {
    QVConsole_Log("Error starting scan\r\n");
    scan_ring_destroy(ring);
    return ST_ERROR;
  }

  QVConsole_Print(
      "Index/SSID/BSSID/RSSI(-dBm)/MaxDataRate(Mbps)/Security/RadioBand(GHz)/Channel\r\n");
  WifiScanResult result;
  uint32_t rows = 0;
  // Rows are numbered from 1 and counted only when printed, so the indices stay contiguous after
  // filtering.
  while (scan_ring_next(ring, &result)) {
    if (wanted(filter, result)) print_row(++rows, result);
  }
  scan_ring_destroy(ring);
  return ST_OK;
}
