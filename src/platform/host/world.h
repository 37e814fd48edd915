// The radio world around the virtual module: the access points it can scan,
// join and enrol with, their networks, and the timing of the radio.
//
// The board process loads the world once, before the first firmware start,
// into a block that lives in the board registers' shared memory. The
// firmware process reads it there; what changes while the module runs (an
// access point in or out of range, its RSSI, an open WPS window) is atomic,
// changed by the board's control commands. The module's own state (its
// association, addresses, radio settings and listening services) is written
// by the firmware process into the same block so that the board can list it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

constexpr uint32_t WORLD_AP_MAX = 128;
constexpr uint32_t WORLD_DNS_MAX = 2;
constexpr uint32_t WORLD_SERVICE_MAX = 32;

// Band values as the SDK's scan results carry them.
constexpr uint8_t WORLD_BAND_5GHZ = 0;
constexpr uint8_t WORLD_BAND_2_4GHZ = 1;

constexpr uint8_t WORLD_BSS_INFRASTRUCTURE = 0;
constexpr uint8_t WORLD_BSS_ADHOC = 1;

// Which WPS method a registrar's open window accepts.
enum WorldWpsWindow : uint8_t {
  WPS_WINDOW_CLOSED = 0,
  WPS_WINDOW_PUSH_BUTTON = 1,
  WPS_WINDOW_PIN = 2,
};

// Timing of the simulated radio, all in milliseconds.
struct WorldRadio {
  uint32_t join_ms = 200;             // one association attempt
  uint32_t dhcp_ms = 100;             // one DHCP exchange
  uint32_t rejoin_interval_ms = 1000; // between background rejoin attempts
  uint32_t scan_channel_ms = 10;      // time on one channel (at most the dwell asked for)
  uint32_t wps_walk_time_ms = 10000;  // how long an enrollee looks for a registrar
};

struct WorldNetwork {
  uint32_t dhcp_first = 0;  // host byte order, like every address here
  uint32_t dhcp_last = 0;
  uint32_t netmask = 0;
  uint32_t gateway = 0;
  uint32_t dns[WORLD_DNS_MAX] = {};
  uint8_t dns_count = 0;
};

struct WorldWpsRegistrar {
  bool push_button = false;
  bool pin_enabled = false;
  char pin[9] = {};
  // Credentials it hands out.
  uint8_t ssid_len = 0;
  uint8_t ssid[32] = {};
  uint32_t security = 0;
  uint8_t passphrase_len = 0;
  char passphrase[65] = {};
};

struct WorldAp {
  // Fixed once the world is loaded.
  uint8_t ssid_len = 0;
  uint8_t ssid[32] = {};
  uint8_t bssid[6] = {};
  uint8_t channel = 0;
  uint8_t band = WORLD_BAND_2_4GHZ;
  uint8_t bss_type = WORLD_BSS_INFRASTRUCTURE;
  uint32_t security = 0;
  uint8_t passphrase_len = 0;  // WPA family: 8 to 63 characters, or 64 hex digits
  char passphrase[65] = {};
  uint8_t wep_key_len = 0;     // WEP: 5 or 13 key bytes
  uint8_t wep_key[13] = {};
  uint32_t max_data_rate_kbps = 0;
  WorldWpsRegistrar wps;
  WorldNetwork network;
  // Changed by the board while the module runs.
  std::atomic<bool> in_range{true};
  std::atomic<int16_t> rssi{-50};
  std::atomic<uint8_t> wps_window{WPS_WINDOW_CLOSED};
  std::atomic<uint64_t> wps_window_until_ms{0};  // CLOCK_MONOTONIC
};

enum WorldStaState : uint8_t {
  STA_DOWN = 0,
  STA_JOINING = 1,
  STA_UP = 2,
  STA_LOST = 3,  // link lost, the driver is rejoining
};

enum WorldServiceProto : uint8_t {
  SERVICE_NONE = 0,
  SERVICE_TCP = 1,
  SERVICE_UDP = 2,
};

struct WorldService {
  std::atomic<uint8_t> proto{SERVICE_NONE};
  std::atomic<uint8_t> interface{0};
  std::atomic<uint16_t> module_port{0};
  std::atomic<uint32_t> host_address{0};
  std::atomic<uint16_t> host_port{0};
};

// What the running firmware reports about itself. Valid only while pid is
// the pid of the running firmware process (a new process starts it afresh).
struct WorldModule {
  std::atomic<int32_t> pid{0};
  std::atomic<uint8_t> sta_state{STA_DOWN};
  std::atomic<int32_t> sta_ap{-1};  // index of the joined access point
  std::atomic<uint32_t> sta_address{0};
  std::atomic<uint32_t> sta_host_address{0};
  std::atomic<uint32_t> sta_gateway{0};
  std::atomic<bool> ap_up{false};
  std::atomic<uint8_t> ap_ssid_len{0};
  std::atomic<uint8_t> ap_ssid[32] = {};
  std::atomic<uint8_t> ap_channel{0};
  std::atomic<uint32_t> ap_address{0};
  std::atomic<uint32_t> ap_host_address{0};
  std::atomic<uint8_t> tx_power_dbm{0};
  std::atomic<uint8_t> powersave{0};  // 0 off, 1 on, 2 on with throughput
  std::atomic<uint16_t> powersave_delay_ms{0};
  std::atomic<bool> suspended{false};
  WorldService services[WORLD_SERVICE_MAX];
};

// How one member hears a module AP of its medium, set by its control
// commands; keyed by the AP's BSSID, so it holds across the AP module's resets.
constexpr uint32_t WORLD_MEDIUM_OVERRIDE_MAX = 64;
struct WorldMediumOverride {
  std::atomic<uint64_t> bssid{0};  // 48-bit BSSID + 1; 0: unused entry
  std::atomic<bool> out_of_range{false};
  std::atomic<int16_t> rssi{0};    // 0: as the AP module sends
};

struct WorldRegisters {
  uint32_t ap_count = 0;
  WorldRadio radio;
  // Ports below this are carried at port + low_port_offset when the board
  // may not bind them itself (offset 0: bound directly).
  uint16_t low_port_offset = 0;
  WorldAp aps[WORLD_AP_MAX];
  WorldModule module;
  // The shared medium (--medium; empty: none) and this module's soft-AP RSSI
  // as the other members hear it (--rssi).
  char medium[33] = {};
  int16_t medium_rssi = -50;
  WorldMediumOverride medium_overrides[WORLD_MEDIUM_OVERRIDE_MAX];
};

// Loads a TOML world. On failure error holds "FILE:LINE: reason".
bool world_load_file(const std::string& path, WorldRegisters& world, std::string& error);
bool world_load_text(const std::string& text, const std::string& source, WorldRegisters& world,
                     std::string& error);
// The built-in world (TOML text) used when no file is given.
const std::string& world_default_text();

// Security names of the world file and their SDK values.
bool world_security_from_name(const std::string& name, uint32_t* value);
const char* world_security_name(uint32_t value);

// Dotted text of a host-order IPv4 address.
std::string world_address_text(uint32_t address);
std::string world_bssid_text(const uint8_t bssid[6]);

// The firmware process's view of the block (inside its board registers).
WorldRegisters& world();
