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
#include <string_view>

constexpr uint32_t WORLD_AP_MAX = 128;
constexpr uint32_t WORLD_DNS_MAX = 2;
constexpr uint32_t WORLD_SERVICE_MAX = 32;

// Band values as the SDK's scan results carry them.
constexpr uint8_t WORLD_BAND_5GHZ = 0;
constexpr uint8_t WORLD_BAND_2_4GHZ = 1;

// The RSSI an access point may have, in dBm.
constexpr int16_t WORLD_RSSI_MIN = -120;
constexpr int16_t WORLD_RSSI_MAX = -1;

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

// The timing preset "field": the times of a real module and network
// (docs/radio-world.md gives the reasons). The defaults above are the
// preset "fast", for tests.
constexpr WorldRadio WORLD_RADIO_FIELD{2000, 1500, 5000, 110, 120000};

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

// Conditions of the link between the module and an access point (the
// station's) or of the soft AP's link: the weather of the radio. All zero is
// a clear link. Changed live by the control command "link".
struct WorldLink {
  std::atomic<uint32_t> latency_ms{0};        // one way
  std::atomic<uint32_t> jitter_ms{0};         // the delay varies by up to this either way
  std::atomic<uint32_t> rate_kbps{0};         // each way; 0: no limit
  std::atomic<uint32_t> loss_hundredths{0};   // datagram loss, 1/100 percent (0 to 10000)
  std::atomic<uint32_t> segment_bytes{0};     // TCP data in pieces of at most this; 0: as it comes
  std::atomic<bool> rssi_loss{true};          // a weak signal adds datagram loss (world_link.h)
};

// Faults asked for by the control command "fault", for the firmware's
// connections and datagram sockets to pick up. Slots are reused in turn;
// a fault is new to a connection when its generation is above the last one
// the connection has seen.
enum WorldFaultKind : uint8_t {
  FAULT_NONE = 0,
  FAULT_STALL = 1,      // hold every byte, close nothing
  FAULT_RESUME = 2,     // end a stall
  FAULT_RESET = 3,      // reset to both sides
  FAULT_HALF_CLOSE = 4, // the module sees the peer's FIN; the peer is not told
  FAULT_DROP = 5,       // drop the next N datagrams
};

enum WorldFaultMatch : uint8_t {
  FAULT_MATCH_ALL = 0,
  FAULT_MATCH_PORT = 1,  // the module's local port
  FAULT_MATCH_PEER = 2,  // the peer as the module sees it (address and port)
};

constexpr uint32_t WORLD_FAULT_SLOTS = 16;

struct WorldFault {
  std::atomic<uint32_t> generation{0};  // written last
  std::atomic<uint8_t> kind{FAULT_NONE};
  std::atomic<uint8_t> match{FAULT_MATCH_ALL};
  std::atomic<uint16_t> port{0};
  std::atomic<uint32_t> peer_address{0};
  std::atomic<uint32_t> remaining{0};  // FAULT_DROP: datagrams still to drop
  std::atomic<uint32_t> hits{0};       // connections or datagrams it acted on
};

struct WorldFaults {
  std::atomic<uint32_t> generation{0};  // of the newest fault
  WorldFault slots[WORLD_FAULT_SLOTS];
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
  WorldLink link;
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

// Frames of one module interface as the firmware's stack counts them (the
// lwIP stack; the host socket stack sends no frames). The board's `netstat`
// shows them beside its own.
struct WorldFrameCounters {
  std::atomic<uint64_t> sent{0};               // frames handed to the board
  std::atomic<uint64_t> received{0};           // frames the stack took in
  std::atomic<uint64_t> dropped_malformed{0};  // not 14 to 1514 bytes, or no such interface
  std::atomic<uint64_t> dropped_down{0};       // for an interface that is down
  std::atomic<uint64_t> dropped_full{0};       // no buffer, or the channel was full
  std::atomic<uint64_t> arp{0};                // of the sent frames: ARP,
  std::atomic<uint64_t> dhcp{0};               // DHCP (UDP to port 67),
  std::atomic<uint64_t> dns{0};                // DNS queries (UDP to port 53)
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
  WorldFrameCounters frames[2];  // station, soft AP
};

// How one member hears a module AP of its medium, set by its control
// commands; keyed by the AP's BSSID, so it holds across the AP module's resets.
constexpr uint32_t WORLD_MEDIUM_OVERRIDE_MAX = 64;
struct WorldMediumOverride {
  std::atomic<uint64_t> bssid{0};  // 48-bit BSSID + 1; 0: unused entry
  std::atomic<bool> out_of_range{false};
  std::atomic<int16_t> rssi{0};    // 0: as the AP module sends
};

// A scripted event of the world file: a control command line ("ap ...",
// "link ..." or "fault ...") the board runs at a time from its start or
// from the station's first link-up, once or every repeat_ms.
constexpr uint32_t WORLD_EVENT_MAX = 64;
constexpr uint32_t WORLD_EVENT_ACTION_MAX = 160;

struct WorldEvent {
  uint32_t at_ms = 0;
  bool after_link_up = false;
  uint32_t repeat_ms = 0;  // 0: once
  uint32_t line = 0;       // in the world file, for the board's log
  char action[WORLD_EVENT_ACTION_MAX] = {};
};

struct WorldRegisters {
  uint32_t ap_count = 0;
  WorldRadio radio;
  // Ports below this are carried at port + low_port_offset when the board
  // may not bind them itself (offset 0: bound directly).
  uint16_t low_port_offset = 0;
  WorldAp aps[WORLD_AP_MAX];
  WorldLink softap_link;
  WorldFaults faults;
  uint32_t event_count = 0;
  WorldEvent events[WORLD_EVENT_MAX];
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

// An access point of the world file by index or BSSID; -1 when there is none.
int32_t world_find_ap(const WorldRegisters& w, std::string_view selector);

// A netmask of leading ones only (not 0).
bool world_netmask_contiguous(uint32_t mask);

// Dotted text of a host-order IPv4 address.
std::string world_address_text(uint32_t address);
std::string world_bssid_text(const uint8_t bssid[6]);

// The firmware process's view of the block (inside its board registers).
WorldRegisters& world();

// A listening service of the module in module.services: its slot for the
// close call, -1 when the table is full.
int32_t world_service_open(WorldModule& module, uint8_t interface, bool tcp, uint16_t module_port,
                           uint32_t host_address, uint16_t host_port);
void world_service_close(WorldModule& module, int32_t slot);
