/*
 * Names the drop causes and renders FrameCounters as space-separated key=value pairs, each key
 * prefixed with the interface name.
 */
#include "platform/host/ap/frame_counters.h"

namespace {

// Indexed by FrameDrop, so the order must match the enum.
constexpr const char* DROP_NAMES[DROP_CAUSES] = {"malformed", "ethertype", "down", "loss",
                                                 "queue",     "busy",      "fault", "unrouted"};

}  // namespace

// Any value from DROP_CAUSES up gets "?".
const char* frame_drop_name(FrameDrop cause) { return cause < DROP_CAUSES ? DROP_NAMES[cause] : "?"; }

uint64_t FrameCounters::dropped_total() const {
  uint64_t total = 0;
  for (uint64_t count : dropped) total += count;
  return total;
}

std::string frame_counters_text(const char* name, bool up, const FrameCounters& c) {
  const std::string prefix = std::string(" ") + name + ".";
  // With name "sta" and up, the text starts " sta=up sta.sent=3".
  std::string text = std::string(" ") + name + "=" + (up ? "up" : "down");
  auto add = [&](const char* key, uint64_t value) { text += prefix + key + "=" + std::to_string(value); };
  add("sent", c.sent);
  add("received", c.received);
  add("arp", c.arp);
  add("dhcp", c.dhcp);
  add("dns", c.dns);
  add("dropped", c.dropped_total());
  for (uint8_t cause = 0; cause < DROP_CAUSES; ++cause) add(DROP_NAMES[cause], c.dropped[cause]);
  return text;
}
