// The function button's polling thread and its actions.
#include "app/button.h"

#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "at/status.h"
#include "build_settings.h"
#include "console/console.h"
#include "platform/board.h"
#include "platform/wifi.h"
#include "platform/bootloader.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "profile/profile.h"
#include "profile/section_store.h"
#include "serial/spi.h"

namespace {

// Presses at most this far apart add up; the action runs once this long has
// passed after the last press (five polls when each comes on time).
constexpr uint32_t WINDOW_MS = 500;

constexpr const char* AP_SSID_PREFIX = "Tarko310_AP_";
constexpr const char* AP_ADDRESS = "192.168.12.1";
constexpr const char* AP_MASK = "255.255.255.0";
constexpr uint16_t AP_SERVICE_PORT = 5000;

// Zero-filled, terminated text in a fixed field.
void set_text(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  const size_t length = std::strlen(text);
  std::memcpy(field, text, length < size ? length : size - 1);
}

// The stored image, not the RAM profile, becomes an access point with the
// configuration web server behind a fixed socket service.
bool make_access_point(void* contents, void*) {
  DeviceProfile& stored = *static_cast<DeviceProfile*>(contents);
  uint8_t mac[6] = {};
  wifi_mac_get(mac);
  char ssid[sizeof stored.ap_ssid];
  std::snprintf(ssid, sizeof ssid, "%s%02X%02X%02X%02X%02X%02X", AP_SSID_PREFIX, mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
  stored.wifi_mode = WIFI_MODE_ACCESS_POINT;
  stored.dhcp_enabled = 0;
  set_text(stored.ap_ssid, sizeof stored.ap_ssid, ssid);
  stored.ap_security = WIFI_SECURITY_WPA2_MIXED;
  const char* key = TARKO_BUTTON_AP_PASSPHRASE;
  const size_t key_len = std::strlen(key) < sizeof stored.ap_key ? std::strlen(key) : sizeof stored.ap_key - 1;
  std::memset(stored.ap_key, 0, sizeof stored.ap_key);
  std::memcpy(stored.ap_key, key, key_len);
  stored.ap_key_len = static_cast<uint8_t>(key_len);
  set_text(stored.ip_address, sizeof stored.ip_address, AP_ADDRESS);
  set_text(stored.gateway, sizeof stored.gateway, AP_ADDRESS);
  set_text(stored.subnet_mask, sizeof stored.subnet_mask, AP_MASK);
  stored.boot_join_once = 1;
  set_text(stored.scon_open_type, sizeof stored.scon_open_type, "O");
  set_text(stored.scon_sock_type, sizeof stored.scon_sock_type, "TSN");
  set_text(stored.scon_remote_ip, sizeof stored.scon_remote_ip, "");
  stored.scon_remote_port = 0;
  stored.scon_local_port = AP_SERVICE_PORT;
  stored.scon_data_mode = 1;
  return true;
}

void access_point_action() {
  QVConsole_Print("Set AP Mode & Web Server Launch\r\n");
  section_store_edit(DCT_APP_SECTION, make_access_point, nullptr, SECTION_UART_ON);
  QVS2w_StatusNotify(ST_OK, 0);
  QVApp_Reset();
}

void factory_default_action() {
  QVConsole_Print("Set Factory Default\r\n");
  QVProfile_FactoryReset();
}

// A press is a change to low. A press within WINDOW_MS of the last one adds
// to the count; the action for the count is due at the first poll WINDOW_MS
// or more after the last press. The window is measured on the clock, not
// counted in polls, so polls that all come a little late do not stretch it.
// A press is dated when a poll on time would have seen it: a poll that
// comes very late does not push it out of the window. A late poll that sees
// a press after the window has closed runs the action due first and starts
// a new count with that press.
uint32_t count_press(ButtonState& state, bool reading, uint32_t now_ms) {
  const bool pressed = reading != state.previous && !reading;
  const uint32_t since_poll = now_ms - state.last_poll_ms;
  const uint32_t seen_ms = since_poll > BUTTON_POLL_MS ? state.last_poll_ms + BUTTON_POLL_MS : now_ms;
  state.last_poll_ms = now_ms;
  if (pressed && state.presses != 0 && seen_ms - state.last_press_ms <= WINDOW_MS) {
    ++state.presses;
    state.last_press_ms = seen_ms;
    return 0;
  }
  uint32_t due = 0;
  if (state.presses != 0 && now_ms - state.last_press_ms >= WINDOW_MS) {
    due = state.presses;
    state.presses = 0;
  }
  if (pressed) {
    state.presses = 1;
    state.last_press_ms = seen_ms;
  }
  return due;
}

}  // namespace

void QVButton_Step(ButtonState& state) {
  const bool reading = board_gpio_input_get(BOARD_GPIO_BUTTON);
  const uint32_t due = count_press(state, reading, rtos_time_ms());
  if (due != 0) QVButton_Action(due);
  rtos_delay_ms(BUTTON_POLL_MS);
  state.previous = reading;
  QVSpi_RxFlowCheck();
}

void QVButton_Thread(uint32_t) {
  const uint32_t now = rtos_time_ms();
  ButtonState state{false, 0, now, now};
  for (;;) QVButton_Step(state);
}

void QVButton_Action(uint32_t count) {
  switch (count) {
    case 1:
      access_point_action();
      return;
    case 2:
      QVConsole_Print("Set OTA Mode\r\n");
      bootloader_enter_update_mode();
      return;
    case 3:
      factory_default_action();
      return;
    default:
      QVConsole_Print("Error\r\n");
      return;
  }
}
