// Second half of the start-up and the main loop that routes every input
// byte to the command line reader or the data path.
#include <cstring>
#include <cstdlib>

#include "app/app.h"
#include "app/button.h"
#include "app/monitor.h"
#include "at/cmd_table.h"
#include "at/reader.h"
#include "console/console.h"
#include "net/data_path.h"
#include "net/queue_task.h"
#include "platform/board.h"
#include "platform/dct.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"
#include "profile/profile.h"
#include "wifi/wifi_link.h"

namespace {

constexpr const char* FIRMWARE_VERSION = "1.0.0.0";
constexpr uint8_t DATA_MODE_COMMAND = 0;
constexpr uint8_t DATA_MODE_DATA = 1;
constexpr uint32_t GPIO_ENTRIES = 5;

RtosThread* s_button_thread = nullptr;

bool scon_opens_at_start() {
  const char* type = g_profile.scon_open_type;
  return std::strncmp(type, "SO", sizeof(g_profile.scon_open_type)) == 0 ||
         std::strncmp(type, "S", sizeof(g_profile.scon_open_type)) == 0;
}

// Clears the flag in the RAM copy and, through a separate copy of the stored
// image, in flash, so that no other unsaved RAM change is written with it.
void clear_boot_join_once() {
  g_profile.boot_join_once = 0;
  auto* stored = static_cast<DeviceProfile*>(std::malloc(sizeof(DeviceProfile)));
  if (stored == nullptr) return;
  if (dct_read_section(DCT_APP_SECTION, 0, stored, sizeof(*stored)) == 0) {
    stored->boot_join_once = 0;
    wiced_dct_write_app_section(stored, sizeof(*stored));
  }
  std::free(stored);
}

void join_network() {
  char no_args[1] = "";
  QVCmd_WJOIN(no_args, "+WJOIN", 6);
}

void echo(uint8_t byte) {
  if (byte == '\r') {
    QVConsole_Write("\r\n", 2);
    return;
  }
  QVConsole_PutChar(byte);
}

}  // namespace

void QVApp_HandleInput(uint8_t byte) {
  uint8_t mode = g_data_mode.load();
  if (mode == DATA_MODE_COMMAND && g_profile.echo_mode == 1 && byte != '\n') {
    echo(byte);
    // The echo may have taken long enough for the data path to change mode.
    mode = g_data_mode.load();
  }
  if (mode == DATA_MODE_COMMAND) {
    QVCmd_ReadLine(byte);
    return;
  }
  if (mode == DATA_MODE_DATA) QVS2w_DataModeInput(byte);
}

void QVApp_Main() {
  // Output is unbuffered by construction: the console hands every write to
  // the serial routines at once.
  QVConsole_InitMutex();
  QVConsole_PrintStatus("Tarko310 Version %s (Orvane Co.Ltd)\r\n", FIRMWARE_VERSION);
  wifi_link_callbacks_register(QVLink_UpCallback, QVLink_DownCallback);
  QVApp_LedControl(0, 1, 3, 5, 50, 0);
  QVApp_ClearConfiguredFlag();
  QVApp_AutoStart();
  QVApp_GpioInit();
  // The main loop starts whatever the creation's result.
  rtos_thread_create(&s_button_thread, BUTTON_THREAD_PRIORITY, "check gpio thread", QVButton_Thread,
                     BUTTON_THREAD_STACK, 0);
  QVApp_MainLoop();
}

void QVApp_ClearConfiguredFlag() {
  if (g_profile.wifi_mode != 0) return;
  // malloc reports exhaustion on every target; a nothrow new may abort.
  auto* section = static_cast<WifiConfigSection*>(std::malloc(sizeof(WifiConfigSection)));
  if (section == nullptr) return;
  if (dct_read_section(DCT_WIFI_CONFIG_SECTION, 0, section, sizeof(*section)) == 0 &&
      section->device_configured == 1) {
    section->device_configured = 0;
    wiced_dct_write_wifi_config_section(section, sizeof(*section));
  }
  std::free(section);
}

void QVApp_AutoStart() {
  Create_Queue_Timer();
  QVLink_Disassociate(0, 0, 0);
  const bool join_once = g_profile.boot_join_once == 1;
  if (join_once) clear_boot_join_once();
  if (join_once || scon_opens_at_start()) join_network();
}

void QVApp_GpioInit() {
  for (uint32_t i = 0; i < GPIO_ENTRIES; ++i) {
    const GpioConfig& entry = g_profile.gpio_config[i];
    const uint32_t index = entry.pin - 1;
    // A pin number outside the board (0 included) names no line to drive.
    if (index >= BOARD_GPIO_COUNT) continue;
    board_gpio_init(index, entry.config & 0xFFu);
    if (entry.direction != 1) continue;
    if (entry.level == 0) board_gpio_output_low(index);
    if (entry.level == 1) board_gpio_output_high(index);
  }
}

void QVApp_MainLoop() {
  for (;;) {
    g_input_wait.store(1);
    const uint8_t byte = QVConsole_GetChar();
    g_input_wait.store(0);
    QVMonitor_Update(&g_main_monitor, MAIN_MONITOR_PERIOD_MS);
    QVApp_HandleInput(byte);
  }
}
