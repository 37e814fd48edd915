// Start-up of the application thread: the system monitor, the profile, the
// host UART, the SDK and the watchdog supervision.
#include <atomic>

#include "app/app.h"
#include "app/monitor.h"
#include "at/status.h"
#include "console/console.h"
#include "net/socket_options.h"
#include "platform/board.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "profile/profile.h"
#include "serial/serial.h"
#include "serial/spi.h"

namespace {

constexpr uint32_t WATCHDOG_REFRESH_PERIOD_MS = 1000;
constexpr uint32_t RESET_NOTICE_DELAY_MS = 10;
constexpr uint32_t SPI_HOST_PORT = 0;
constexpr uint32_t SPI_CHIP_SELECT_PIN = 26;
constexpr uint32_t SPI_CLOCK_HZ = 30000000;
constexpr uint8_t SPI_DATA_BITS = 8;

RtosThread* s_monitor_thread = nullptr;
RtosTimedEvent* s_watchdog_event = nullptr;

// Runs as a timed event on the hardware I/O worker every WATCHDOG_REFRESH_PERIOD_MS; it only
// refreshes the watchdog and always returns 0.
int32_t refresh_watchdog(void*) {
  board_watchdog_refresh();
  return 0;
}

}  // namespace

// The monitor state is cleared before its thread starts; this thread then carries on into
// QVApp_Start and never comes back.
void application_start() {
  QVMonitor_Clear();
  rtos_thread_create(&s_monitor_thread, 0, "system monitor", QVMonitor_Thread, 512, 0);
  QVApp_Start();
}

void QVApp_Start() {
  QVProfile_Init();
  QVSerial_ApplyUartConfig();
  // These copies read g_profile, so they must follow QVProfile_Init.
  g_stdio_mode.store(g_profile.stdio_mode);
  g_tcp_send_timeout_ms.store(g_profile.tcp_send_timeout_ms);
  QVSpi_Init({SPI_HOST_PORT, SPI_CHIP_SELECT_PIN, SPI_CLOCK_HZ, g_profile.spi_mode, SPI_DATA_BITS});
  wifi_sdk_init();
  // Registered with the same period the main loop passes to QVMonitor_Update on each pass.
  QVMonitor_Register(&g_main_monitor, MAIN_MONITOR_PERIOD_MS);
  rtos_timed_event_register(&s_watchdog_event, RTOS_HARDWARE_IO_WORKER, refresh_watchdog,
                            WATCHDOG_REFRESH_PERIOD_MS, nullptr);
  QVApp_Main();
}

int32_t QVPlatform_Init() {
  QVConsole_Trace("\r\nPlatform BCMUSI11 initialised\r\n");
  // A normal start returns 0; after a watchdog reset the host gets ST_RESET, 10 ms pass, and the
  // system resets.
  if (!board_reset_was_watchdog()) return 0;
  QVConsole_Log("Watchdog reset occurred previously.");
  QVS2w_StatusNotify(ST_RESET, 0);
  rtos_delay_ms(RESET_NOTICE_DELAY_MS);
  board_system_reset();
}
