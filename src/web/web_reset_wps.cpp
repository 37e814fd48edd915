// The restart request of the setting pages and the WPS start.
#include <cstring>

#include "app/app.h"
#include "console/console.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "profile/profile.h"
#include "profile/section_store.h"
#include "web/web_output.h"
#include "web/web_pages.h"
#include "web/web_session.h"
#include "wifi/wifi_link.h"

namespace {

constexpr uint32_t PIN_MAX = 8;
constexpr uint32_t LEAVE_SETTLE_MS = 500;
constexpr const char* PIN_FIELD = "pin=";

// The PIN of "pin=<PIN>" up to "&", a line feed or the end; "" when the
// query is no PIN request. False when the PIN is longer than a WPS PIN.
bool read_pin(const char* query, char pin[PIN_MAX + 1]) {
  pin[0] = '\0';
  const size_t field_length = std::strlen(PIN_FIELD);
  if (std::strlen(query) <= field_length || std::strncmp(query, PIN_FIELD, field_length) != 0) {
    return true;
  }
  const char* start = query + field_length;
  const size_t length = std::strcspn(start, "&\n");
  if (length > PIN_MAX) return false;
  std::memcpy(pin, start, length);
  pin[length] = '\0';
  return true;
}

// The enrolled network may use any channel: the restart that follows mirrors
// the stored profile into the Wi-Fi section, so the previous network's
// channel and BSSID go, as they went from the section.
bool set_any_channel(void* contents, void*) {
  auto& stored = *static_cast<DeviceProfile*>(contents);
  stored.sta_channel = 0;
  std::memset(stored.sta_bssid, 0, sizeof(stored.sta_bssid));
  return true;
}

void store_any_channel() {
  section_store_edit(DCT_APP_SECTION, set_any_channel, nullptr, SECTION_UART_ON);
}

}  // namespace

QV_WEB_HANDLER(Reset) {
  (void)query;
  (void)argument;
  if (!QVWeb_RequireLogin(stream)) return 0;
  QVApp_Reset();
}

QV_WEB_HANDLER(WpsGo) {
  (void)argument;
  if (!QVWeb_RequireLogin(stream)) return 0;
  char pin[PIN_MAX + 1];
  if (!read_pin(query, pin)) {
    web_write(stream, "<p class=\"fail\">Fail:Setting value is wrong</p>\r\n");
    return 0;
  }
  const uint8_t mode = pin[0] != '\0' ? WIFI_WPS_PIN : WIFI_WPS_PUSH_BUTTON;
  // Leaving the network also ends this web server after the current request.
  QVLink_Leave();
  rtos_delay_ms(LEAVE_SETTLE_MS);
  const int32_t status = QVLink_WpsRequest(mode, pin);
  if (status != 0) {
    QVConsole_Log("Request WPS Fail, Status : %d", static_cast<int>(status));
  } else {
    store_any_channel();
  }
  QVApp_Reset();
}
