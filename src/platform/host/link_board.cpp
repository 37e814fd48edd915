// Control commands of the link conditions and faults.
#include "platform/host/link_board.h"

#include <charconv>
#include <cstdio>

#include "platform/host/board_supervisor.h"
#include "platform/host/world_link.h"

namespace {

// The upper bound for the count of a "drop N" fault, matching the text of the error message below.
constexpr uint32_t DROP_MAX = 1000000;

// Indexed by the kind value, so the order must follow the FAULT_ constants up to FAULT_DROP.
const char* const FAULT_NAMES[] = {"none", "stall", "resume", "reset", "halfclose", "drop"};

// The whole text must be digits: from_chars accepts no sign or space, and a trailing character
// such as the x in "80x" leaves end short of the text's end.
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
  // Host order, with the first dotted part in the highest byte.
  address = (part[0] << 24) | (part[1] << 16) | (part[2] << 8) | part[3];
  port = static_cast<uint16_t>(number);
  return true;
}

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

// A kind past FAULT_DROP prints "?" rather than reading past the name table. Only drop faults show
// the count they have left.
std::string describe_fault(const WorldFault& fault) {
  uint8_t kind = fault.kind;
  std::string text = "fault=" + std::to_string(fault.generation.load()) +
                     " kind=" + (kind <= FAULT_DROP ? FAULT_NAMES[kind] : "?") + " target=" + target_text(fault);
  if (kind == FAULT_DROP) text += " remaining=" + std::to_string(fault.remaining.load());
  return text + " hits=" + std::to_string(fault.hits.load());
}

// The slots form a ring indexed by generation % WORLD_FAULT_SLOTS. For example, with newest = 2,
// ages above 2 are skipped, age 2 shows generation 1 and age 1 shows generation 2. A slot whose
// stamp differs from the expected generation is skipped; that covers one being rewritten, which is
// stamped 0.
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

// A negative ap selects the softap link. The settings start from the current ones, so each
// KEY=VALUE changes only its key. Any bad word returns before link_store, so nothing is stored in
// part. "clear" is recognised only when it stands alone; beside other words it fails as a word
// without "=".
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
      reason = "expected KEY=VALUE, not '" + std::string(word.substr(0, 40)) + "'";
      return false;
    }
    if (!link_set_text(settings, word.substr(0, equals), word.substr(equals + 1), reason)) return false;
  }
  link_store(link, settings);
  return true;
}

// args[0] is read without a check, so callers pass at least the target word. The answer reports
// the settings as read back after any change.
std::string control_link(Board& board, const WorldControlArgs& args) {
  WorldRegisters& w = board.registers().world;
  int32_t ap = -1;
  if (args[0] != "softap") {
    ap = world_find_ap(w, args[0]);
    if (ap < 0) return "ERROR no access point " + std::string(args[0].substr(0, 32));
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

bool link_board_fault(WorldRegisters& w, const WorldControlArgs& words, std::string& answer) {
  if (words.size() < 2 || words.size() > 3) {
    answer = std::string("usage: ") + CONTROL_FAULT_USAGE;
    return false;
  }
  uint8_t match = FAULT_MATCH_ALL;
  uint32_t address = 0;
  uint16_t port = 0;
  std::string_view target = words[0];
  uint32_t number = 0;
  if (target.substr(0, 5) == "port=") {
    if (!parse_u32(target.substr(5), 65535, number) || number == 0) {
      answer = "port must be 1 to 65535";
      return false;
    }
    match = FAULT_MATCH_PORT;
    port = static_cast<uint16_t>(number);
  } else if (target.substr(0, 5) == "peer=") {
    if (!parse_peer(target.substr(5), address, port)) {
      answer = "peer must be A.B.C.D:PORT";
      return false;
    }
    match = FAULT_MATCH_PEER;
  } else if (target != "all") {
    answer = "target must be all, port=P or peer=A.B.C.D:P";
    return false;
  }
  uint8_t kind = FAULT_NONE;
  // The loop starts at FAULT_STALL, so the word "none" never matches; an unknown kind leaves
  // FAULT_NONE and gets the usage text.
  for (uint8_t k = FAULT_STALL; k <= FAULT_DROP; ++k) {
    if (words[1] == FAULT_NAMES[k]) kind = k;
  }
  uint32_t remaining = 0;
  // Only drop takes a count, and drop requires one: "all stall 5" and "all drop" both get the
  // usage text.
  if (kind == FAULT_NONE || (kind == FAULT_DROP) != (words.size() == 3)) {
    answer = std::string("usage: ") + CONTROL_FAULT_USAGE;
    return false;
  }
  if (kind == FAULT_DROP && (!parse_u32(words[2], DROP_MAX, remaining) || remaining == 0)) {
    answer = "drop N needs N from 1 to 1000000";
    return false;
  }
  // Overwrites the oldest slot. Stamping it 0 first keeps list_faults from showing it
  // half-written, and the shared generation moves only once the slot is complete.
  uint32_t generation = w.faults.generation + 1;
  WorldFault& fault = w.faults.slots[generation % WORLD_FAULT_SLOTS];
  fault.generation = 0;  // not valid while it is rewritten
  fault.kind = kind;
  fault.match = match;
  fault.port = port;
  fault.peer_address = address;
  fault.remaining = remaining;
  fault.hits = 0;
  fault.generation = generation;
  w.faults.generation = generation;
  answer = describe_fault(fault);
  return true;
}

std::string control_fault(Board& board, const WorldControlArgs& args) {
  WorldRegisters& w = board.registers().world;
  // With no arguments, the command lists the faults.
  if (args.empty()) return list_faults(w);
  std::string answer;
  if (!link_board_fault(w, args, answer)) return "ERROR " + answer;
  return "OK " + answer;
}
