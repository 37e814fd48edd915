// System information and small settings commands: AT+MINFO, AT+MEXT1 and
// AT+MCWUI (web login).
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "profile/profile.h"

namespace {

constexpr const char* HARDWARE_VERSION = "Tarko310 Rev 1.0";
constexpr uint32_t WEB_LOGIN_MAX = sizeof(DeviceProfile::web_user) - 1;  // 20 characters
static_assert(sizeof(DeviceProfile::web_password) == sizeof(DeviceProfile::web_user));

// A present token of at most 20 characters.
bool login_text_ok(const char* token) {
  return token && std::strlen(token) <= WEB_LOGIN_MAX;
}

// Exact, case-sensitive match with a stored field that may lack a terminator.
bool matches_field(const char* token, const char (&field)[WEB_LOGIN_MAX + 1]) {
  return std::strncmp(token, field, sizeof field) == 0;
}

void store_field(char (&field)[WEB_LOGIN_MAX + 1], const char* token) {
  // The token fits (checked before): the rest of the field is zero-filled.
  std::memset(field, 0, sizeof field);
  std::memcpy(field, token, std::strlen(token));
}

}  // namespace

QV_HANDLER(MINFO) {
  (void)args;
  (void)name;
  (void)name_len;
  QVConsole_Print("FW version/HW version\r\n");
  QVConsole_Print("%s/%s\r\n", PROFILE_VERSION, HARDWARE_VERSION);
  return ST_OK;
}

QV_HANDLER(MEXT1) {
  (void)name;
  (void)name_len;
  char* cursor = args;
  const char* first = next_token(&cursor);
  const char* second = next_token(&cursor);
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  if (!first || !second) return ST_INVALID_INPUT;
  if (parse_decimal(first, &value1) != 0 || parse_decimal(second, &value2) != 0) {
    return ST_INVALID_INPUT;
  }
  g_profile.ext1_value1 = uint16_t(value1);
  g_profile.ext1_value2 = uint16_t(value2);
  return ST_OK;
}

QV_HANDLER(MCWUI) {
  (void)name;
  (void)name_len;
  if (is_query(args)) {
    // The password is never shown: an empty field stands in for it.
    QVConsole_Print("%.20s,%s\r\n", g_profile.web_user, "");
    return ST_OK;
  }
  char* cursor = args;
  const char* user = next_token(&cursor);
  if (!login_text_ok(user) || !matches_field(user, g_profile.web_user)) return ST_INVALID_INPUT;
  const char* password = next_token(&cursor);
  if (!login_text_ok(password) || !matches_field(password, g_profile.web_password)) {
    return ST_INVALID_INPUT;
  }
  const char* new_user = next_token(&cursor);
  if (!login_text_ok(new_user)) return ST_INVALID_INPUT;
  const char* new_password = next_token(&cursor);
  if (!login_text_ok(new_password)) return ST_INVALID_INPUT;
  // The web login reads the running values from the server's thread.
  QVProfile_Lock();
  store_field(g_profile.web_user, new_user);
  store_field(g_profile.web_password, new_password);
  QVProfile_Unlock();
  return ST_OK;
}
