// Link conditions of the radio world (latency, jitter, rate, datagram loss,
// TCP segmenting), in the world file's [ap.link] and [softap.link] tables and
// in the control command "link". Shared by the board (loading, control) and
// the firmware process (the RSSI loss curve).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/radio/world.h"

// A plain copy of a WorldLink.
struct LinkSettings {
  uint32_t latency_ms = 0;
  uint32_t jitter_ms = 0;
  uint32_t rate_kbps = 0;
  uint32_t loss_hundredths = 0;
  uint32_t segment_bytes = 0;
  bool rssi_loss = true;
};

constexpr uint32_t LINK_DELAY_MAX_MS = 60000;
constexpr uint32_t LINK_RATE_MAX_KBPS = 10000000;
constexpr uint32_t LINK_SEGMENT_MAX = 65535;

LinkSettings link_settings(const WorldLink& link);
void link_store(WorldLink& link, const LinkSettings& settings);
bool link_is_clear(const LinkSettings& settings);

// Sets one key from its text ("latency_ms", "100"); false with a reason for
// an unknown key or a value out of range.
bool link_set_text(LinkSettings& settings, std::string_view key, std::string_view value, std::string& reason);
// "latency_ms=.. jitter_ms=.. rate_kbps=.. loss_percent=.. segment_bytes=.. rssi_loss=on|off"
std::string link_describe(const LinkSettings& settings);

// A fault of the control command "fault" (and of a scripted event).
struct LinkFaultSpec {
  uint8_t kind = FAULT_NONE;
  uint8_t match = FAULT_MATCH_ALL;
  uint16_t port = 0;
  uint32_t peer_address = 0;
  uint32_t remaining = 0;
};
constexpr const char* LINK_FAULT_USAGE = "fault [all|port=P|peer=A.B.C.D:P stall|resume|reset|halfclose|drop N]";
// Reads the words TARGET KIND [N]; false with a reason ("usage: ..." or what is wrong).
bool link_fault_parse(const std::string_view* words, size_t count, LinkFaultSpec& spec, std::string& reason);
const char* link_fault_name(uint8_t kind);

// What the faults ask of one connection or datagram socket, seen from the
// module: its local port and the peer as it sees it.
struct LinkFaultWatch {
  uint32_t seen = 0;  // newest fault generation looked at
};
struct LinkFaultNews {
  bool stall = false;   // stall or resume was asked
  bool stalled = false; // which of the two came last
  bool reset = false;
  bool half_close = false;
};
// Faults newer than the last look that match (counted as hits each).
LinkFaultNews link_fault_news(WorldFaults& faults, LinkFaultWatch& watch, uint16_t module_port, uint32_t peer_address,
                              uint16_t peer_port);
// Whether a "drop N" fault takes this datagram (and counts it down).
bool link_fault_drops(WorldFaults& faults, uint16_t module_port, uint32_t peer_address, uint16_t peer_port);

// Datagram loss a signal of this strength adds, in 1/100 percent: none at
// -75 dBm and above, 2 % at -80, 10 % at -85, 40 % at -90, all at -95 and
// below, linear in between.
uint32_t link_rssi_loss_hundredths(int32_t rssi_dbm);
// The loss of the link and of the signal together.
uint32_t link_total_loss_hundredths(const LinkSettings& settings, int32_t rssi_dbm);
