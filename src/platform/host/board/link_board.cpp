// Control commands of the link conditions and faults.
#include "platform/host/board/link_board.h"

#include <cstdint>

#include "platform/host/board/board_supervisor.h"
#include "platform/host/board/control_server.h"
#include "platform/host/host_log.h"
#include "platform/host/host_text.h"
#include "platform/host/radio/world_link.h"

namespace {

// match, port and peer are read separately. A port match shows only the port, a peer match shows
// the address and port, and any other match value reads as all.
std::string target_text(const WorldFault& fault) {
  switch (fault.match.load()) {
    case FAULT_MATCH_PORT:
      return "port=" + std::to_string(fault.port.load());
    case FAULT_MATCH_PEER:
      return "peer=" + world_address_text(fault.peer_address) + ":" + std::to_string(fault.port.load());
    default:
      return "all";
  }
}

// remaining is shown only for drop faults.
std::string describe_fault(const WorldFault& fault) {
  uint8_t kind = fault.kind;
  std::string text = "fault=" + std::to_string(fault.generation.load()) +
                     " kind=" + link_fault_name(kind) + " target=" + target_text(fault);
  if (kind == FAULT_DROP) text += " remaining=" + std::to_string(fault.remaining.load());
  return text + " hits=" + std::to_string(fault.hits.load());
}

std::string list_faults(const WorldRegisters& w) {
  uint32_t newest = w.faults.generation;
  std::string list;
  uint32_t count = 0;
  // Oldest first.
  for (uint32_t age = WORLD_FAULT_SLOTS; age > 0; --age) {
    if (newest < age) continue;
    const WorldFault& fault = w.faults.slots[(newest - age + 1) % WORLD_FAULT_SLOTS];
    if (fault.generation != newest - age + 1) continue;
    list += " " + describe_fault(fault);
    ++count;
  }
  return "OK faults=" + std::to_string(count) + list;
}

}  // namespace

// ap -1 selects the soft AP's link. "clear" on its own restores default LinkSettings. Otherwise
// each KEY=VALUE word edits a copy of the current settings in order, and the link is stored only
// if every word is accepted, so one bad word changes nothing.
bool link_board_apply(WorldRegisters& w, int32_t ap, const WorldControlArgs& words, std::string& reason) {
  WorldLink& link = ap < 0 ? w.softap_link : w.aps[ap].link;
  LinkSettings settings = link_settings(link);
  if (words.size() == 1 && words[0] == "clear") {
    link_store(link, LinkSettings{});
    return true;
  }
  for (std::string_view word : words) {
    size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
      // Only the first 40 bytes of the bad word are echoed.
      reason = "expected KEY=VALUE, not '" + host_echo(word.substr(0, 40)) + "'";
      return false;
    }
    if (!link_set_text(settings, word.substr(0, equals), word.substr(equals + 1), reason)) return false;
  }
  link_store(link, settings);
  return true;
}

// args[0] always exists because the link row has min_args 1. It is either "softap" or an access
// point name found by world_find_ap. The answer describes the settings as they stand after any
// change.
std::string control_link(Board& board, const WorldControlArgs& args) {
  WorldRegisters& w = board.registers().world;
  int32_t ap = -1;
  if (args[0] != "softap") {
    ap = world_find_ap(w, args[0]);
    if (ap < 0) return "ERROR no access point " + host_echo(args[0].substr(0, 32));
  }
  if (args.size() > 1) {
    std::string reason;
    WorldControlArgs words(args.begin() + 1, args.end());
    if (!link_board_apply(w, ap, words, reason)) return "ERROR " + reason;
  }
  const WorldLink& link = ap < 0 ? w.softap_link : w.aps[ap].link;
  return "OK link " + (ap < 0 ? std::string("softap") : "ap=" + std::to_string(ap)) + " " +
         link_describe(link_settings(link));
}

// Fills the slot of the next generation. Its generation is set to 0 first, then the fields are
// written, then the slot's generation and finally the ring's newest, so list_faults never counts a
// half-written slot. Once every slot is in use, this overwrites the oldest fault. Generation 0
// never names a fault.
bool link_board_fault(WorldRegisters& w, const WorldControlArgs& words, std::string& answer) {
  LinkFaultSpec spec;
  if (!link_fault_parse(words.data(), words.size(), spec, answer)) return false;
  uint32_t generation = w.faults.generation + 1;
  WorldFault& fault = w.faults.slots[generation % WORLD_FAULT_SLOTS];
  fault.generation = 0;  // not valid while it is rewritten
  fault.kind = spec.kind;
  fault.match = spec.match;
  fault.port = spec.port;
  fault.peer_address = spec.peer_address;
  fault.remaining = spec.remaining;
  fault.hits = 0;
  fault.generation = generation;
  w.faults.generation = generation;
  answer = describe_fault(fault);
  return true;
}

std::string control_fault(Board& board, const WorldControlArgs& args) {
  WorldRegisters& w = board.registers().world;
  if (args.empty()) return list_faults(w);
  std::string answer;
  if (!link_board_fault(w, args, answer)) return "ERROR " + answer;
  return "OK " + answer;
}

// ---- scripted events ------------------------------------------------------------------

namespace {

// A due time no clock reaches, so a disarmed event is always skipped by the due_ms > now test.
constexpr uint64_t DISARMED = UINT64_MAX;

struct EventClock {
  std::string source;
  bool link_was_up = false;
  uint64_t due_ms[WORLD_EVENT_MAX];
};

EventClock s_events;

// The module record must belong to the current firmware process, so a link state left by an
// earlier process does not count.
bool station_up(Board& board) {
  const WorldModule& m = board.registers().world.module;
  return board.firmware_running() && m.pid == board.firmware_pid() && m.sta_state == STA_UP;
}

}  // namespace

// Timed events fall due at now + at_ms. Events that wait for link-up, and slots past event_count,
// stay disarmed until world_events_tick first sees the station up.
void world_events_start(const WorldRegisters& w, const std::string& source, uint64_t now) {
  s_events.source = source;
  s_events.link_was_up = false;
  for (uint32_t i = 0; i < WORLD_EVENT_MAX; ++i) {
    bool timed = i < w.event_count && !w.events[i].after_link_up;
    s_events.due_ms[i] = timed ? now + w.events[i].at_ms : DISARMED;
  }
}

void world_events_tick(Board& board, uint64_t now) {
  const WorldRegisters& w = board.registers().world;
  if (w.event_count == 0) return;
  // link_was_up is only cleared by world_events_start, so the after_link_up clocks start once per
  // start, not on every reconnect.
  if (!s_events.link_was_up && station_up(board)) {
    s_events.link_was_up = true;  // the first link-up starts the after_link_up_ms clocks
    for (uint32_t i = 0; i < w.event_count; ++i) {
      if (w.events[i].after_link_up) s_events.due_ms[i] = now + w.events[i].at_ms;
    }
  }
  for (uint32_t i = 0; i < w.event_count; ++i) {
    if (s_events.due_ms[i] > now) continue;
    const WorldEvent& event = w.events[i];
    // The action runs as a control command line; its answer only goes to the log.
    std::string answer = control_execute(board, event.action);
    host_log("event %s:%u: %s: %s", s_events.source.c_str(), event.line, event.action, answer.c_str());
    // Example: due 1000, repeat 500. A tick at 1200 sets the next run to 1500. A tick at 2100 with
    // due 1500 would give 2000, which is not after 2100, so the next run becomes 2600 and missed
    // runs are skipped. A repeat of 0 disarms the event after one run.
    uint64_t next = event.repeat_ms == 0 ? DISARMED : s_events.due_ms[i] + event.repeat_ms;
    if (next != DISARMED && next <= now) next = now + event.repeat_ms;  // the board was held up: no bursts
    s_events.due_ms[i] = next;
  }
}

// Returns 0 when no event is armed, otherwise the earliest due time. Link-up events that are not
// yet armed do not count.
uint64_t world_events_next_wakeup_ms(const WorldRegisters& w) {
  uint64_t next = 0;
  for (uint32_t i = 0; i < w.event_count; ++i) {
    if (s_events.due_ms[i] != DISARMED && (next == 0 || s_events.due_ms[i] < next)) next = s_events.due_ms[i];
  }
  return next;
}
