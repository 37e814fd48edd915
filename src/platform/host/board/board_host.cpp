// The microcontroller board seen from the firmware: GPIO, watchdog, reset
// cause, system reset, power saving and interrupt masking, all backed by the
// board registers the board process shares with this process.
#include <unistd.h>

#include <mutex>

#include "platform/board.h"
#include "platform/host/board/board_registers.h"
#include "platform/host/board/firmware_host.h"
#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/stack_netif.h"
#include "platform/rtos.h"

namespace {
// The "interrupt mask": the UART receive thread holds it while it runs the
// receive interrupt routine.
std::recursive_mutex s_irq_lock;
}  // namespace

int32_t board_gpio_init(uint32_t index, uint32_t config) {
  if (index >= BOARD_GPIO_COUNT || config > BOARD_GPIO_OUTPUT_OPEN_DRAIN_PULL_UP) return 1;
  board_registers().gpio_mode[index] = static_cast<uint8_t>(config);
  spi_host_line_changed(index);
  return 0;
}

void board_gpio_output_high(uint32_t index) {
  if (index >= BOARD_GPIO_COUNT) return;
  board_registers().gpio_output[index] = 1;
  spi_host_line_changed(index);
}

void board_gpio_output_low(uint32_t index) {
  if (index >= BOARD_GPIO_COUNT) return;
  board_registers().gpio_output[index] = 0;
  spi_host_line_changed(index);
}

bool board_gpio_input_get(uint32_t index) {
  if (index >= BOARD_GPIO_COUNT) return false;
  return gpio_read_level(board_registers(), index);
}

void board_watchdog_refresh() {
  BoardRegisters& registers = board_registers();
  // A hogged CPU runs nothing else, so no refresh gets through any more.
  if (registers.cpu_hogged) return;
  registers.watchdog_refresh_ms = host_monotonic_ms();
}

bool board_reset_was_watchdog() {
  uint32_t flags = board_registers().reset_flags.exchange(0);
  return (flags & RESET_FLAG_WATCHDOG) != 0;
}

void board_system_reset() {
  net_stack_flush(RESET_FLUSH_MS);
  // The board sees this exit status and starts a fresh firmware process.
  _exit(FIRMWARE_EXIT_SYSTEM_RESET);
}

void board_mcu_powersave(bool on) {
  board_registers().mcu_powersave = on;
  host_log("MCU power save %s", on ? "on" : "off");
}

void board_irq_lock() { s_irq_lock.lock(); }
void board_irq_unlock() { s_irq_lock.unlock(); }

void rtos_hog_cpu_forever() {
  // A priority-0 spin starves every other thread, so refreshes stop; the
  // host thread just blocks instead of burning a CPU.
  board_registers().cpu_hogged = true;
  for (;;) pause();
}
