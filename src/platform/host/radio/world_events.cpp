// Scripted events: each [[event]] table names when (at_ms from the start, or
// after_link_up_ms from the station's first link-up; repeat_ms to repeat)
// and what: a control command line of the kinds "ap", "link" and "fault",
// checked here as it would be run, so that a bad script stops the start.
#include "platform/host/radio/world_events.h"

#include <cstring>
#include <vector>

namespace {

// Upper bound for at_ms, after_link_up_ms and repeat_ms: one day, 86,400,000 ms, which fits the
// uint32_t fields of WorldEvent.
constexpr int64_t EVENT_TIME_MAX_MS = 24LL * 3600 * 1000;

// Splits on single spaces only, so runs of spaces give no empty words but a tab stays inside a
// word: "ap  X in" gives ap, X, in.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t position = 0;
  while (position < line.size()) {
    size_t start = line.find_first_not_of(' ', position);
    if (start == std::string_view::npos) break;
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    position = end;
  }
  return words;
}

// Accepts "ap AP in", "ap AP out" or "ap AP rssi DBM". The first reason covers a missing or
// unknown access point; a known one with no verb (two words) gets the usage reason instead.
bool valid_ap_action(const WorldRegisters& w, const std::vector<std::string_view>& words, std::string* reason) {
  if (words.size() < 3 || world_find_ap(w, words[1]) < 0) {
    *reason = words.size() < 2 ? "ap needs an access point" : "no access point " + std::string(words[1]);
    if (words.size() == 2 && world_find_ap(w, words[1]) >= 0) *reason = "ap AP needs in, out or rssi DBM";
    return false;
  }
  if ((words[2] == "in" || words[2] == "out") && words.size() == 3) return true;
  if (words[2] == "rssi" && words.size() == 4) {
    int value = 0;
    std::string text(words[3]);
    char tail = 0;
    // A count of 1 means nothing followed the number; "-50x" also fills tail, gives 2 and is
    // refused. The range is that of WORLD_RSSI_MIN to WORLD_RSSI_MAX.
    if (sscanf(text.c_str(), "%d%c", &value, &tail) == 1 && value >= -120 && value <= -1) return true;
  }
  *reason = "ap AP needs in, out or rssi DBM (-120 to -1)";
  return false;
}

bool valid_link_action(const WorldRegisters& w, const std::vector<std::string_view>& words, std::string* reason) {
  if (words.size() < 3 || (words[1] != "softap" && world_find_ap(w, words[1]) < 0)) {
    *reason = words.size() < 2 ? "link needs an access point" : "link needs an access point and KEY=VALUE or clear";
    if (words.size() >= 2 && words[1] != "softap" && world_find_ap(w, words[1]) < 0) {
      *reason = "no access point " + std::string(words[1]);
    }
    return false;
  }
  if (words.size() == 3 && words[2] == "clear") return true;
  // Each KEY=VALUE is applied to a throwaway LinkSettings, so the script's values get the same
  // range checks as a live "link" command without touching any WorldLink.
  LinkSettings scratch;
  for (size_t i = 2; i < words.size(); ++i) {
    size_t equals = words[i].find('=');
    if (equals == std::string_view::npos) {
      *reason = "expected KEY=VALUE, not '" + std::string(words[i]) + "'";
      return false;
    }
    if (!link_set_text(scratch, words[i].substr(0, equals), words[i].substr(equals + 1), *reason)) return false;
  }
  return true;
}

// A missing key is not an error: it returns true with present false and out untouched. When the
// key is present, line moves to its node so a bad value is reported where it stands; value_exact
// refuses floats such as 5.0.
bool get_time(const toml::table& table, const char* key, uint32_t* out, bool* present, int64_t* line,
              std::string* reason) {
  const toml::node* node = table.get(key);
  *present = node != nullptr;
  if (node == nullptr) return true;
  *line = node->source().begin.line;
  std::optional<int64_t> value = node->value_exact<int64_t>();
  if (!value || *value < 0 || *value > EVENT_TIME_MAX_MS) {
    *reason = std::string(key) + " must be an integer from 0 to " + std::to_string(EVENT_TIME_MAX_MS);
    return false;
  }
  *out = static_cast<uint32_t>(*value);
  return true;
}

bool load_event(const toml::table& table, WorldEvent& event, const WorldRegisters& w, int64_t* line,
                std::string* reason) {
  *line = table.source().begin.line;
  for (const auto& [key, node] : table) {
    std::string_view name = key.str();
    // Unknown keys are refused before any value is read, with the line of the offending key.
    if (name != "at_ms" && name != "after_link_up_ms" && name != "repeat_ms" && name != "action") {
      *line = key.source().begin.line;
      *reason = "unknown key '" + std::string(name) + "' in [[event]]";
      return false;
    }
  }
  bool at = false;
  bool after = false;
  bool repeat = false;
  uint32_t at_ms = 0;
  uint32_t after_ms = 0;
  // Resetting zeroes action, so the later memcpy of fewer than WORLD_EVENT_ACTION_MAX bytes leaves
  // it NUL-terminated.
  event = WorldEvent{};
  event.line = static_cast<uint32_t>(*line);
  if (!get_time(table, "at_ms", &at_ms, &at, line, reason) ||
      !get_time(table, "after_link_up_ms", &after_ms, &after, line, reason) ||
      !get_time(table, "repeat_ms", &event.repeat_ms, &repeat, line, reason)) {
    return false;
  }
  *line = table.source().begin.line;
  // Exactly one start time is allowed: both keys or neither is refused.
  if (at == after) {
    *reason = "an event needs at_ms or after_link_up_ms (one of them)";
    return false;
  }
  // Only an explicit repeat_ms is checked, so repeat_ms = 0 is refused while an absent key means
  // once.
  if (repeat && event.repeat_ms < 10) {
    *reason = "repeat_ms must be at least 10";
    return false;
  }
  event.after_link_up = after;
  event.at_ms = after ? after_ms : at_ms;
  const toml::node* action = table.get("action");
  if (action == nullptr) {
    *reason = "an event needs an action";
    return false;
  }
  *line = action->source().begin.line;
  std::optional<std::string> text = action->value_exact<std::string>();
  if (!text || text->empty() || text->size() >= WORLD_EVENT_ACTION_MAX) {
    *reason = "action must be a control command of at most " + std::to_string(WORLD_EVENT_ACTION_MAX - 1) +
              " characters";
    return false;
  }
  // Checked against the access points already in w, which is why events load after them.
  if (!world_event_action_valid(w, *text, reason)) return false;
  memcpy(event.action, text->data(), text->size());
  return true;
}

}  // namespace

bool world_event_action_valid(const WorldRegisters& w, std::string_view action, std::string* reason) {
  std::vector<std::string_view> words = words_of(action);
  if (words.empty()) {
    *reason = "empty action";
    return false;
  }
  if (words[0] == "ap") return valid_ap_action(w, words, reason);
  if (words[0] == "link") return valid_link_action(w, words, reason);
  if (words[0] == "fault") {
    LinkFaultSpec spec;
    // The words after "fault" go to the same parser the control command uses.
    return link_fault_parse(words.data() + 1, words.size() - 1, spec, *reason);
  }
  *reason = "an action is an ap, link or fault command, not '" + std::string(words[0]) + "'";
  return false;
}

bool world_events_load(const toml::node& node, WorldRegisters& w, int64_t* line, std::string* reason) {
  *line = node.source().begin.line;
  if (!node.is_array_of_tables()) {
    *reason = "event must be an array of tables ([[event]])";
    return false;
  }
  const toml::array& list = *node.as_array();
  // The line reported is that of the first surplus entry, the 65th.
  if (list.size() > WORLD_EVENT_MAX) {
    *line = list[WORLD_EVENT_MAX].source().begin.line;
    *reason = "more than " + std::to_string(WORLD_EVENT_MAX) + " events";
    return false;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (!load_event(*list[i].as_table(), w.events[i], w, line, reason)) return false;
    // event_count grows after each event, so a failure leaves it counting only the events loaded
    // before the bad one.
    w.event_count = static_cast<uint32_t>(i + 1);
  }
  return true;
}
