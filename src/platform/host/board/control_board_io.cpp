/*
 * Answers the button, spi and update control commands. Each one reads or drives the board's
 * registers, its button sequencer, its SPI link or its update-mode state, then returns one answer
 * line that starts with OK or ERROR. Numbers are parsed strictly, and range checks are left to the
 * board objects that act on them.
 */
#include "platform/host/board/control_board_io.h"

#include <charconv>

#include "platform/host/board/board_supervisor.h"
#include "platform/host/kernel/host_clock.h"

namespace {

// Accepts only a whole unsigned decimal string that fits in 32 bits. "", "12x", "-1", "+3" and
// "4294967296" all fail: from_chars takes no sign for unsigned types and reports overflow as an
// error.
bool parse_number(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string button_state(Board& board) {
  return std::string("OK button=") + (ButtonSequencer::pressed(board.registers()) ? "pressed" : "released") +
         " queued=" + std::to_string(board.button().pending_presses());
}

std::string spi_mode_text(uint8_t mode) {
  // Without BOARD_SPI_SET_UP the other bits are not reported. For example, SET_UP with CPOL and
  // MSB_FIRST set gives "cpol1-cpha0-msb".
  if ((mode & BOARD_SPI_SET_UP) == 0) return "off";
  return std::string("cpol") + ((mode & BOARD_SPI_CPOL) != 0 ? "1" : "0") + "-cpha" +
         ((mode & BOARD_SPI_CPHA) != 0 ? "1" : "0") + ((mode & BOARD_SPI_MSB_FIRST) != 0 ? "-msb" : "-lsb");
}

}  // namespace

std::string control_button(Board& board, const std::vector<std::string_view>& args) {
  const std::string usage = std::string("ERROR usage: ") + CONTROL_BUTTON_USAGE;
  if (args.empty()) return button_state(board);
  if (args[0] == "press" && args.size() == 1) {
    board.button().press(board.registers());
    return button_state(board);
  }
  if (args[0] == "release" && args.size() == 1) {
    board.button().release(board.registers());
    return button_state(board);
  }
  // "presses" needs N; GAP_MS and HOLD_MS are positional, so HOLD_MS can only be given after
  // GAP_MS, and missing ones keep the defaults.
  if (args[0] != "presses" || args.size() < 2) return usage;
  uint32_t count = 0;
  uint32_t gap = BUTTON_GAP_DEFAULT_MS;
  uint32_t hold = BUTTON_HOLD_DEFAULT_MS;
  if (!parse_number(args[1], count) || (args.size() > 2 && !parse_number(args[2], gap)) ||
      (args.size() > 3 && !parse_number(args[3], hold))) {
    return usage;
  }
  // The values are only checked for range by press_times; when it rejects them, the answer spells
  // the ranges out.
  if (!board.button().press_times(board.registers(), count, gap, hold, host_monotonic_ms())) {
    return "ERROR usage: button presses N (1 to 100) [GAP_MS (above HOLD_MS, at most 60000) [HOLD_MS (1 or more)]]";
  }
  return "OK button presses=" + std::to_string(count) + " gap_ms=" + std::to_string(gap) +
         " hold_ms=" + std::to_string(hold);
}

std::string control_spi(Board& board, const std::vector<std::string_view>&) {
  const BoardRegisters& registers = board.registers();
  // The ready and drop lines are reported as pin levels read from the registers, not from the SPI
  // object.
  const bool ready = gpio_read_level(registers, BOARD_GPIO_SPI_READY);
  const bool drop = gpio_read_level(registers, BOARD_GPIO_SPI_DROP);
  return std::string("OK spi client=") + (board.spi().client_present() ? "yes" : "no") +
         " ready=" + (ready ? "1" : "0") + " drop=" + (drop ? "1" : "0") + " mode=" + spi_mode_text(registers.spi_mode) +
         " exchanges=" + std::to_string(board.spi().exchanges());
}

std::string control_update(Board& board, const std::vector<std::string_view>& args) {
  // With no argument this only reports. "leave" first asks the board to leave update mode, and the
  // state is then read afterwards, so a successful leave answers "OK update=off" if the board has
  // left.
  if (!args.empty() && args[0] != "leave") return std::string("ERROR usage: ") + CONTROL_UPDATE_USAGE;
  if (!args.empty() && !board.leave_update_mode()) return "ERROR not in update mode";
  if (!board.update_mode()) return "OK update=off";
  return "OK update=on network=" + board.update_network() +
         " remaining_ms=" + std::to_string(board.update_remaining_ms());
}
