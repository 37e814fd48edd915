// The serial setting page's request: the five UART values through AT+USET
// with its store-without-restart form; the page then requests the restart.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "at/cmd_table.h"
#include "web/field_list.h"
#include "web/web_output.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace {

constexpr uint32_t SERIAL_BUFFER = 512;
constexpr uint32_t RATE_MAX = 11;
constexpr uint32_t VALUE_MAX = 3;
constexpr uint32_t VALUE_COUNT = 5;
// "BR,PR,WL,SB,FC,W": room for five values of the widest size.
constexpr uint32_t USET_TEXT = VALUE_COUNT * (RATE_MAX + 2) + 2;

const char* const KEYS[VALUE_COUNT] = {"BR:", "PR:", "WL:", "SB:", "FC:"};
const uint32_t LIMITS[VALUE_COUNT] = {RATE_MAX, VALUE_MAX, VALUE_MAX, VALUE_MAX, VALUE_MAX};

struct SerialWork {
  char fields[SERIAL_BUFFER];
  char values[VALUE_COUNT][RATE_MAX + 1];
  char uset[USET_TEXT];
};

// A value that would split or quote AT+USET's arguments cannot be one of its
// settings.
bool fits_argument(const char* value) {
  return std::strchr(value, ',') == nullptr && std::strchr(value, '"') == nullptr;
}

// The five values by key; a missing field leaves its value empty. False when
// a value is too long for its setting or cannot be an argument.
bool read_values(SerialWork* work) {
  std::memset(work->values, 0, sizeof(work->values));
  char* cursor = work->fields;
  while (char* field = field_list_next(&cursor)) {
    for (uint32_t i = 0; i < VALUE_COUNT; i++) {
      const char* value;
      if (!field_has_key(field, KEYS[i], &value)) continue;
      if (std::strlen(value) > LIMITS[i] || !fits_argument(value)) return false;
      std::strcpy(work->values[i], value);
    }
  }
  return true;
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
  // Invalid settings are refused by AT+USET without a word; either way the
  // page's restart follows.
  if (read_values(work)) {
    std::snprintf(work->uset, sizeof(work->uset), "%s,%s,%s,%s,%s,W", work->values[0],
                  work->values[1], work->values[2], work->values[3], work->values[4]);
    QVCmd_USET(work->uset, "+USET=", 6);
  }
  std::free(work);
  return 0;
}
