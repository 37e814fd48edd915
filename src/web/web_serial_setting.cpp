// The serial setting page's request: the five UART values, checked and
// stored as AT+USET does without restarting; the page then requests the
// restart.
#include <cstdlib>
#include <cstring>

#include "serial/serial.h"
#include "web/field_list.h"
#include "web/web_output.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace {

constexpr uint32_t SERIAL_BUFFER = 512;
constexpr uint32_t RATE_MAX = 11;
constexpr uint32_t VALUE_MAX = 3;
constexpr uint32_t VALUE_COUNT = UART_SETTING_FIELDS;

const char* const KEYS[VALUE_COUNT] = {"BR:", "PR:", "WL:", "SB:", "FC:"};
const uint32_t LIMITS[VALUE_COUNT] = {RATE_MAX, VALUE_MAX, VALUE_MAX, VALUE_MAX, VALUE_MAX};

struct SerialWork {
  char fields[SERIAL_BUFFER];
  char values[VALUE_COUNT][RATE_MAX + 1];
};

// The five values by key; a missing field leaves its value empty. False when
// a value is too long for its setting.
bool read_values(SerialWork* work) {
  std::memset(work->values, 0, sizeof(work->values));
  char* cursor = work->fields;
  while (char* field = field_list_next(&cursor)) {
    for (uint32_t i = 0; i < VALUE_COUNT; i++) {
      const char* value;
      if (!field_has_key(field, KEYS[i], &value)) continue;
      if (std::strlen(value) > LIMITS[i]) return false;
      std::strcpy(work->values[i], value);
    }
  }
  return true;
}

// Valid settings go to the stored profile as AT+USET stores them.
void store_values(const SerialWork* work) {
  const char* fields[UART_SETTING_FIELDS];
  for (uint32_t i = 0; i < VALUE_COUNT; i++) fields[i] = work->values[i];
  QVSerial_StoreUartSettings(fields);
}

}  // namespace

QV_WEB_HANDLER(SerialSetting) {
  (void)argument;
  if (!QVWeb_RequireLogin(stream)) return 0;
  auto* work = static_cast<SerialWork*>(std::malloc(sizeof(SerialWork)));
  if (work == nullptr || !field_list_load(query, work->fields, sizeof(work->fields))) {
    std::free(work);
    web_write(stream, "<p class=\"fail\">Fail:Setting value is wrong</p>\r\n");
    return 0;
  }
  web_write(stream,
            "<p class=\"ok\">Success:Tarko310 will be restart. Web Server stopped</p>"
            "<script>WiFi20_Reset();</script>\r\n");
  // Invalid settings are refused without a word; either way the page's
  // restart follows.
  if (read_values(work)) store_values(work);
  std::free(work);
  return 0;
}
