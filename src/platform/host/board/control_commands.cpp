// The control commands. To add one, add a function and a row to COMMANDS.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/board/board_supervisor.h"
#include "platform/host/board/capture_board.h"
#include "platform/host/board/control_board_io.h"
#include "platform/host/board/control_server.h"
#include "platform/host/board/link_board.h"
#include "platform/host/board/world_board.h"
#include "platform/host/host_text.h"

namespace {

using Args = std::vector<std::string_view>;

// One row of COMMANDS. control_execute checks the word count after the name against min_args and
// max_args before calling run, so a run function may index args below min_args without checking;
// run_freeze reads args[0] because freeze has min_args 1.
struct ControlCommand {
  const char* name;
  const char* usage;  // shown when the arguments do not fit
  size_t min_args;
  size_t max_args;
  std::string (*run)(Board& board, const Args& args);
};

// One hour in milliseconds.
constexpr uint32_t FREEZE_MAX_MS = 3600 * 1000;
constexpr const char* GPIO_USAGE = "gpio get N | gpio set N 0|1 | gpio release N";

// Parses a whole decimal string and also bounds it by max. With max 1, "1" passes and "2" fails;
// for a pin, max is BOARD_GPIO_COUNT - 1.
bool parse_number(std::string_view text, uint32_t max, uint32_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value <= max;
}

std::string usage_error(const char* usage) { return std::string("ERROR usage: ") + usage; }

const char* on_off(bool on) { return on ? "on" : "off"; }

// An LED counts as lit only while its pin is an output driven to 0; a pin that is unset or is an
// input reads as off.
bool led_lit(const BoardRegisters& registers, uint32_t pin) {
  return gpio_mode_is_output(registers.gpio_mode[pin]) && registers.gpio_output[pin] == 0;
}

// For an output, the level shown is what the firmware drives; otherwise it is the level the
// firmware would read.
std::string gpio_answer(Board& board, uint32_t pin) {
  const BoardRegisters& registers = board.registers();
  uint8_t mode = registers.gpio_mode[pin];
  const char* mode_name = mode == GPIO_MODE_UNSET ? "unset" : gpio_mode_is_output(mode) ? "output" : "input";
  bool level = gpio_mode_is_output(mode) ? registers.gpio_output[pin] != 0 : gpio_read_level(registers, pin);
  return "OK gpio " + std::to_string(pin) + " mode=" + mode_name + " level=" + (level ? "1" : "0");
}

// Declared ahead because run_help walks COMMANDS, and COMMANDS lists run_help itself.
std::string run_help(Board&, const Args&);

std::string run_leds(Board& board, const Args&) {
  const BoardRegisters& registers = board.registers();
  return std::string("OK link=") + on_off(led_lit(registers, BOARD_GPIO_LINK_LED)) +
         " data=" + on_off(led_lit(registers, BOARD_GPIO_DATA_LED));
}

// The pin is parsed before the subcommand, so every form rejects a pin out of range. set and
// release write gpio_input, the board's own drive on the pin, not the firmware's output; release
// stores GPIO_INPUT_UNDRIVEN.
std::string run_gpio(Board& board, const Args& args) {
  const char* usage = GPIO_USAGE;
  uint32_t pin = 0;
  if (args.size() < 2 || !parse_number(args[1], BOARD_GPIO_COUNT - 1, pin)) return usage_error(usage);
  if (args[0] == "get" && args.size() == 2) return gpio_answer(board, pin);
  if (args[0] == "release" && args.size() == 2) {
    board.registers().gpio_input[pin] = GPIO_INPUT_UNDRIVEN;
    return "OK gpio " + std::to_string(pin) + " input=none";
  }
  uint32_t level = 0;
  if (args[0] == "set" && args.size() == 3 && parse_number(args[2], 1, level)) {
    board.registers().gpio_input[pin] = static_cast<uint8_t>(level);
    return "OK gpio " + std::to_string(pin) + " input=" + std::to_string(level);
  }
  return usage_error(usage);
}

std::string run_rts(Board& board, const Args&) {
  return std::string("OK rts=") + (board.registers().rts_high ? "high" : "low");
}

std::string run_cts(Board& board, const Args& args) {
  if (args.empty()) return std::string("OK cts=") + (board.registers().cts_high ? "high" : "low");
  if (args[0] != "high" && args[0] != "low") return usage_error("cts [high|low]");
  board.registers().cts_high = args[0] == "high";
  return "OK cts=" + std::string(args[0]);
}

std::string run_resets(Board& board, const Args&) {
  return "OK count=" + std::to_string(board.reset_count()) + " cause=" + reset_cause_name(board.last_cause());
}

// After pin_reset, this answers as resets does, with the count and cause read once pin_reset has
// returned.
std::string run_reset(Board& board, const Args& args) {
  board.pin_reset();
  return run_resets(board, args);
}

std::string run_freeze(Board& board, const Args& args) {
  uint32_t ms = 0;
  // parse_number accepts 0, so zero is rejected separately here.
  if (!parse_number(args[0], FREEZE_MAX_MS, ms) || ms == 0) return usage_error("freeze MS (1 to 3600000)");
  std::string error;
  if (!board.freeze(ms, error)) return "ERROR " + error;
  return "OK frozen ms=" + std::to_string(ms);
}

std::string run_status(Board& board, const Args&) {
  // A frozen firmware process counts as stopped, and pid reads 0 when no firmware process runs.
  bool running = board.firmware_running() && !board.frozen();
  return std::string("OK state=") + (running ? "running" : "stopped") +
         " pid=" + std::to_string(board.firmware_running() ? board.firmware_pid() : 0) +
         " uptime_ms=" + std::to_string(board.uptime_ms());
}

std::string run_netstat(Board& board, const Args&) { return board.frames().netstat(); }

// Lookup is a linear, exact, case-sensitive match on name, and help lists the names in this order.
constexpr ControlCommand COMMANDS[] = {
    {"help", "help", 0, 0, run_help},
    {"leds", "leds", 0, 0, run_leds},
    {"gpio", GPIO_USAGE, 2, 3, run_gpio},
    {"rts", "rts", 0, 0, run_rts},
    {"cts", "cts [high|low]", 0, 1, run_cts},
    {"resets", "resets", 0, 0, run_resets},
    {"reset", "reset", 0, 0, run_reset},
    {"freeze", "freeze MS", 1, 1, run_freeze},
    {"status", "status", 0, 0, run_status},
    {"world", "world", 0, 0, control_world},
    {"ap", CONTROL_AP_USAGE, 1, 4, control_ap},
    {"assoc", "assoc", 0, 0, control_assoc},
    {"services", "services", 0, 0, control_services},
    {"link", CONTROL_LINK_USAGE, 1, 8, control_link},
    {"fault", CONTROL_FAULT_USAGE, 0, 3, control_fault},
    {"button", CONTROL_BUTTON_USAGE, 0, 4, control_button},
    {"spi", "spi", 0, 0, control_spi},
    {"update", CONTROL_UPDATE_USAGE, 0, 1, control_update},
    {"capture", CONTROL_CAPTURE_USAGE, 0, 1, control_capture},
    {"netstat", "netstat", 0, 0, run_netstat},
};

std::string run_help(Board&, const Args&) {
  std::string answer = "OK commands:";
  for (const ControlCommand& command : COMMANDS) answer += std::string(" ") + command.name;
  return answer;
}

// Splits on spaces and tabs; runs of them at the start, middle or end give no empty words. For
// example, "  gpio\tset 4 1 " gives gpio, set, 4, 1. The views point into line, so line must
// outlive the result.
Args split_words(std::string_view line) {
  Args words;
  size_t position = 0;
  while (position < line.size()) {
    size_t start = line.find_first_not_of(" \t", position);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    position = end;
  }
  return words;
}

}  // namespace

// The first word picks the command and the rest become its arguments. An unknown name is quoted
// back only through host_echo.
std::string control_execute(Board& board, std::string_view line) {
  Args words = split_words(line);
  if (words.empty()) return "ERROR empty command";
  std::string_view name = words[0];
  words.erase(words.begin());
  for (const ControlCommand& command : COMMANDS) {
    if (name != command.name) continue;
    if (words.size() < command.min_args || words.size() > command.max_args) return usage_error(command.usage);
    return command.run(board, words);
  }
  return "ERROR unknown command: " + host_echo(name);
}
