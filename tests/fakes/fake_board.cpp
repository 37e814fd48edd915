// Fake board for unit tests (see fake_board.h).
#include "fakes/fake_board.h"

#include <atomic>

namespace {
std::atomic<bool> g_levels[BOARD_GPIO_COUNT];
std::atomic<int32_t> g_configs[BOARD_GPIO_COUNT];
std::atomic<uint32_t> g_refreshes{0};
std::atomic<bool> g_watchdog_cause{false};
std::atomic<uint32_t> g_resets{0};
std::atomic<bool> g_powersave{false};
std::atomic<int32_t> g_irq_depth{0};
}  // namespace

void fake_board_reset() {
  for (uint32_t i = 0; i < BOARD_GPIO_COUNT; i++) {
    g_levels[i] = false;
    g_configs[i] = -1;
  }
  g_refreshes = 0;
  g_watchdog_cause = false;
  g_resets = 0;
  g_powersave = false;
  g_irq_depth = 0;
}

uint32_t fake_board_gpio_level(uint32_t index) { return g_levels[index] ? 1 : 0; }
void fake_board_set_gpio_input(uint32_t index, bool high) { g_levels[index] = high; }
int32_t fake_board_gpio_config(uint32_t index) { return g_configs[index]; }
uint32_t fake_board_watchdog_refreshes() { return g_refreshes; }
void fake_board_set_watchdog_cause(bool watchdog) { g_watchdog_cause = watchdog; }
uint32_t fake_board_reset_requests() { return g_resets; }
bool fake_board_mcu_powersave() { return g_powersave; }
int32_t fake_board_irq_depth() { return g_irq_depth; }

int32_t board_gpio_init(uint32_t index, uint32_t config) {
  if (index >= BOARD_GPIO_COUNT || config > BOARD_GPIO_OUTPUT_OPEN_DRAIN_PULL_UP) return 1;
  g_configs[index] = static_cast<int32_t>(config);
  return 0;
}

void board_gpio_output_high(uint32_t index) {
  if (index < BOARD_GPIO_COUNT) g_levels[index] = true;
}

void board_gpio_output_low(uint32_t index) {
  if (index < BOARD_GPIO_COUNT) g_levels[index] = false;
}

namespace {
const bool g_reset_at_start = (fake_board_reset(), true);
}  // namespace

bool board_gpio_input_get(uint32_t index) { return index < BOARD_GPIO_COUNT && g_levels[index]; }

void board_watchdog_refresh() { g_refreshes++; }

bool board_reset_was_watchdog() { return g_watchdog_cause.exchange(false); }

void board_system_reset() {
  g_resets++;
  throw FakeSystemReset{};
}

void board_mcu_powersave(bool on) { g_powersave = on; }
void board_irq_lock() { g_irq_depth++; }
void board_irq_unlock() { g_irq_depth--; }
