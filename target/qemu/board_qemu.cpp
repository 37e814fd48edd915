// The board on the emulated STM32F205: QEMU models no GPIO ports, no
// independent watchdog, no reset flags and no random number generator on
// this machine, so GPIO lines live in memory, a SysTick-driven stand-in
// keeps the watchdog's period and the reset cause lives in persistent RAM.
// The system reset is the core's own (SCB AIRCR), as on silicon.
#include "kernel_port.h"
#include "persistent_ram.h"
#include "platform/board.h"
#include "platform/bootloader.h"
#include "platform/random.h"
#include "platform/spi.h"
#include "stm32f2_regs.h"

namespace {

// Nothing outside drives the lines: an input reads its pull, an output its
// own level (the virtual board's rule for undriven lines).
uint8_t s_gpio_mode[BOARD_GPIO_COUNT];  // 0 = input with pull-up, as after reset
bool s_gpio_output[BOARD_GPIO_COUNT];

volatile uint32_t s_watchdog_refreshed_ms = 0;
bool s_reset_flags_read = false;

}  // namespace

int32_t board_gpio_init(uint32_t index, uint32_t config) {
  if (index >= BOARD_GPIO_COUNT || config > BOARD_GPIO_OUTPUT_OPEN_DRAIN_PULL_UP) return 1;
  s_gpio_mode[index] = static_cast<uint8_t>(config);
  return 0;
}

void board_gpio_output_high(uint32_t index) {
  if (index < BOARD_GPIO_COUNT) s_gpio_output[index] = true;
}

void board_gpio_output_low(uint32_t index) {
  if (index < BOARD_GPIO_COUNT) s_gpio_output[index] = false;
}

bool board_gpio_input_get(uint32_t index) {
  if (index >= BOARD_GPIO_COUNT) return false;
  const uint8_t mode = s_gpio_mode[index];
  if (mode >= BOARD_GPIO_OUTPUT_PUSH_PULL) return s_gpio_output[index];
  return mode == BOARD_GPIO_INPUT_PULL_UP;
}

// ---- watchdog stand-in, reset ---------------------------------------------------------

void board_watchdog_refresh() { s_watchdog_refreshed_ms = kernel::g_ticks; }

// From SysTick: a watchdog not refreshed within its period resets the MCU.
void port_tick_hook(uint32_t now) {
  if (now - s_watchdog_refreshed_ms < BOARD_WATCHDOG_PERIOD_MS) return;
  persistent_ram_set_reset_cause(RESET_WATCHDOG);
  mmio(SCB_AIRCR) = AIRCR_SYSRESETREQ;
  for (;;) {
  }
}

bool board_reset_was_watchdog() {
  if (s_reset_flags_read) return false;
  s_reset_flags_read = true;
  return persistent_ram().reset_cause == RESET_WATCHDOG;
}

void board_system_reset() {
  persistent_ram_set_reset_cause(RESET_SOFTWARE);
  asm volatile("dsb" ::: "memory");
  mmio(SCB_AIRCR) = AIRCR_SYSRESETREQ;
  asm volatile("dsb" ::: "memory");
  for (;;) {
  }
}

// Deep sleep would stop SysTick; the emulated CPU idles in WFI either way.
void board_mcu_powersave(bool) {}

// No random number generator on this machine: callers treat it as failed.
int32_t board_random(void*, uint32_t) { return 1; }

// No boot loader in the emulator: it refuses, and the firmware runs on.
void bootloader_enter_update_mode() {}

// No SPI master is wired to the emulated part: the slave is set up and
// never sees an exchange.
int32_t spi_slave_init(const SpiSlaveSettings&, SpiIsr) { return 0; }
bool spi_slave_tx_empty() { return false; }
void spi_slave_tx_load(uint8_t) {}
bool spi_slave_rx_ready() { return false; }
uint8_t spi_slave_rx_take() { return 0; }
