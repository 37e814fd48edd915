// The write routine behind the standard output: routes every write to the
// UART, to the SPI transmit queue or to both, by g_stdio_mode.
#include "platform/rtos.h"
#include "platform/uart.h"
#include "serial/serial.h"
#include "serial/serial_state.h"
#include "serial/spi.h"

RtosMutex* g_stdout_mutex = nullptr;
std::atomic<uint8_t> g_stdio_mode{0};

void QVSerial_StdoutWrite(const uint8_t* buffer, uint32_t count) {
  if (count == 0) return;
  // Created by QVSerial_Init before any output; a write before that goes
  // ahead unlocked.
  RtosMutex* const mutex = g_stdout_mutex;
  if (mutex != nullptr) rtos_mutex_lock(mutex);
  const uint8_t mode = g_stdio_mode.load(std::memory_order_relaxed);
  if (mode == 0 || mode == 1) uart_transmit(buffer, count);
  // With both interfaces the UART carries every byte, so the SPI half may
  // drop what a master that does not clock leaves no room for.
  if (mode == 0 || mode == 2) QVSpi_QueueOutput(buffer, count, mode == 0);
  if (mutex != nullptr) rtos_mutex_unlock(mutex);
}
