/*
 * Drives the button pin in the board registers: 0 when pressed, GPIO_INPUT_UNDRIVEN when released.
 * A timed sequence is a deque of press and release steps in time order, which tick applies once
 * due, so tick has to be called as time passes.
 */
#include "platform/host/board/board_button.h"

void ButtonSequencer::press(BoardRegisters& registers) {
  // A direct press or release cancels any running sequence.
  steps_.clear();
  registers.gpio_input[BOARD_GPIO_BUTTON] = 0;
}

void ButtonSequencer::release(BoardRegisters& registers) {
  steps_.clear();
  registers.gpio_input[BOARD_GPIO_BUTTON] = GPIO_INPUT_UNDRIVEN;
}

bool ButtonSequencer::press_times(BoardRegisters& registers, uint32_t count, uint32_t gap_ms, uint32_t hold_ms,
                                  uint64_t now_ms) {
  // The gap must exceed the hold, so each press is released before the next.
  if (count == 0 || count > BUTTON_PRESSES_MAX || hold_ms == 0 || gap_ms <= hold_ms || gap_ms > BUTTON_GAP_MAX_MS) {
    return false;
  }
  release(registers);
  for (uint32_t i = 0; i < count; ++i) {
    // Two presses, gap 300, hold 150 at 1000: press 1000, release 1150, press 1300, release 1450.
    const uint64_t start = now_ms + static_cast<uint64_t>(i) * gap_ms;
    steps_.push_back({start, true});
    steps_.push_back({start + hold_ms, false});
  }
  // The first press takes effect at once.
  tick(registers, now_ms);
  return true;
}

void ButtonSequencer::tick(BoardRegisters& registers, uint64_t now_ms) {
  // Steps are in time order, so the first one not yet due ends the loop.
  while (!steps_.empty() && steps_.front().at_ms <= now_ms) {
    registers.gpio_input[BOARD_GPIO_BUTTON] = steps_.front().press ? 0 : GPIO_INPUT_UNDRIVEN;
    steps_.pop_front();
  }
}

uint32_t ButtonSequencer::pending_presses() const {
  uint32_t count = 0;
  for (const Step& step : steps_) count += step.press ? 1 : 0;
  return count;
}

bool ButtonSequencer::pressed(const BoardRegisters& registers) {
  return registers.gpio_input[BOARD_GPIO_BUTTON] == 0;
}
