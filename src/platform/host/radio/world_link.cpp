// Link conditions: checking, loading, showing, and the RSSI loss curve.
#include "platform/host/radio/world_link.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/host/host_text.h"
#include "platform/host/radio/world_link_toml.h"

namespace {

struct LinkKey {
  const char* name;
  double max;
  bool fraction;  // loss_percent takes hundredths
};

// loss_percent alone allows fractions; its largest value is 100 percent, stored later as 10000
// hundredths.
constexpr LinkKey KEYS[] = {
    {"latency_ms", LINK_DELAY_MAX_MS, false}, {"jitter_ms", LINK_DELAY_MAX_MS, false},
    {"rate_kbps", LINK_RATE_MAX_KBPS, false},  {"loss_percent", 100, true},
    {"segment_bytes", LINK_SEGMENT_MAX, false},
};

struct RssiPoint {
  int32_t dbm;
  uint32_t loss_hundredths;
};

constexpr uint32_t DROP_MAX = 1000000;
// Indexed by WorldFaultKind, so the order must follow the enum's values.
const char* const FAULT_NAMES[] = {"none", "stall", "resume", "reset", "halfclose", "drop"};

// Signal loss at points of the curve, in 1/100 percent; between points it is linear, at -75 dBm or
// stronger it is 0, and below -95 dBm it is 10000.
constexpr RssiPoint RSSI_CURVE[] = {{-75, 0}, {-80, 200}, {-85, 1000}, {-90, 4000}, {-95, 10000}};

// FAULT_MATCH_PEER reuses the port field as the peer's port; FAULT_MATCH_ALL and any other match
// value match every connection.
bool fault_matches(const WorldFault& fault, uint16_t module_port, uint32_t peer_address, uint16_t peer_port) {
  switch (fault.match.load()) {
    case FAULT_MATCH_PORT:
      return fault.port == module_port;
    case FAULT_MATCH_PEER:
      return fault.peer_address == peer_address && fault.port == peer_port;
    default:
      return true;
  }
}

bool set_number(LinkSettings& settings, std::string_view key, double value, std::string& reason) {
  for (const LinkKey& entry : KEYS) {
    if (key != entry.name) continue;
    // Written as !(in range) so that a NaN fails too; every key but loss_percent must be whole, so
    // latency_ms=1.5 is refused.
    if (!(value >= 0 && value <= entry.max) || (!entry.fraction && value != std::floor(value))) {
      char text[96];
      snprintf(text, sizeof text, "%s must be %s from 0 to %.0f", entry.name,
               entry.fraction ? "a number" : "an integer", entry.max);
      reason = text;
      return false;
    }
    auto whole = static_cast<uint32_t>(value);
    if (key == "latency_ms") settings.latency_ms = whole;
    if (key == "jitter_ms") settings.jitter_ms = whole;
    if (key == "rate_kbps") settings.rate_kbps = whole;
    if (key == "segment_bytes") settings.segment_bytes = whole;
    // loss_percent=2.5 becomes 250 hundredths; lround rounds finer fractions to the nearest
    // hundredth.
    if (key == "loss_percent") settings.loss_hundredths = static_cast<uint32_t>(std::lround(value * 100));
    return true;
  }
  // link_load_table recognises this reason by its "unknown" prefix and rewrites it in table
  // wording.
  reason = "unknown link key '" + host_echo(key) + "'";
  return false;
}

// from_chars takes no sign or leading space, the whole text must be digits, and an overflow of
// uint32_t fails just as a value above max does.
bool parse_u32(std::string_view text, uint32_t max, uint32_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value <= max;
}

bool parse_peer(std::string_view text, uint32_t& address, uint16_t& port) {
  unsigned part[4];
  unsigned number = 0;
  char tail = 0;
  std::string copy(text);
  if (sscanf(copy.c_str(), "%3u.%3u.%3u.%3u:%5u%c", &part[0], &part[1], &part[2], &part[3], &number, &tail) != 5) {
    return false;
  }
  for (unsigned p : part) {
    if (p > 255) return false;
  }
  if (number == 0 || number > 65535) return false;
  address = (part[0] << 24) | (part[1] << 16) | (part[2] << 8) | part[3];
  port = static_cast<uint16_t>(number);
  return true;
}

}  // namespace

LinkSettings link_settings(const WorldLink& link) {
  LinkSettings settings;
  settings.latency_ms = link.latency_ms;
  settings.jitter_ms = link.jitter_ms;
  settings.rate_kbps = link.rate_kbps;
  settings.loss_hundredths = link.loss_hundredths;
  settings.segment_bytes = link.segment_bytes;
  settings.rssi_loss = link.rssi_loss;
  return settings;
}

void link_store(WorldLink& link, const LinkSettings& settings) {
  link.latency_ms = settings.latency_ms;
  link.jitter_ms = settings.jitter_ms;
  link.rate_kbps = settings.rate_kbps;
  link.loss_hundredths = settings.loss_hundredths;
  link.segment_bytes = settings.segment_bytes;
  link.rssi_loss = settings.rssi_loss;
}

// rssi_loss is not looked at, so a link with only rssi_loss set is still clear.
bool link_is_clear(const LinkSettings& s) {
  return s.latency_ms == 0 && s.jitter_ms == 0 && s.rate_kbps == 0 && s.loss_hundredths == 0 &&
         s.segment_bytes == 0;
}

// Command form: rssi_loss takes on or off, every other key a decimal number; a value that is not a
// number gets "needs a number" for a known key and the unknown-key reason otherwise.
bool link_set_text(LinkSettings& settings, std::string_view key, std::string_view value, std::string& reason) {
  if (key == "rssi_loss") {
    if (value != "on" && value != "off") {
      reason = "rssi_loss must be on or off";
      return false;
    }
    settings.rssi_loss = value == "on";
    return true;
  }
  double number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
    bool known = false;
    for (const LinkKey& entry : KEYS) known = known || key == entry.name;
    reason = known ? host_echo(key) + " needs a number" : "unknown link key '" + host_echo(key) + "'";
    return false;
  }
  return set_number(settings, key, number, reason);
}

// TOML form of the same keys: rssi_loss must be a boolean, numbers may be TOML integers or floats,
// and each error carries the line of the value's node.
bool link_load_table(const toml::table& table, LinkSettings& settings, int64_t* line, std::string* reason) {
  for (const auto& [key, node] : table) {
    *line = node.source().begin.line;
    if (key.str() == "rssi_loss") {
      std::optional<bool> on = node.value_exact<bool>();
      if (!on) {
        *reason = "rssi_loss must be true or false";
        return false;
      }
      settings.rssi_loss = *on;
      continue;
    }
    std::optional<double> number = node.value<double>();
    if (!node.is_number() || !number) {
      bool known = false;
      for (const LinkKey& entry : KEYS) known = known || key.str() == entry.name;
      *reason = known ? host_echo(key.str()) + " must be a number"
                      : "unknown key '" + host_echo(key.str()) + "' in a link table";
      return false;
    }
    if (!set_number(settings, key.str(), *number, *reason)) {
      if (reason->rfind("unknown", 0) == 0) *reason = "unknown key '" + host_echo(key.str()) + "' in a link table";
      return false;
    }
  }
  return true;
}

std::string link_describe(const LinkSettings& s) {
  char text[200];
  snprintf(text, sizeof text,
           "latency_ms=%u jitter_ms=%u rate_kbps=%u loss_percent=%u.%02u segment_bytes=%u rssi_loss=%s",
           s.latency_ms, s.jitter_ms, s.rate_kbps, s.loss_hundredths / 100, s.loss_hundredths % 100,
           s.segment_bytes, s.rssi_loss ? "on" : "off");
  return text;
}

uint32_t link_rssi_loss_hundredths(int32_t rssi_dbm) {
  constexpr size_t POINTS = sizeof RSSI_CURVE / sizeof RSSI_CURVE[0];
  if (rssi_dbm >= RSSI_CURVE[0].dbm) return 0;
  for (size_t i = 1; i < POINTS; ++i) {
    const RssiPoint& high = RSSI_CURVE[i - 1];
    const RssiPoint& low = RSSI_CURVE[i];
    if (rssi_dbm < low.dbm) continue;
    // -82 dBm falls between -80 and -85: span 5, into 2, so the loss is 200 + 2 × 800 / 5 = 520,
    // that is 5.20 percent. Exactly -95 gives 10000 from the last segment.
    int32_t span = high.dbm - low.dbm;
    int32_t into = high.dbm - rssi_dbm;
    return high.loss_hundredths +
           static_cast<uint32_t>(into) * (low.loss_hundredths - high.loss_hundredths) / static_cast<uint32_t>(span);
  }
  return 10000;
}

uint32_t link_total_loss_hundredths(const LinkSettings& settings, int32_t rssi_dbm) {
  uint32_t signal = settings.rssi_loss ? link_rssi_loss_hundredths(rssi_dbm) : 0;
  // Independent losses: 1 - (1 - a)(1 - b).
  uint64_t kept = static_cast<uint64_t>(10000 - settings.loss_hundredths) * (10000 - signal);
  // With 10 percent set (1000) and a signal loss of 520, kept = 9000 × 9480 / 10000 = 8532, so the
  // total is 1468. The division truncates kept, so the result rounds up.
  return 10000 - static_cast<uint32_t>(kept / 10000);
}

const char* link_fault_name(uint8_t kind) { return kind <= FAULT_DROP ? FAULT_NAMES[kind] : "?"; }

// words are those after "fault": a target (all, port=P or peer=A.B.C.D:P), a kind, and N for drop
// only.
bool link_fault_parse(const std::string_view* words, size_t count, LinkFaultSpec& spec, std::string& reason) {
  const std::string usage = std::string("usage: ") + LINK_FAULT_USAGE;
  if (count < 2 || count > 3) {
    reason = usage;
    return false;
  }
  spec = LinkFaultSpec{};
  std::string_view target = words[0];
  uint32_t number = 0;
  if (target.substr(0, 5) == "port=") {
    if (!parse_u32(target.substr(5), 65535, number) || number == 0) {
      reason = "port must be 1 to 65535";
      return false;
    }
    spec.match = FAULT_MATCH_PORT;
    spec.port = static_cast<uint16_t>(number);
  } else if (target.substr(0, 5) == "peer=") {
    if (!parse_peer(target.substr(5), spec.peer_address, spec.port)) {
      reason = "peer must be A.B.C.D:PORT";
      return false;
    }
    spec.match = FAULT_MATCH_PEER;
  } else if (target != "all") {
    reason = "target must be all, port=P or peer=A.B.C.D:P";
    return false;
  }
  // The loop starts at FAULT_STALL, so "none" is never accepted as a kind.
  for (uint8_t k = FAULT_STALL; k <= FAULT_DROP; ++k) {
    if (words[1] == FAULT_NAMES[k]) spec.kind = k;
  }
  // drop needs exactly three words; every other kind needs exactly two.
  if (spec.kind == FAULT_NONE || (spec.kind == FAULT_DROP) != (count == 3)) {
    reason = usage;
    return false;
  }
  if (spec.kind == FAULT_DROP && (!parse_u32(words[2], DROP_MAX, spec.remaining) || spec.remaining == 0)) {
    reason = "drop N needs N from 1 to 1000000";
    return false;
  }
  return true;
}

LinkFaultNews link_fault_news(WorldFaults& faults, LinkFaultWatch& watch, uint16_t module_port, uint32_t peer_address,
                              uint16_t peer_port) {
  LinkFaultNews news;
  uint32_t newest = faults.generation;
  if (newest == watch.seen) return news;
  // Only the newest WORLD_FAULT_SLOTS faults still have slots: with seen 3 and newest 25, first is
  // 10.
  uint32_t first = newest - watch.seen > WORLD_FAULT_SLOTS ? newest - WORLD_FAULT_SLOTS + 1 : watch.seen + 1;
  for (uint32_t generation = first; generation <= newest; ++generation) {
    WorldFault& fault = faults.slots[generation % WORLD_FAULT_SLOTS];
    // A slot whose generation differs has either been reused by a newer fault or not yet had its
    // generation stored, which is written last; it is skipped.
    if (fault.generation != generation || !fault_matches(fault, module_port, peer_address, peer_port)) continue;
    uint8_t kind = fault.kind;
    // Drops count datagrams and are handled by link_fault_drops, not here.
    if (kind == FAULT_DROP || kind == FAULT_NONE) continue;
    ++fault.hits;
    // Generations run upward, so of a stall and a resume the later one decides stalled; reset and
    // half_close stay set once any fault asks for them.
    if (kind == FAULT_STALL || kind == FAULT_RESUME) {
      news.stall = true;
      news.stalled = kind == FAULT_STALL;
    }
    news.reset = news.reset || kind == FAULT_RESET;
    news.half_close = news.half_close || kind == FAULT_HALF_CLOSE;
  }
  // seen advances even when nothing matched, so each fault is news to a watch at most once.
  watch.seen = newest;
  return news;
}

// Slots are scanned in slot order, not generation order; the first matching drop fault with
// datagrams left takes this one.
bool link_fault_drops(WorldFaults& faults, uint16_t module_port, uint32_t peer_address, uint16_t peer_port) {
  for (WorldFault& fault : faults.slots) {
    if (fault.generation == 0 || fault.kind != FAULT_DROP) continue;
    if (!fault_matches(fault, module_port, peer_address, peer_port)) continue;
    uint32_t left = fault.remaining;
    // The decrement succeeds only if no other socket changed remaining in between; on failure left
    // is reloaded. Sockets together therefore take at most N, and left reads 0 once the count has
    // run out.
    while (left > 0 && !fault.remaining.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) continue;
    ++fault.hits;
    return true;
  }
  return false;
}
