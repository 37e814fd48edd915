// Loading the radio world from TOML. Every key is checked: an unknown key or
// a bad value stops the load with the file, the line and the reason.
#include "platform/host/radio/world.h"

#include <strings.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <toml++/toml.h>

#include "platform/host/board/board_registers.h"
#include "platform/host/radio/world_events.h"
#include "platform/host/radio/world_link_toml.h"
#include "platform/host/radio/world_text.h"
#include "platform/wifi.h"

namespace {

// Pairs a security name as written in the world file with its driver value; SECURITY_NAMES is
// searched by name when loading and by value when printing.
struct SecurityName {
  const char* name;
  uint32_t value;
};

// The order matters only for world_security_name, which returns the first entry whose value
// matches.
constexpr SecurityName SECURITY_NAMES[] = {
    {"OPEN", WIFI_SECURITY_OPEN},         {"WEP", WIFI_SECURITY_WEP},
    {"WPA", WIFI_SECURITY_WPA_TKIP},      {"WPAAES", WIFI_SECURITY_WPA_AES},
    {"WPA2", WIFI_SECURITY_WPA2_MIXED},   {"WPA2AES", WIFI_SECURITY_WPA2_AES},
    {"WPA2TKIP", WIFI_SECURITY_WPA2_TKIP},
};
// Mappings of module addresses onto the host use 127.128.0.0 and above.
constexpr uint32_t LOOPBACK_MAPPING_FIRST = 0x7F800000u;

// A failed check: the line of the node at fault and the reason.
struct LoadError {
  // Line of the TOML node at fault, as toml++ reports it in its source region; world_load_text
  // prints it after the file name.
  int64_t line = 0;
  std::string reason;
};

// Walks a parsed TOML root and writes each section into the given WorldRegisters, stopping at the
// first failed check. load() is the one entry point, and error() holds the line and reason once
// load() has returned false.
class Loader {
 public:
  explicit Loader(WorldRegisters& world) : world_(world) {}
  bool load(const toml::table& root);
  const LoadError& error() const { return error_; }

 private:
  // Both record the failure in error_ and return false, so a check can end its method with return
  // fail(...). Loading stops at the first failure, so only that one is kept.
  bool fail(const toml::node& node, std::string reason);
  bool fail_line(int64_t line, std::string reason);
  // Fails on the first key of the table not named in allowed. It reports the key's own line, with
  // where naming the section.
  bool only_keys(const toml::table& table, std::initializer_list<std::string_view> allowed,
                 const char* where);
  bool load_radio(const toml::table& table);
  bool load_ap(const toml::table& table, uint32_t index);
  bool load_ap_identity(const toml::table& table, WorldAp& ap);
  bool load_ap_security(const toml::table& table, WorldAp& ap);
  bool load_ap_signal(const toml::table& table, WorldAp& ap);
  bool load_wps(const toml::table& table, WorldAp& ap);
  bool load_network(const toml::table& table, WorldAp& ap);
  bool load_link(const toml::node& node, const char* where, WorldLink& link);
  bool load_softap(const toml::table& table);
  bool load_events(const toml::table& root);
  void default_network(WorldAp& ap, uint32_t index);

  // Reads an optional integer key within [min, max]. An absent key succeeds and leaves *out as it
  // was, which is how callers keep their defaults.
  bool get_uint(const toml::table& table, const char* key, int64_t min, int64_t max, uint32_t* out);
  bool get_ssid(const toml::node& node, uint8_t* ssid, uint8_t* length);
  bool get_address(const toml::node& node, uint32_t* out);
  bool get_security(const toml::node& node, uint32_t* out);

  // Loading writes into this world in place, so a load that stops part-way leaves the fields set
  // before the failure.
  WorldRegisters& world_;
  LoadError error_;
  // Canonical BSSID texts seen so far across the access points of this load, used to refuse
  // duplicates.
  std::set<std::string> bssids_;
};

int64_t line_of(const toml::node& node) { return node.source().begin.line; }

bool Loader::fail(const toml::node& node, std::string reason) { return fail_line(line_of(node), std::move(reason)); }

bool Loader::fail_line(int64_t line, std::string reason) {
  error_.line = line;
  error_.reason = std::move(reason);
  return false;
}

bool Loader::only_keys(const toml::table& table, std::initializer_list<std::string_view> allowed,
                       const char* where) {
  for (const auto& [key, node] : table) {
    bool known = false;
    for (std::string_view name : allowed) known = known || key.str() == name;
    if (!known) return fail_line(key.source().begin.line, "unknown key '" + std::string(key.str()) + "' in " + where);
  }
  return true;
}

bool Loader::get_uint(const toml::table& table, const char* key, int64_t min, int64_t max, uint32_t* out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  // value_exact<int64_t> takes only TOML integers, so 5.0 or "5" is refused. The range check runs
  // on the 64-bit value before it is narrowed, so a negative or too-large value cannot wrap.
  std::optional<int64_t> value = node->value_exact<int64_t>();
  if (!value) return fail(*node, std::string(key) + " must be an integer");
  if (*value < min || *value > max) {
    return fail(*node, std::string(key) + " must be " + std::to_string(min) + " to " + std::to_string(max));
  }
  *out = static_cast<uint32_t>(*value);
  return true;
}

bool Loader::get_ssid(const toml::node& node, uint8_t* ssid, uint8_t* length) {
  std::optional<std::string> text = node.value_exact<std::string>();
  if (!text) return fail(node, "ssid must be a string");
  // The length is counted in bytes of the parsed string, 1 to 32. The bytes are copied without a
  // terminator, and the length is kept beside them.
  if (text->empty() || text->size() > 32) return fail(node, "ssid must have 1 to 32 bytes");
  memcpy(ssid, text->data(), text->size());
  *length = static_cast<uint8_t>(text->size());
  return true;
}

bool parse_address(const std::string& text, uint32_t* out) {
  unsigned part[4];
  char tail = 0;
  if (sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &part[0], &part[1], &part[2], &part[3], &tail) != 4) return false;
  for (unsigned p : part) {
    if (p > 255) return false;
  }
  // sscanf would accept leading spaces or a sign before a number; this pass allows only digits and
  // dots.
  for (char c : text) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  *out = (part[0] << 24) | (part[1] << 16) | (part[2] << 8) | part[3];
  return true;
}

bool Loader::get_address(const toml::node& node, uint32_t* out) {
  std::optional<std::string> text = node.value_exact<std::string>();
  if (!text || !parse_address(*text, out)) return fail(node, "expected a dotted IPv4 address");
  return true;
}

bool Loader::get_security(const toml::node& node, uint32_t* out) {
  std::optional<std::string> text = node.value_exact<std::string>();
  if (!text || !world_security_from_name(*text, out)) {
    return fail(node, "security must be OPEN, WEP, WPA, WPAAES, WPA2, WPA2AES or WPA2TKIP");
  }
  return true;
}

// Parses a colon-separated six-byte MAC address with two hex digits per byte. The fixed length of
// 17 rules out single-digit bytes and any tail.
bool parse_bssid(const std::string& text, uint8_t bssid[6]) {
  unsigned value[6];
  char tail = 0;
  if (text.size() != 17 || sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &value[0], &value[1], &value[2],
                                  &value[3], &value[4], &value[5], &tail) != 6) {
    return false;
  }
  bool all_zero = true;
  for (int i = 0; i < 6; ++i) {
    bssid[i] = static_cast<uint8_t>(value[i]);
    all_zero = all_zero && bssid[i] == 0;
  }
  // An address of all zero bytes is refused, as is one with the low bit of the first byte set (a
  // group address), so only unicast addresses pass.
  return !all_zero && (bssid[0] & 0x01) == 0;
}

// 5 GHz channel numbers accepted: 36 to 64 and 100 to 144 in steps of 4, then 149, 153, 157, 161
// and 165. For example, 40 passes while 38 and 150 fail.
bool valid_5ghz_channel(uint32_t channel) {
  if (channel >= 36 && channel <= 64) return channel % 4 == 0;
  if (channel >= 100 && channel <= 144) return channel % 4 == 0;
  if (channel >= 149 && channel <= 165) return channel % 4 == 1;
  return false;
}

// Empty text counts as hex; callers check the length first.
bool is_hex(const std::string& text) {
  for (char c : text) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Printable ASCII only, from space (0x20) through tilde (0x7E).
bool printable(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// A WPA passphrase (8 to 63 printable characters) or a raw PSK (64 hex digits).
bool valid_passphrase(const std::string& text) {
  // Exactly 64 characters must all be hex. Any other length is read as a passphrase and needs 8 to
  // 63 printable characters, so 64 non-hex characters are refused.
  if (text.size() == 64) return is_hex(text);
  return text.size() >= 8 && text.size() <= 63 && printable(text);
}

// A WEP key: 5 or 13 characters, or 10 or 26 hex digits; out gets the key bytes.
bool parse_wep_key(const std::string& text, uint8_t* key, uint8_t* length) {
  // Five or 13 characters are taken as the key bytes themselves.
  if (text.size() == 5 || text.size() == 13) {
    memcpy(key, text.data(), text.size());
    *length = static_cast<uint8_t>(text.size());
    return true;
  }
  if ((text.size() != 10 && text.size() != 26) || !is_hex(text)) return false;
  // Hex text becomes one byte per pair of digits: "0A1B2C3D4E" gives 0x0A, 0x1B, 0x2C, 0x3D, 0x4E
  // and length 5.
  for (size_t i = 0; i < text.size(); i += 2) {
    key[i / 2] = static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16));
  }
  *length = static_cast<uint8_t>(text.size() / 2);
  return true;
}

// The sections are read in order: [radio], then the soft AP's link, then the [[ap]] list, then the
// events. The events come last, so world_events_load is handed the world with its final ap_count.
bool Loader::load(const toml::table& root) {
  if (!only_keys(root, {"radio", "ap", "softap", "event"}, "the world")) return false;
  if (const toml::node* radio = root.get("radio")) {
    if (!radio->is_table()) return fail(*radio, "radio must be a table");
    if (!load_radio(*radio->as_table())) return false;
  }
  // The soft AP's link is reset to default settings before [softap] is read, so a world without
  // that section still gets the defaults.
  link_store(world_.softap_link, LinkSettings{});
  if (const toml::node* softap = root.get("softap")) {
    if (!softap->is_table()) return fail(*softap, "softap must be a table");
    if (!load_softap(*softap->as_table())) return false;
  }
  // ap_count rises only after each access point loads, so at any failure it counts just the
  // entries fully loaded.
  world_.ap_count = 0;
  const toml::node* aps = root.get("ap");
  if (aps == nullptr) return load_events(root);
  if (!aps->is_array_of_tables()) return fail(*aps, "ap must be an array of tables ([[ap]])");
  const toml::array& list = *aps->as_array();
  // Too many entries fail at the first one beyond WORLD_AP_MAX, giving the line of that table.
  if (list.size() > WORLD_AP_MAX) {
    return fail(list[WORLD_AP_MAX], "more than " + std::to_string(WORLD_AP_MAX) + " access points");
  }
  for (size_t i = 0; i < list.size(); ++i) {
    // is_array_of_tables has been checked, so each element is a table.
    if (!load_ap(*list[i].as_table(), static_cast<uint32_t>(i))) return false;
    world_.ap_count = static_cast<uint32_t>(i + 1);
  }
  return load_events(root);
}

bool Loader::load_events(const toml::table& root) {
  world_.event_count = 0;
  const toml::node* events = root.get("event");
  if (events == nullptr) return true;
  // world_events_load reports its own line and reason, which are passed on unchanged.
  int64_t line = 0;
  std::string reason;
  if (!world_events_load(*events, world_, &line, &reason)) return fail_line(line, reason);
  return true;
}

bool Loader::load_radio(const toml::table& table) {
  if (!only_keys(table,
                 {"timing", "join_ms", "dhcp_ms", "rejoin_interval_ms", "scan_channel_ms", "wps_walk_time_ms"},
                 "[radio]")) {
    return false;
  }
  WorldRadio& radio = world_.radio;
  // A preset first; the keys given beside it change single values.
  if (const toml::node* timing = table.get("timing")) {
    std::optional<std::string> name = timing->value_exact<std::string>();
    if (!name || (*name != "fast" && *name != "field")) return fail(*timing, "timing must be \"fast\" or \"field\"");
    // "fast" resets to WorldRadio's defaults and "field" to WORLD_RADIO_FIELD. The preset replaces
    // the whole struct, then get_uint overwrites only the keys present.
    radio = *name == "field" ? WORLD_RADIO_FIELD : WorldRadio{};
  }
  // The chain stops at the first bad key. rejoin_interval_ms has a floor of 10 and
  // wps_walk_time_ms a floor of 100; the others may be 0.
  return get_uint(table, "join_ms", 0, 60000, &radio.join_ms) &&
         get_uint(table, "dhcp_ms", 0, 60000, &radio.dhcp_ms) &&
         get_uint(table, "rejoin_interval_ms", 10, 600000, &radio.rejoin_interval_ms) &&
         get_uint(table, "scan_channel_ms", 0, 1000, &radio.scan_channel_ms) &&
         get_uint(table, "wps_walk_time_ms", 100, 600000, &radio.wps_walk_time_ms);
}

// Identity, security and signal come first, because load_wps reads the security, BSS type, SSID
// and passphrase they set; default_network takes the index.
bool Loader::load_ap(const toml::table& table, uint32_t index) {
  if (!only_keys(table,
                 {"ssid", "bssid", "channel", "band", "security", "passphrase", "key", "rssi", "max_data_rate",
                  "type", "in_range", "wps", "network", "link"},
                 "[[ap]]")) {
    return false;
  }
  WorldAp& ap = world_.aps[index];
  if (!load_ap_identity(table, ap) || !load_ap_security(table, ap) || !load_ap_signal(table, ap)) return false;
  // The default network is set before [ap.network], so that table changes only the keys it names,
  // and load_network checks the mix.
  default_network(ap, index);
  if (const toml::node* network = table.get("network")) {
    if (!network->is_table()) return fail(*network, "network must be a table");
    if (!load_network(*network->as_table(), ap)) return false;
  }
  // WPS, its window and the link are reset for each access point, so nothing from an earlier load
  // of these registers stays.
  ap.wps = WorldWpsRegistrar{};
  if (const toml::node* wps = table.get("wps")) {
    if (!wps->is_table()) return fail(*wps, "wps must be a table");
    if (!load_wps(*wps->as_table(), ap)) return false;
  }
  ap.wps_window = WPS_WINDOW_CLOSED;
  ap.wps_window_until_ms = 0;
  link_store(ap.link, LinkSettings{});
  // load_link's result is the access point's result.
  if (const toml::node* link = table.get("link")) return load_link(*link, "link", ap.link);
  return true;
}

// The error line starts at the link node's own line; link_load_table may move it to the node at
// fault. Settings are stored only after a successful parse.
bool Loader::load_link(const toml::node& node, const char* where, WorldLink& link) {
  if (!node.is_table()) return fail(node, std::string(where) + " must be a table");
  LinkSettings settings;
  int64_t line = line_of(node);
  std::string reason;
  if (!link_load_table(*node.as_table(), settings, &line, &reason)) return fail_line(line, reason);
  link_store(link, settings);
  return true;
}

bool Loader::load_softap(const toml::table& table) {
  if (!only_keys(table, {"link"}, "[softap]")) return false;
  if (const toml::node* link = table.get("link")) return load_link(*link, "softap.link", world_.softap_link);
  return true;
}

// The ssid, bssid and channel are required and checked first; band and type are optional and
// checked after.
bool Loader::load_ap_identity(const toml::table& table, WorldAp& ap) {
  const toml::node* ssid = table.get("ssid");
  if (ssid == nullptr) return fail(table, "access point without ssid");
  if (!get_ssid(*ssid, ap.ssid, &ap.ssid_len)) return false;
  const toml::node* bssid = table.get("bssid");
  if (bssid == nullptr) return fail(table, "access point without bssid");
  std::optional<std::string> bssid_text = bssid->value_exact<std::string>();
  if (!bssid_text || !parse_bssid(*bssid_text, ap.bssid)) {
    return fail(*bssid, "bssid must be a unicast address XX:XX:XX:XX:XX:XX");
  }
  // The set holds the uppercase text that world_bssid_text makes, so "aa:bb:cc:00:11:22" and
  // "AA:BB:CC:00:11:22" count as one.
  if (!bssids_.insert(world_bssid_text(ap.bssid)).second) {
    return fail(*bssid, "duplicate bssid " + world_bssid_text(ap.bssid));
  }
  const toml::node* channel = table.get("channel");
  // get_uint accepts an absent key, so the channel's presence is checked here first.
  if (channel == nullptr) return fail(table, "access point without channel");
  uint32_t number = 0;
  if (!get_uint(table, "channel", 1, 165, &number)) return false;
  ap.channel = static_cast<uint8_t>(number);
  // Channels 1 to 14 are 2.4 GHz. Above 14 the number must be a valid 5 GHz channel, so 36 gives 5
  // GHz and 20 fails.
  bool five = valid_5ghz_channel(number);
  if (number > 14 && !five) return fail(*channel, "channel " + std::to_string(number) + " is no Wi-Fi channel");
  ap.band = five ? WORLD_BAND_5GHZ : WORLD_BAND_2_4GHZ;
  // band only confirms what the channel already decides: band "5" with channel 6 fails.
  if (const toml::node* band = table.get("band")) {
    std::optional<std::string> text = band->value_exact<std::string>();
    if (!text || (*text != "2.4" && *text != "5")) return fail(*band, "band must be \"2.4\" or \"5\"");
    if ((*text == "5") != five) return fail(*band, "band " + *text + " does not carry channel " + std::to_string(number));
  }
  // Without a type key the BSS is infrastructure.
  ap.bss_type = WORLD_BSS_INFRASTRUCTURE;
  if (const toml::node* type = table.get("type")) {
    std::optional<std::string> text = type->value_exact<std::string>();
    if (!text || (*text != "infrastructure" && *text != "adhoc")) {
      return fail(*type, "type must be \"infrastructure\" or \"adhoc\"");
    }
    ap.bss_type = *text == "adhoc" ? WORLD_BSS_ADHOC : WORLD_BSS_INFRASTRUCTURE;
  }
  return true;
}

// The credential rules follow the security. A value of 0 allows neither passphrase nor key, WEP
// needs a key, and every other value needs a passphrase and refuses a key.
bool Loader::load_ap_security(const toml::table& table, WorldAp& ap) {
  const toml::node* security = table.get("security");
  if (security == nullptr) return fail(table, "access point without security");
  if (!get_security(*security, &ap.security)) return false;
  const toml::node* passphrase = table.get("passphrase");
  const toml::node* key = table.get("key");
  // Lengths are reset first, so an access point without credentials ends with none.
  ap.passphrase_len = 0;
  ap.wep_key_len = 0;
  if (ap.security == 0) {
    if (passphrase != nullptr) return fail(*passphrase, "an OPEN network has no passphrase");
    if (key != nullptr) return fail(*key, "an OPEN network has no key");
    return true;
  }
  if (ap.security == WIFI_SECURITY_WEP) {
    if (passphrase != nullptr) return fail(*passphrase, "a WEP network has a key, not a passphrase");
    if (key == nullptr) return fail(*security, "a WEP network needs a key");
    std::optional<std::string> text = key->value_exact<std::string>();
    if (!text || !parse_wep_key(*text, ap.wep_key, &ap.wep_key_len)) {
      return fail(*key, "a WEP key has 5 or 13 characters or 10 or 26 hex digits");
    }
    return true;
  }
  if (key != nullptr) return fail(*key, "a WPA network has a passphrase, not a key");
  if (passphrase == nullptr) return fail(*security, "a WPA network needs a passphrase");
  std::optional<std::string> text = passphrase->value_exact<std::string>();
  if (!text || !valid_passphrase(*text)) {
    return fail(*passphrase, "a passphrase has 8 to 63 printable characters or 64 hex digits");
  }
  // The passphrase is stored with a terminating NUL after its bytes, and its length is kept beside
  // it.
  memcpy(ap.passphrase, text->data(), text->size());
  ap.passphrase[text->size()] = '\0';
  ap.passphrase_len = static_cast<uint8_t>(text->size());
  return true;
}

// Defaults when the keys are absent: 54000 kbps, -50 dBm and in range.
bool Loader::load_ap_signal(const toml::table& table, WorldAp& ap) {
  uint32_t rate = 54000;
  if (!get_uint(table, "max_data_rate", 1, 10000000, &rate)) return false;
  ap.max_data_rate_kbps = rate;
  int16_t rssi = -50;
  if (const toml::node* node = table.get("rssi")) {
    std::optional<int64_t> value = node->value_exact<int64_t>();
    if (!value || *value < WORLD_RSSI_MIN || *value > WORLD_RSSI_MAX) return fail(*node, "rssi must be an integer from -120 to -1 (dBm)");
    rssi = static_cast<int16_t>(*value);
  }
  ap.rssi = rssi;
  bool in_range = true;
  if (const toml::node* node = table.get("in_range")) {
    std::optional<bool> value = node->value_exact<bool>();
    if (!value) return fail(*node, "in_range must be true or false");
    in_range = *value;
  }
  ap.in_range = in_range;
  return true;
}

// A WPS PIN of exactly 4 or 8 decimal digits.
bool valid_pin(const std::string& pin) {
  if (pin.size() != 4 && pin.size() != 8) return false;
  for (char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool Loader::load_wps(const toml::table& table, WorldAp& ap) {
  if (!only_keys(table, {"push_button", "pin", "ssid", "security", "passphrase"}, "[ap.wps]")) return false;
  // Checked against the access point's security and type, which load_ap has set before this call.
  if (ap.security == WIFI_SECURITY_WEP || ap.bss_type != WORLD_BSS_INFRASTRUCTURE) {
    return fail(table, "WPS needs an infrastructure network without WEP");
  }
  WorldWpsRegistrar& wps = ap.wps;
  if (const toml::node* node = table.get("push_button")) {
    std::optional<bool> value = node->value_exact<bool>();
    if (!value) return fail(*node, "push_button must be true or false");
    wps.push_button = *value;
  }
  if (const toml::node* node = table.get("pin")) {
    std::optional<std::string> value = node->value_exact<std::string>();
    if (!value || !valid_pin(*value)) return fail(*node, "pin must have 4 or 8 digits");
    // The PIN's digits are copied without a terminator, and pin_enabled marks the PIN as set.
    memcpy(wps.pin, value->data(), value->size());
    wps.pin_enabled = true;
  }
  // The credentials handed out: the network's own unless given.
  memcpy(wps.ssid, ap.ssid, ap.ssid_len);
  wps.ssid_len = ap.ssid_len;
  wps.security = ap.security;
  memcpy(wps.passphrase, ap.passphrase, sizeof(wps.passphrase));
  wps.passphrase_len = ap.passphrase_len;
  if (const toml::node* node = table.get("ssid")) {
    // An SSID override clears the buffer first, so a shorter name leaves no bytes of the network's
    // own.
    memset(wps.ssid, 0, sizeof(wps.ssid));
    if (!get_ssid(*node, wps.ssid, &wps.ssid_len)) return false;
  }
  if (const toml::node* node = table.get("security")) {
    if (!get_security(*node, &wps.security)) return false;
    // Any name get_security accepts except WEP may be handed out.
    if (wps.security == WIFI_SECURITY_WEP) return fail(*node, "WPS hands out no WEP credentials");
  }
  if (const toml::node* node = table.get("passphrase")) {
    std::optional<std::string> value = node->value_exact<std::string>();
    if (!value || !valid_passphrase(*value)) {
      return fail(*node, "a passphrase has 8 to 63 printable characters or 64 hex digits");
    }
    // Cleared first for the same reason as the SSID: a shorter passphrase leaves no tail of the
    // network's own.
    memset(wps.passphrase, 0, sizeof(wps.passphrase));
    memcpy(wps.passphrase, value->data(), value->size());
    wps.passphrase_len = static_cast<uint8_t>(value->size());
  }
  // Checked after all overrides. For example, security "WPA2" set on an OPEN network without a
  // passphrase key fails here.
  if ((wps.security & WIFI_SECURITY_WPA_FAMILY) != 0 && wps.passphrase_len == 0) {
    return fail(table, "WPS credentials of a WPA network need a passphrase");
  }
  // An open hand-out keeps no passphrase length, even one copied from the network or given in the
  // table.
  if (wps.security == 0) wps.passphrase_len = 0;
  return true;
}

// 127.20.N.0/24 for access point N, gateway and DNS at .1, leases .10 to .250.
void Loader::default_network(WorldAp& ap, uint32_t index) {
  uint32_t base = 0x7F140000u | (index << 8);
  ap.network = WorldNetwork{};
  ap.network.netmask = 0xFFFFFF00u;
  ap.network.gateway = base | 1;
  ap.network.dhcp_first = base | 10;
  ap.network.dhcp_last = base | 250;
  ap.network.dns[0] = base | 1;
  ap.network.dns_count = 1;
}


bool in_loopback(uint32_t address) { return (address >> 24) == 127; }

// Each key changes only its own field of the network that default_network set. The rules after the
// keys are checked on the final mix, whichever keys were given.
bool Loader::load_network(const toml::table& table, WorldAp& ap) {
  if (!only_keys(table, {"dhcp_range", "netmask", "gateway", "dns"}, "[ap.network]")) return false;
  WorldNetwork& network = ap.network;
  if (const toml::node* node = table.get("netmask")) {
    if (!get_address(*node, &network.netmask)) return false;
    if (!world_netmask_contiguous(network.netmask)) return fail(*node, "netmask must be a contiguous mask");
  }
  if (const toml::node* node = table.get("gateway")) {
    if (!get_address(*node, &network.gateway)) return false;
  }
  if (const toml::node* node = table.get("dhcp_range")) {
    const toml::array* range = node->as_array();
    if (range == nullptr || range->size() != 2) return fail(*node, "dhcp_range must be [\"FIRST\", \"LAST\"]");
    if (!get_address((*range)[0], &network.dhcp_first) || !get_address((*range)[1], &network.dhcp_last)) return false;
    if (network.dhcp_first > network.dhcp_last) return fail(*node, "dhcp_range runs backwards");
  }
  if (const toml::node* node = table.get("dns")) {
    const toml::array* list = node->as_array();
    // A dns list replaces the default servers entirely; an empty list leaves none.
    if (list == nullptr || list->size() > WORLD_DNS_MAX) return fail(*node, "dns must be a list of at most 2 addresses");
    network.dns_count = 0;
    for (const toml::node& entry : *list) {
      if (!get_address(entry, &network.dns[network.dns_count])) return false;
      ++network.dns_count;
    }
  }
  // Errors about the range point at dhcp_range when it is given, otherwise at the network table.
  const toml::node& where = table.get("dhcp_range") != nullptr ? *table.get("dhcp_range") : table;
  uint32_t subnet = network.gateway & network.netmask;
  if ((network.dhcp_first & network.netmask) != subnet || (network.dhcp_last & network.netmask) != subnet) {
    return fail(where, "dhcp_range lies outside the gateway's subnet");
  }
  if (network.gateway >= network.dhcp_first && network.gateway <= network.dhcp_last) {
    return fail(where, "dhcp_range contains the gateway");
  }
  // Only the two ends of the range are compared here.
  if (in_loopback(network.dhcp_first) != in_loopback(network.dhcp_last)) {
    return fail(where, "dhcp_range must lie wholly inside or wholly outside 127.0.0.0/8");
  }
  if (in_loopback(network.dhcp_last) && network.dhcp_last >= LOOPBACK_MAPPING_FIRST) {
    return fail(where, "loopback leases must lie below 127.128.0.0 (the rest carries mapped addresses)");
  }
  return true;
}

}  // namespace

// Converts the text to ASCII, parses it as TOML and runs the loader. Every error is written as
// "source:line: reason".
bool world_load_text(const std::string& text, const std::string& source, WorldRegisters& world,
                     std::string& error) {
  int64_t bad_line = 0;
  std::string reason;
  std::string ascii;
  if (!world_text_to_ascii(text, ascii, bad_line, reason)) {
    error = source + ":" + std::to_string(bad_line) + ": " + reason;
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(ascii, source);
  } catch (const toml::parse_error& parse_error) {
    error = source + ":" + std::to_string(parse_error.source().begin.line) + ": " +
            std::string(parse_error.description());
    return false;
  }
  // Radio timings are reset to defaults before loading, so a world without [radio] keeps no
  // earlier values.
  world.radio = WorldRadio{};
  Loader loader(world);
  if (!loader.load(root)) {
    error = source + ":" + std::to_string(loader.error().line) + ": " + loader.error().reason;
    return false;
  }
  return true;
}

// Reads the whole file in 4 KB blocks and hands it to world_load_text with the path as source. A
// failure to open reports the system's error text.
bool world_load_file(const std::string& path, WorldRegisters& world, std::string& error) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": cannot open: " + strerror(errno);
    return false;
  }
  std::string text;
  char block[4096];
  size_t got = 0;
  while ((got = fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  fclose(file);
  return world_load_text(text, path, world, error);
}

// An exact, case-sensitive match against SECURITY_NAMES, so "wpa2" is refused.
bool world_security_from_name(const std::string& name, uint32_t* value) {
  for (const SecurityName& entry : SECURITY_NAMES) {
    if (name == entry.name) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}

// True when the mask is ones followed by zeros. 0xFFFFFF00 inverts to 0xFF, and 0xFF & 0x100 is 0,
// so it passes. 0xFF00FF00 inverts to 0x00FF00FF, and 0x00FF00FF & 0x00FF0100 leaves 0x00FF0000,
// so it fails. A zero mask is refused explicitly.
bool world_netmask_contiguous(uint32_t mask) { return mask != 0 && (~mask & (~mask + 1)) == 0; }

// Returns "?" when no entry has the value.
const char* world_security_name(uint32_t value) {
  for (const SecurityName& entry : SECURITY_NAMES) {
    if (value == entry.value) return entry.name;
  }
  return "?";
}

std::string world_address_text(uint32_t address) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
           address & 0xFF);
  return text;
}

// Uppercase and colon-separated; 18 bytes hold the 17 characters and the NUL.
std::string world_bssid_text(const uint8_t bssid[6]) {
  char text[18];
  snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bssid[0], bssid[1], bssid[2], bssid[3], bssid[4],
           bssid[5]);
  return text;
}

// A selector made only of decimal digits is an index and never falls back to a BSSID search: "2"
// finds access point 2 when ap_count is over 2, else -1. Any other selector is matched
// case-insensitively against each BSSID, so "aa:bb:cc:00:11:22" also works. An empty selector or
// an overflowing number matches none.
int32_t world_find_ap(const WorldRegisters& w, std::string_view selector) {
  uint32_t index = 0;
  auto [end, error] = std::from_chars(selector.data(), selector.data() + selector.size(), index);
  if (!selector.empty() && error == std::errc() && end == selector.data() + selector.size()) {
    return index < w.ap_count ? static_cast<int32_t>(index) : -1;
  }
  for (uint32_t i = 0; i < w.ap_count; ++i) {
    std::string bssid = world_bssid_text(w.aps[i].bssid);
    if (selector.size() == bssid.size() && strncasecmp(selector.data(), bssid.c_str(), bssid.size()) == 0) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// The world lives in the board's registers, and every caller shares that one instance.
WorldRegisters& world() { return board_registers().world; }

// Returns the index of the slot taken in module.services, or -1 when every slot is in use.
int32_t world_service_open(WorldModule& module, uint8_t interface, bool tcp, uint16_t module_port,
                           uint32_t host_address, uint16_t host_port) {
  for (uint32_t i = 0; i < WORLD_SERVICE_MAX; ++i) {
    WorldService& service = module.services[i];
    uint8_t none = SERVICE_NONE;
    // Reserve the slot first so that two threads never take the same one.
    if (!service.proto.compare_exchange_strong(none, 0xFF)) continue;
    service.interface = interface;
    service.module_port = module_port;
    service.host_address = host_address;
    service.host_port = host_port;
    // proto is written last, after the other fields, replacing the reservation mark with the
    // protocol.
    service.proto = tcp ? SERVICE_TCP : SERVICE_UDP;
    return static_cast<int32_t>(i);
  }
  return -1;
}

// Slot numbers out of range are ignored. Setting proto back to SERVICE_NONE lets
// world_service_open take the slot again.
void world_service_close(WorldModule& module, int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(WORLD_SERVICE_MAX)) return;
  module.services[slot].proto = SERVICE_NONE;
}
