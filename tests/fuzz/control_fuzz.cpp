// The board's control protocol: any bytes as lines on the control socket,
// split and limited as the control server does it, each run as a command on
// a board with the built-in world and no firmware running. Every answer is
// one line of printable ASCII, whatever the command line held.
//
// "reset" is left out: on a board without firmware it starts one; so is
// "capture", which creates the file its line names.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "platform/host/board/board_supervisor.h"
#include "platform/host/board/control_server.h"
#include "platform/host/radio/world.h"

namespace {

alignas(BoardRegisters) unsigned char s_storage[sizeof(BoardRegisters)];

void check(bool condition) {
  if (!condition) std::abort();
}

BoardRegisters* fresh_registers() {
  auto* registers = new (s_storage) BoardRegisters();
  for (uint32_t pin = 0; pin < BOARD_GPIO_COUNT; ++pin) {
    registers->gpio_mode[pin] = GPIO_MODE_UNSET;
    registers->gpio_input[pin] = GPIO_INPUT_UNDRIVEN;
  }
  std::string error;
  check(world_load_text(world_default_text(), "<built-in world>", registers->world, error));
  return registers;
}

bool left_out(std::string_view line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  const std::string_view name = line.substr(0, line.find_first_of(" \t"));
  return name == "reset" || name == "capture";
}

void run_line(Board& board, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > CONTROL_LINE_MAX || left_out(line)) return;
  const std::string answer = control_execute(board, line);
  check(answer.rfind("OK", 0) == 0 || answer.rfind("ERROR ", 0) == 0);
  for (char c : answer) check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BoardRegisters* registers = fresh_registers();
  {
    Board board;
    board.use_registers(registers);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
      size_t end = input.find('\n');
      run_line(board, input.substr(0, end));
      if (end == std::string_view::npos) break;
      input.remove_prefix(end + 1);
    }
  }
  registers->~BoardRegisters();
  return 0;
}
