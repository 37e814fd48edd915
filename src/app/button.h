// The function button: a polling thread that counts quick successive
// presses and runs the action for the count once they stop.
#pragma once

#include <cstdint>

// Thread "check gpio thread", created by QVApp_Main.
constexpr uint8_t BUTTON_THREAD_PRIORITY = 10;
constexpr uint32_t BUTTON_THREAD_STACK = 4096;
constexpr uint32_t BUTTON_POLL_MS = 100;

struct ButtonState {
  bool previous;           // the last reading (true = released); starts at 0
  uint32_t presses;        // presses counted in the current window
  uint32_t last_press_ms;  // kernel clock when the last press was seen
  uint32_t last_poll_ms;   // kernel clock at the last poll
};

// One pass of the thread: read the button (low while pressed), count a
// press, run the action that is due, pause 100 ms, remember the reading and
// run the SPI receive-flow check.
void QVButton_Step(ButtonState& state);

[[noreturn]] void QVButton_Thread(uint32_t arg);
// 1 access point with the web server, 2 firmware update, 3 factory
// defaults, anything else "Error". Actions 1 and 3 restart the module.
void QVButton_Action(uint32_t count);
