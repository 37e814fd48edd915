// AT+SFORM: the receive header form (nine switches and five framing bytes).
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "profile/profile.h"

namespace {

// AT+SFORM reads or sets the receive header form kept in g_profile. A query prints the switch
// string and then the five framing bytes. A set checks every field before it takes the profile
// lock, so a rejected command leaves the stored form as it was. The switch count is the size of
// the profile's switch array.
constexpr uint32_t SWITCH_COUNT = sizeof(DeviceProfile::sform_switches);
constexpr uint32_t FRAME_BYTES = 5;
// Start, Delim, End, Cls1, Cls2 when a field is absent.
constexpr uint8_t BUILT_IN_BYTES[FRAME_BYTES] = {0x7B, 0x2C, 0x7D, 0x0D, 0x0A};

// Accepts only a token exactly SWITCH_COUNT characters long and made of '0' and '1'; a missing
// token fails.
bool switches_ok(const char* token) {
  if (token == nullptr || std::strlen(token) != SWITCH_COUNT) return false;
  for (uint32_t i = 0; i < SWITCH_COUNT; ++i) {
    if (token[i] != '0' && token[i] != '1') return false;
  }
  return true;
}

void print_form() {
  const DeviceProfile& p = g_profile;
  const char* s = p.sform_switches;
  QVConsole_Print("%c%c%c%c%c%c%c%c%c,%02x,%02x,%02x,%02x,%02x", s[0], s[1], s[2], s[3], s[4], s[5],
                  s[6], s[7], s[8], p.sform_start, p.sform_delim, p.sform_end, p.sform_cls1,
                  p.sform_cls2);
}

}  // namespace

QV_HANDLER(SFORM) {
  (void)name;
  (void)name_len;
  if (is_query(args)) {
    print_form();
    return ST_OK;
  }
  char* cursor = args;
  const char* switches = next_token(&cursor);
  if (!switches_ok(switches)) return ST_INVALID_INPUT;
  uint8_t bytes[FRAME_BYTES];
  std::memcpy(bytes, BUILT_IN_BYTES, sizeof(bytes));
  // Trailing fields may be left off: "110000000,7E" sets only the start byte and keeps the other
  // four built-in bytes. Only the low byte of each hex value is kept.
  for (uint32_t i = 0; i < FRAME_BYTES; ++i) {
    const char* field = next_token(&cursor);
    if (field == nullptr) continue;
    uint32_t value = 0;
    if (parse_hex(field, &value) != 0) return ST_INVALID_INPUT;
    bytes[i] = static_cast<uint8_t>(value & 0xFFu);
  }
  // Socket threads format received blocks with it.
  QVProfile_Lock();
  std::memcpy(g_profile.sform_switches, switches, SWITCH_COUNT);
  g_profile.sform_start = bytes[0];
  g_profile.sform_delim = bytes[1];
  g_profile.sform_end = bytes[2];
  g_profile.sform_cls1 = bytes[3];
  g_profile.sform_cls2 = bytes[4];
  QVProfile_Unlock();
  return ST_OK;
}
