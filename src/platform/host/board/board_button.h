// The function button seen from outside the board: pressed (GPIO 2 driven
// low), released (the pin's pull-up decides) and timed press sequences.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/host/board/board_registers.h"

constexpr uint32_t BUTTON_GAP_DEFAULT_MS = 300;
constexpr uint32_t BUTTON_HOLD_DEFAULT_MS = 150;
constexpr uint32_t BUTTON_PRESSES_MAX = 100;
constexpr uint32_t BUTTON_GAP_MAX_MS = 60000;

class ButtonSequencer {
 public:
  void press(BoardRegisters& registers);
  void release(BoardRegisters& registers);
  // count presses, one every gap_ms starting now, each held hold_ms; replaces
  // a sequence still running. False when the numbers do not fit.
  bool press_times(BoardRegisters& registers, uint32_t count, uint32_t gap_ms, uint32_t hold_ms,
                   uint64_t now_ms);
  // Applies the changes that are due.
  void tick(BoardRegisters& registers, uint64_t now_ms);
  // When the next change is due (0: none pending).
  uint64_t next_wakeup_ms() const { return steps_.empty() ? 0 : steps_.front().at_ms; }
  uint32_t pending_presses() const;
  static bool pressed(const BoardRegisters& registers);

 private:
  struct Step {
    uint64_t at_ms;
    bool press;
  };
  std::deque<Step> steps_;
};
