/*
 * Loads the radio world into the board's registers, joins the shared medium, settles how low ports
 * are carried, and answers the world, ap, assoc and services control commands. Access points come
 * from two places: the file's list in w.aps, and module APs that members publish on the medium.
 * Module APs are read slot by slot, never include this board's own running firmware, and are
 * numbered through medium_ap_index. Changes to a module AP go into an override entry keyed by its
 * BSSID, not into the AP itself. Module state is reported only while the running firmware is the
 * process recorded in the module registers.
 */
#include "platform/host/board/world_board.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/host/board/board_supervisor.h"
#include "platform/host/board/control_server.h"
#include "platform/host/board/link_board.h"
#include "platform/host/board/medium_board.h"
#include "platform/host/host_log.h"
#include "platform/host/host_text.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/wifi_config.h"

namespace {

// Used when low ports cannot be bound directly: per the log below, a module port 80 is then
// carried at host port 10080.
constexpr uint16_t DEFAULT_LOW_PORT_OFFSET = 10000;
// CAP_NET_BIND_SERVICE is bit 10 of the Linux capability mask.
constexpr int CAP_NET_BIND_SERVICE_BIT = 10;
// One hour, the longest WPS window a command may ask for.
constexpr uint32_t WPS_WINDOW_MAX_MS = 3600 * 1000;

// Whether this process may bind ports below 1024 (capability or sysctl).
bool may_bind_low_ports() {
  // When unprivileged binding starts at port 1 or lower, any process may bind low ports. A missing
  // or unreadable sysctl falls through to the capability check.
  FILE* sysctl = fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "r");
  if (sysctl != nullptr) {
    int start = 1024;
    bool read = fscanf(sysctl, "%d", &start) == 1;
    fclose(sysctl);
    if (read && start <= 1) return true;
  }
  FILE* status = fopen("/proc/self/status", "r");
  // Without the status file, only an effective root user counts.
  if (status == nullptr) return geteuid() == 0;
  char line[256];
  unsigned long long effective = 0;
  while (fgets(line, sizeof line, status) != nullptr) {
    // If no CapEff line is found, effective stays 0 and the answer is false.
    if (sscanf(line, "CapEff: %llx", &effective) == 1) break;
  }
  fclose(status);
  // For example, a mask of 0x400 has bit 10 set, so this returns true.
  return (effective >> CAP_NET_BIND_SERVICE_BIT & 1) != 0;
}

// Wraps the bytes in double quotes. Control bytes, non-ASCII bytes, the quote and the backslash
// become \xHH, so an SSID of a"b reads "a\x22b". Four characters plus the NUL fill escape exactly.
std::string quoted(const uint8_t* bytes, size_t length) {
  std::string text = "\"";
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = bytes[i];
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

// The whole text must be one decimal integer within [min, max]. "12x", an empty text, "+5" and a
// value past the bounds all fail.
bool parse_int(std::string_view text, int64_t min, int64_t max, int64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

// Any value other than the two open methods reads as closed.
const char* window_name(uint8_t window) {
  return window == WPS_WINDOW_PUSH_BUTTON ? "pbc" : window == WPS_WINDOW_PIN ? "pin" : "closed";
}

// Builds one OK line describing an AP. The window counts as open only before its deadline, so it
// expires by time even though wps_window itself is not cleared.
std::string describe_ap(const WorldAp& ap, uint32_t index) {
  std::string wps = ap.wps.push_button && ap.wps.pin_enabled ? "pbc+pin"
                    : ap.wps.push_button                     ? "pbc"
                    : ap.wps.pin_enabled                     ? "pin"
                                                             : "none";
  uint64_t now = host_monotonic_ms();
  uint64_t until = ap.wps_window_until_ms;
  // The deadline is read before the method, the same order that open_wps_window relies on.
  uint8_t window = until > now ? ap.wps_window.load() : static_cast<uint8_t>(WPS_WINDOW_CLOSED);
  std::string text = "OK ap=" + std::to_string(index) + " bssid=" + world_bssid_text(ap.bssid) +
                     " ssid=" + quoted(ap.ssid, ap.ssid_len) + " channel=" + std::to_string(ap.channel) +
                     " band=" + (ap.band == WORLD_BAND_5GHZ ? "5" : "2.4") +
                     " type=" + (ap.bss_type == WORLD_BSS_ADHOC ? "adhoc" : "infrastructure") +
                     " security=" + world_security_name(ap.security) + " rssi=" + std::to_string(ap.rssi.load()) +
                     " rate=" + std::to_string(ap.max_data_rate_kbps) + " range=" + (ap.in_range ? "in" : "out") +
                     " wps=" + wps + " window=" + window_name(window);
  // A window other than closed implies until > now, so the remaining time cannot wrap.
  if (window != WPS_WINDOW_CLOSED) text += " window_ms=" + std::to_string(until - now);
  return text;
}

// Handles "AP wps pbc|pin [MS]" and "AP wps close"; the caller has already matched args[1] as
// "wps". Without MS, the window lasts the world's walk time. The method must match a registrar the
// AP has.
std::string open_wps_window(WorldRegisters& w, WorldAp& ap, uint32_t index, const WorldControlArgs& args) {
  if (args.size() < 3 || args.size() > 4) return std::string("ERROR usage: ") + CONTROL_AP_USAGE;
  // Close clears both the method and the deadline, so describe_ap reports the window as closed.
  if (args[2] == "close" && args.size() == 3) {
    ap.wps_window = WPS_WINDOW_CLOSED;
    ap.wps_window_until_ms = 0;
    return describe_ap(ap, index);
  }
  bool push_button = args[2] == "pbc";
  if (!push_button && args[2] != "pin") return std::string("ERROR usage: ") + CONTROL_AP_USAGE;
  if (push_button ? !ap.wps.push_button : !ap.wps.pin_enabled) {
    return "ERROR ap " + std::to_string(index) + " has no " + (push_button ? "push-button" : "PIN") + " registrar";
  }
  int64_t ms = w.radio.wps_walk_time_ms;
  // For example, "wps pin 0" or "wps pin 3600001" is refused. Without MS, ms keeps the walk time.
  if (args.size() == 4 && !parse_int(args[3], 1, WPS_WINDOW_MAX_MS, ms)) {
    return "ERROR usage: window MS is 1 to 3600000";
  }
  // The deadline first: the enrollee reads the method, then the deadline.
  ap.wps_window_until_ms = host_monotonic_ms() + static_cast<uint64_t>(ms);
  ap.wps_window = push_button ? WPS_WINDOW_PUSH_BUTTON : WPS_WINDOW_PIN;
  return describe_ap(ap, index);
}

// ---- module APs of the medium --------------------------------------------------

// A module AP as this member hears it (not the module's own soft AP).
bool read_module_ap(Board& board, uint32_t slot, WorldAp& ap, MediumApView& view) {
  // False when there is no medium, when the slot holds no AP, or when the slot's owner is this
  // board's running firmware, which is its own soft AP.
  MediumSegment* medium = medium_board();
  return medium != nullptr && medium_read_ap(*medium, board.registers().world, slot, ap, view) &&
         !(board.firmware_running() && view.owner_pid == board.firmware_pid());
}

// A module AP by index (after the file's) or BSSID.
bool find_module_ap(Board& board, std::string_view selector, uint32_t* slot) {
  // A numeric selector goes only through medium_index_slot and never falls back to a BSSID match.
  // Any other selector is compared case-insensitively against each slot's BSSID text.
  const WorldRegisters& w = board.registers().world;
  WorldAp ap;
  MediumApView view{};
  int64_t index = 0;
  if (parse_int(selector, 0, INT32_MAX, index)) {
    return medium_index_slot(w, index, slot) && read_module_ap(board, *slot, ap, view);
  }
  for (uint32_t i = 0; i < MEDIUM_SLOTS; ++i) {
    if (!read_module_ap(board, i, ap, view)) continue;
    std::string bssid = world_bssid_text(ap.bssid);
    // Lengths are compared first, so a selector that is only a prefix of a BSSID, or longer than
    // one, does not match.
    if (selector.size() == bssid.size() && strncasecmp(selector.data(), bssid.c_str(), bssid.size()) == 0) {
      *slot = i;
      return true;
    }
  }
  return false;
}

// "ap I ..." on a module AP: in|out and rssi change how this member hears it.
std::string control_module_ap(Board& board, uint32_t slot, const WorldControlArgs& args) {
  // in/out and rssi write into the override entry for this BSSID rather than into the medium's AP.
  WorldRegisters& w = board.registers().world;
  uint32_t index = medium_ap_index(w, slot);
  WorldAp ap;
  MediumApView view{};
  if (!read_module_ap(board, slot, ap, view)) return "ERROR no access point " + host_echo(args[0].substr(0, 32));
  if (args.size() == 1) return describe_ap(ap, index);
  if (args[1] == "wps") return open_wps_window(w, ap, index, args);
  int64_t rssi = 0;
  // "in" and "out" take no further word; "rssi" takes exactly one, from -120 to -1 dBm.
  bool range = (args[1] == "in" || args[1] == "out") && args.size() == 2;
  bool level = args[1] == "rssi" && args.size() == 3 && parse_int(args[2], -120, -1, rssi);
  if (!range && !level) return std::string("ERROR usage: ") + CONTROL_AP_USAGE;
  WorldMediumOverride* entry = medium_override_entry(w, ap.bssid);
  // A null entry means no override entry could be had for this BSSID.
  if (entry == nullptr) return "ERROR too many module access points changed";
  if (range) entry->out_of_range = args[1] == "out";
  if (level) entry->rssi = static_cast<int16_t>(rssi);
  // The AP is read again so the answer shows the override; the slot may have emptied meanwhile.
  if (!read_module_ap(board, slot, ap, view)) return "ERROR no access point " + host_echo(args[0].substr(0, 32));
  return describe_ap(ap, index);
}

// Module registers count only when the pid recorded in them is that of the firmware now running.
bool module_reports(Board& board) {
  return board.firmware_running() && board.registers().world.module.pid == board.firmware_pid();
}

// Yields, for example, " ip=A host=B", with each address in world_address_text form.
std::string address_pair(uint32_t module_address, uint32_t host_address) {
  return " ip=" + world_address_text(module_address) + " host=" + world_address_text(host_address);
}

}  // namespace

// Steps run in order: load the world, store the medium name and RSSI, join the medium (which
// clears the name on failure), then set the low-port offset. A low_port_offset option of 0 or more
// is taken as given; a negative one means detect.
bool world_board_setup(const BoardOptions& options, BoardRegisters& registers, std::string& error) {
  WorldRegisters& w = registers.world;
  bool loaded = options.world.empty() ? world_load_text(world_default_text(), "<built-in world>", w, error)
                                      : world_load_file(options.world, w, error);
  if (!loaded) return false;
  // A name longer than the field is cut short, and the field always ends with a NUL.
  snprintf(w.medium, sizeof w.medium, "%s", options.medium.c_str());
  w.medium_rssi = options.rssi;
  medium_board_open(w);
  if (options.low_port_offset >= 0) {
    w.low_port_offset = static_cast<uint16_t>(options.low_port_offset);
  } else {
    w.low_port_offset = may_bind_low_ports() ? 0 : DEFAULT_LOW_PORT_OFFSET;
  }
  host_log("world %s (%u access points)", options.world.empty() ? "built-in" : options.world.c_str(), w.ap_count);
  world_events_start(w, options.world.empty() ? "<built-in world>" : options.world, host_monotonic_ms());
  if (w.low_port_offset == 0) {
    host_log("ports below 1024 are bound directly");
  } else {
    host_log("ports below 1024 on loopback are carried at port+%u", w.low_port_offset);
  }
  return true;
}

// Each entry reads I=BSSID/"SSID"/in|out/RSSI. Module APs use the member's view (heard, rssi) and
// end in /module, and the count covers both kinds.
std::string control_world(Board& board, const WorldControlArgs&) {
  const WorldRegisters& w = board.registers().world;
  std::string answer = "OK aps=" + std::to_string(w.ap_count);
  for (uint32_t i = 0; i < w.ap_count; ++i) {
    const WorldAp& ap = w.aps[i];
    answer += " " + std::to_string(i) + "=" + world_bssid_text(ap.bssid) + "/" + quoted(ap.ssid, ap.ssid_len) + "/" +
              (ap.in_range ? "in" : "out") + "/" + std::to_string(ap.rssi.load());
  }
  uint32_t count = w.ap_count;
  WorldAp ap;
  MediumApView view{};
  for (uint32_t slot = 0; slot < MEDIUM_SLOTS; ++slot) {
    if (!read_module_ap(board, slot, ap, view)) continue;
    ++count;
    answer += " " + std::to_string(medium_ap_index(w, slot)) + "=" + world_bssid_text(ap.bssid) + "/" +
              quoted(ap.ssid, ap.ssid_len) + "/" + (view.heard ? "in" : "out") + "/" + std::to_string(view.rssi) +
              "/module";
  }
  // The total is known only after the loop, so the leading "OK aps=N" is rewritten; the search
  // starts past "OK " to find the space after N. For example, "OK aps=2 0=..." plus one module AP
  // becomes "OK aps=3 0=...". With no APs, find returns npos and the whole text "OK aps=0" is
  // replaced by itself.
  answer.replace(0, answer.find(' ', 3), "OK aps=" + std::to_string(count));
  return answer;
}

std::string control_ap(Board& board, const WorldControlArgs& args) {
  WorldRegisters& w = board.registers().world;
  // The file's APs are matched first; the medium is searched only when none matches.
  int32_t index = world_find_ap(w, args[0]);
  uint32_t slot = 0;
  if (index < 0 && find_module_ap(board, args[0], &slot)) return control_module_ap(board, slot, args);
  if (index < 0) return "ERROR no access point " + host_echo(args[0].substr(0, 32));
  WorldAp& ap = w.aps[index];
  auto at = static_cast<uint32_t>(index);
  if (args.size() == 1) return describe_ap(ap, at);
  // For the file's APs, in/out and rssi write the AP's registers directly.
  if ((args[1] == "in" || args[1] == "out") && args.size() == 2) {
    ap.in_range = args[1] == "in";
    return describe_ap(ap, at);
  }
  int64_t rssi = 0;
  // For example, "rssi 0" or "rssi -130" fails the range check and falls through to the usage
  // error.
  if (args[1] == "rssi" && args.size() == 3 && parse_int(args[2], -120, -1, rssi)) {
    ap.rssi = static_cast<int16_t>(rssi);
    return describe_ap(ap, at);
  }
  if (args[1] == "wps") return open_wps_window(w, ap, at, args);
  return std::string("ERROR usage: ") + CONTROL_AP_USAGE;
}

std::string control_assoc(Board& board, const WorldControlArgs&) {
  // With no firmware running, or with registers left by another process, both interfaces read as
  // down.
  if (!module_reports(board)) return "OK sta=down ap=down";
  const WorldRegisters& w = board.registers().world;
  const WorldModule& m = w.module;
  static const char* const STATES[] = {"down", "joining", "up", "lost"};
  uint8_t state = m.sta_state;
  // A state outside the four names shows as "?".
  std::string answer = std::string("OK sta=") + (state < 4 ? STATES[state] : "?");
  int32_t ap = m.sta_ap;
  // sta_ap is used here only when it indexes the file's APs; the block below tries it as a medium
  // index.
  if ((state == STA_UP || state == STA_LOST) && ap >= 0 && static_cast<uint32_t>(ap) < w.ap_count) {
    const WorldAp& joined = w.aps[ap];
    answer += " ssid=" + quoted(joined.ssid, joined.ssid_len) + " bssid=" + world_bssid_text(joined.bssid) +
              address_pair(m.sta_address, m.sta_host_address) + " gateway=" + world_address_text(m.sta_gateway) +
              " rssi=" + std::to_string(joined.rssi.load());
  }
  uint32_t slot = 0;
  WorldAp module_ap;
  MediumApView view{};
  if ((state == STA_UP || state == STA_LOST) && medium_index_slot(w, ap, &slot) &&
      read_module_ap(board, slot, module_ap, view)) {
    answer += " ssid=" + quoted(module_ap.ssid, module_ap.ssid_len) +
              " bssid=" + world_bssid_text(module_ap.bssid) + address_pair(m.sta_address, m.sta_host_address) +
              " gateway=" + world_address_text(m.sta_gateway) + " rssi=" + std::to_string(view.rssi);
  }
  answer += std::string(" ap=") + (m.ap_up ? "up" : "down");
  if (m.ap_up) {
    uint8_t ssid[32];
    uint8_t length = wifi_ssid_length(m.ap_ssid_len.load());
    for (uint32_t i = 0; i < length; ++i) ssid[i] = m.ap_ssid[i];
    answer += " ap_ssid=" + quoted(ssid, length) + " ap_channel=" + std::to_string(m.ap_channel.load()) +
              " ap_ip=" + world_address_text(m.ap_address) + " ap_host=" + world_address_text(m.ap_host_address);
  }
  // 0 is off and 1 is on; any other value is throughput mode with its delay.
  uint8_t powersave = m.powersave;
  answer += " txpower=" + std::to_string(m.tx_power_dbm.load()) + " powersave=" +
            (powersave == 0 ? std::string("off")
             : powersave == 1 ? std::string("on")
                              : "throughput:" + std::to_string(m.powersave_delay_ms.load())) +
            " suspended=" + (m.suspended ? "yes" : "no");
  return answer;
}

std::string control_services(Board& board, const WorldControlArgs&) {
  const WorldRegisters& w = board.registers().world;
  // The low-port mode is always reported, even without a module.
  std::string answer = "OK low_ports=" + (w.low_port_offset == 0 ? std::string("direct")
                                                                  : "+" + std::to_string(w.low_port_offset));
  if (!module_reports(board)) return answer;
  const WorldModule& m = w.module;
  for (const WorldService& service : m.services) {
    uint8_t proto = service.proto;
    if (proto != SERVICE_TCP && proto != SERVICE_UDP) continue;
    // Not reachable yet: the board has not forwarded it to a host port.
    if (service.host_port == 0) continue;
    // Interface 1 is the soft AP; any other value uses the station's address.
    bool ap = service.interface == 1;
    uint32_t module_address = ap ? m.ap_address.load() : m.sta_address.load();
    answer += std::string(" ") + (proto == SERVICE_TCP ? "tcp" : "udp") + "/" + (ap ? "ap" : "sta") + "/" +
              world_address_text(module_address) + ":" + std::to_string(service.module_port.load()) + "=" +
              world_address_text(service.host_address) + ":" + std::to_string(service.host_port.load());
  }
  return answer;
}
