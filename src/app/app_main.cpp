// Second half of the start-up and the main loop that routes every input
// byte to the command line reader or the data path.
#include <cstring>

#include "app/app.h"
#include "app/button.h"
#include "app/monitor.h"
#include "at/reader.h"
#include "console/console.h"
#include "net/data_mode.h"
#include "net/data_mode_input.h"
#include "net/queue_task.h"
#include "platform/board.h"
#include "platform/dct.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"
#include "profile/profile.h"
#include "profile/section_store.h"
#include "wifi/wifi_link.h"

namespace {

constexpr const char* FIRMWARE_VERSION = "1.0.0.0";
constexpr uint32_t GPIO_ENTRIES = 5;

RtosThread* s_button_thread = nullptr;

bool scon_opens_at_start() {
  const char* type = g_profile.scon_open_type;
  return std::strncmp(type, "SO", sizeof(g_profile.scon_open_type)) == 0 ||
         std::strncmp(type, "S", sizeof(g_profile.scon_open_type)) == 0;
}

bool clear_stored_boot_join_once(void* contents, void*) {
  static_cast<DeviceProfile*>(contents)->boot_join_once = 0;
  return true;
}

// Clears the flag in the RAM copy and, through the stored image, in flash,
// so that no other unsaved RAM change is written with it.
void clear_boot_join_once() {
  g_profile.boot_join_once = 0;
  section_store_edit(DCT_APP_SECTION, clear_stored_boot_join_once, nullptr, SECTION_UART_ON);
}

// Writes only when the flag was set.
bool clear_device_configured(void* contents, void*) {
  auto& section = *static_cast<WifiConfigSection*>(contents);
  if (section.device_configured != 1) return false;
  section.device_configured = 0;
  return true;
}

// Command-mode input is taken up to the first byte that may run a line
// (carriage return, or the "/" of the "A/" repeat), so the line's command
// runs with the bytes after it still unread.
constexpr uint32_t COMMAND_PIECE_MAX = 128;

uint32_t command_piece_length(const uint8_t* bytes, uint32_t count) {
  if (count > COMMAND_PIECE_MAX) count = COMMAND_PIECE_MAX;
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '/') return i + 1;
  }
  return count;
}

// The echo of a piece as one write: a carriage return comes back as
// CR LF, a line feed not at all.
void echo(const uint8_t* bytes, uint32_t count) {
  uint8_t text[COMMAND_PIECE_MAX + 1];
  uint32_t length = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n') continue;
    text[length++] = bytes[i];
    if (bytes[i] == '\r') text[length++] = '\n';
  }
  QVConsole_Write(text, length);
}

void handle_command_input(const uint8_t* bytes, uint32_t count) {
  uint8_t piece[COMMAND_PIECE_MAX];
  const uint32_t length = command_piece_length(bytes, count);
  std::memcpy(piece, bytes, length);
  QVConsole_ConsumeInput(length);
  if (g_profile.echo_mode == 1) echo(piece, length);
  for (uint32_t i = 0; i < length; ++i) {
    // The data path may change the mode meanwhile (a connection opening).
    const uint8_t mode = g_data_mode.load();
    if (mode == DATA_MODE_COMMAND) QVCmd_ReadLine(piece[i]);
    if (mode == DATA_MODE_DATA) QVS2w_DataModeInput(piece[i]);
  }
}

}  // namespace

void QVApp_HandleInput(const uint8_t* bytes, uint32_t count) {
  const uint8_t mode = g_data_mode.load();
  if (mode == DATA_MODE_COMMAND) {
    handle_command_input(bytes, count);
    return;
  }
  if (mode != DATA_MODE_DATA) {
    QVConsole_ConsumeInput(count);
    return;
  }
  // The data path consumes what it takes as it goes. Nothing taken: data
  // mode has just ended, and the bytes go to the command reader next pass.
  QVS2w_DataModeInputRun(bytes, count, QVConsole_ConsumeInput);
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
  if (g_profile.wifi_mode != WIFI_MODE_STATION) return;
  section_store_edit(DCT_WIFI_CONFIG_SECTION, clear_device_configured, nullptr, SECTION_UART_ON);
}

void QVApp_AutoStart() {
  Create_Queue_Timer();
  QVLink_Disassociate(0, 0, 0);
  const bool join_once = g_profile.boot_join_once == 1;
  if (join_once) clear_boot_join_once();
  // The result is not printed: the link notifications tell the host.
  if (join_once || scon_opens_at_start()) QVLink_Join();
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
    const uint8_t* bytes = nullptr;
    const uint32_t count = QVConsole_PeekInput(&bytes);
    g_input_wait.store(0);
    QVMonitor_Update(&g_main_monitor, MAIN_MONITOR_PERIOD_MS);
    QVApp_HandleInput(bytes, count);
  }
}
