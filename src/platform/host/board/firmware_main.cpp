// The firmware process: what the MCU's reset handler and the SDK do before
// the application thread runs.
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "app/app.h"
#include "platform/host/board/board_registers.h"
#include "platform/host/board/firmware_host.h"
#include "platform/host/host_log.h"
#include "platform/host/net/stack_netif.h"
#include "platform/rtos.h"
#include "serial/serial.h"

namespace {

constexpr uint8_t APP_THREAD_PRIORITY = 7;
constexpr uint32_t APP_THREAD_STACK = 6144;

void app_thread(uint32_t /*arg*/) { application_start(); }

}  // namespace

void host_start_peripheral_thread(void* (*body)(void*)) {
  pthread_t thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_create(&thread, &attributes, body, nullptr);
  pthread_attr_destroy(&attributes);
}

void firmware_main() {
  rtos_time_ms();  // the clock counts from here
  BoardRegisters* registers = board_registers_attach(FIRMWARE_REGISTERS_FD);
  if (registers == nullptr) _exit(1);
  board_registers_set(registers);
  host_log_set_raw_terminal(registers->raw_terminal);

  // The firmware dies with its board; a board that is already gone means exit.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != registers->board_pid) _exit(0);
  // Stray writes to standard output must never reach the serial stream.
  dup2(STDERR_FILENO, STDOUT_FILENO);

  if (!dct_host_open(registers->flash_path)) host_log("cannot read flash file %s", registers->flash_path);
  uart_host_attach(FIRMWARE_UART_FD);
  spi_host_attach(FIRMWARE_SPI_FD);
  net_stack_attach(FIRMWARE_FRAMES_FD);
  QVSerial_Init();

  RtosThread* app = nullptr;
  if (rtos_thread_create(&app, APP_THREAD_PRIORITY, "app_thread", app_thread, APP_THREAD_STACK, 0) !=
      RTOS_SUCCESS) {
    host_log("cannot create the application thread");
    _exit(1);
  }
  for (;;) pause();
}
