// AT+MMSG and AT+MECHO: the message level and the command-mode echo.
#include <atomic>
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "profile/profile.h"

namespace {

// "?" prints the setting; otherwise the first token must be a decimal number
// in min..max, which replaces the setting. Malformed input changes nothing.
// Every printing thread reads the message level: it is one byte, stored
// and read atomically.
StatusCode query_or_set(char* args, uint8_t* setting, uint32_t min, uint32_t max) {
  std::atomic_ref<uint8_t> shared(*setting);
  if (is_query(args)) {
    QVConsole_Print("%d\r\n", shared.load(std::memory_order_relaxed));
    return ST_OK;
  }
  char* cursor = args;
  const char* token = next_token(&cursor);
  uint32_t value = 0;
  if (token == nullptr || parse_decimal(token, &value) != 0) return ST_INVALID_INPUT;
  if (value < min || value > max) return ST_INVALID_INPUT;
  shared.store(static_cast<uint8_t>(value), std::memory_order_relaxed);
  return ST_OK;
}

}  // namespace

StatusCode QVCmd_MMSG(char* args, const char*, uint32_t) {
  return query_or_set(args, &g_profile.msg_level, 1, 3);
}

StatusCode QVCmd_MECHO(char* args, const char*, uint32_t) {
  return query_or_set(args, &g_profile.echo_mode, 0, 1);
}
