// AT+MMSG and AT+MECHO: the message level and the command-mode echo.
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "profile/profile.h"

namespace {

// "?" prints the setting; otherwise the first token must be a decimal number
// in min..max, which replaces the setting. Malformed input changes nothing.
StatusCode query_or_set(char* args, uint8_t* setting, uint32_t min, uint32_t max) {
  if (std::strcmp(args, "?") == 0) {
    QVConsole_Print("%d\r\n", *setting);
    return ST_OK;
  }
  char* cursor = args;
  const char* token = next_token(&cursor);
  uint32_t value = 0;
  if (token == nullptr || parse_decimal(token, &value) != 0) return ST_INVALID_INPUT;
  if (value < min || value > max) return ST_INVALID_INPUT;
  *setting = static_cast<uint8_t>(value);
  return ST_OK;
}

}  // namespace

StatusCode QVCmd_MMSG(char* args, const char*, uint32_t) {
  return query_or_set(args, &g_profile.msg_level, 1, 3);
}

StatusCode QVCmd_MECHO(char* args, const char*, uint32_t) {
  return query_or_set(args, &g_profile.echo_mode, 0, 1);
}
