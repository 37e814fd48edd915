// Test control of the fake board: GPIO, watchdog, reset, power saving.
#pragma once

#include <cstdint>

#include "platform/board.h"

// Thrown by board_system_reset, which never returns. The core is compiled
// without exceptions, but its frames carry unwind tables, so the throw reaches
// the test; destructors in core frames do not run (the core has none that
// matter, and the fixture resets the fakes).
struct FakeSystemReset {};

void fake_board_reset();  // all pins 0, counters 0, no watchdog cause

uint32_t fake_board_gpio_level(uint32_t index);  // last driven or set level
void fake_board_set_gpio_input(uint32_t index, bool high);
int32_t fake_board_gpio_config(uint32_t index);  // -1 when never initialised

uint32_t fake_board_watchdog_refreshes();
void fake_board_set_watchdog_cause(bool watchdog);
uint32_t fake_board_reset_requests();
bool fake_board_mcu_powersave();
int32_t fake_board_irq_depth();
