// Fake board for unit tests (see fake_board.h).
#include "fakes/fake_board.h"

#include <atomic>

namespace {
// Every field is a std::atomic, so a test thread can read a value while code under test writes it
// on another thread without a data race.
std::atomic<bool> s_levels[BOARD_GPIO_COUNT];
std::atomic<int32_t> s_configs[BOARD_GPIO_COUNT];
std::atomic<uint32_t> s_refreshes{0};
std::atomic<bool> s_watchdog_cause{false};
std::atomic<uint32_t> s_resets{0};
std::atomic<bool> s_powersave{false};
std::atomic<int32_t> s_irq_depth{0};
}  // namespace

// Configs go back to -1, the value fake_board_gpio_config reports for a pin that board_gpio_init
// never accepted.
void fake_board_reset() {
  for (uint32_t i = 0; i < BOARD_GPIO_COUNT; i++) {
    s_levels[i] = false;
    s_configs[i] = -1;
  }
  s_refreshes = 0;
  s_watchdog_cause = false;
  s_resets = 0;
  s_powersave = false;
  s_irq_depth = 0;
}

// Unlike the board_ calls, the test accessors do no range check, so the index must be below
// BOARD_GPIO_COUNT.
uint32_t fake_board_gpio_level(uint32_t index) { return s_levels[index] ? 1 : 0; }
void fake_board_set_gpio_input(uint32_t index, bool high) { s_levels[index] = high; }
int32_t fake_board_gpio_config(uint32_t index) { return s_configs[index]; }
uint32_t fake_board_watchdog_refreshes() { return s_refreshes; }
void fake_board_set_watchdog_cause(bool watchdog) { s_watchdog_cause = watchdog; }
uint32_t fake_board_reset_requests() { return s_resets; }
bool fake_board_mcu_powersave() { return s_powersave; }
int32_t fake_board_irq_depth() { return s_irq_depth; }

int32_t board_gpio_init(uint32_t index, uint32_t config) {
  // A rejected call returns 1 and leaves the stored config as it was, so a pin never accepted
  // still reads -1.
  if (index >= BOARD_GPIO_COUNT || config > BOARD_GPIO_OUTPUT_OPEN_DRAIN_PULL_UP) return 1;
  s_configs[index] = static_cast<int32_t>(config);
  return 0;
}

void board_gpio_output_high(uint32_t index) {
  if (index < BOARD_GPIO_COUNT) s_levels[index] = true;
}

void board_gpio_output_low(uint32_t index) {
  if (index < BOARD_GPIO_COUNT) s_levels[index] = false;
}

namespace {
// It is defined after the atomics in this file, so they are already built when it runs. Configs
// then read -1 before any test calls the reset; zero-initialised, they would read 0.
const bool s_reset_at_start = (fake_board_reset(), true);
}  // namespace

// An out-of-range pin reads as low instead of indexing past the array.
bool board_gpio_input_get(uint32_t index) { return index < BOARD_GPIO_COUNT && s_levels[index]; }

void board_watchdog_refresh() { s_refreshes++; }

// exchange clears the cause, so one fake_board_set_watchdog_cause(true) is reported by exactly one
// call.
bool board_reset_was_watchdog() { return s_watchdog_cause.exchange(false); }

void board_system_reset() {
  // The counter is raised before the throw, so the test still sees the request after unwinding.
  s_resets++;
  throw FakeSystemReset{};
}

void board_mcu_powersave(bool on) { s_powersave = on; }
// Nothing clamps the depth, so an unlock without a lock takes it below zero, where
// fake_board_irq_depth shows it.
void board_irq_lock() { s_irq_depth++; }
void board_irq_unlock() { s_irq_depth--; }
