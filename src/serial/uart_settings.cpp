// Host UART line settings: applying the profile's settings at start-up and
// the AT+USET command that changes them.
#include <cstring>

#include "app/app.h"
#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/uart.h"
#include "profile/profile.h"
#include "serial/serial.h"

namespace {

// The mode that QVSerial_StoreUartSettings stores with every accepted setting.
constexpr uint16_t UART_MODE_RX_TX = 0x000C;
constexpr uint16_t UART_WORD_8 = 0x0000;
// The word length for a frame of eight data bits plus a parity bit (see word_length_for).
constexpr uint16_t UART_WORD_9 = 0x1000;
constexpr uint16_t UART_PARITY_NONE = 0x0000;

struct TextValue {
  const char* text;
  uint16_t value;
};

// Parity accepts either case. Stop-bit texts must match exactly.
constexpr TextValue PARITY_VALUES[] = {
    {"n", 0x0000}, {"N", 0x0000}, {"e", 0x0400}, {"E", 0x0400}, {"o", 0x0600}, {"O", 0x0600},
};
constexpr TextValue STOP_BITS_VALUES[] = {{"1", 0x0000}, {"0.5", 0x1000}, {"2", 0x2000}, {"1.5", 0x3000}};
constexpr TextValue FLOW_VALUES[] = {{"N", 0x0000}, {"HW", 0x0300}};

// Linear search for a case-sensitive exact match. On no match, *value is left unchanged and false
// is returned.
template <size_t N>
bool lookup(const TextValue (&table)[N], const char* text, uint16_t* value) {
  if (text == nullptr) return false;
  for (const TextValue& entry : table) {
    if (std::strcmp(entry.text, text) != 0) continue;
    *value = entry.value;
    return true;
  }
  return false;
}

// Word length as stored: the frame includes the parity bit.
bool word_length_for(const char* text, uint16_t parity, uint16_t* value) {
  if (text == nullptr) return false;
  // For example, "8" with parity "E" (0x0400) stores UART_WORD_9, and "7" with "E" stores
  // UART_WORD_8. "7" with parity "n" is rejected.
  if (std::strcmp(text, "8") == 0) {
    *value = parity == UART_PARITY_NONE ? UART_WORD_8 : UART_WORD_9;
    return true;
  }
  if (std::strcmp(text, "7") == 0 && parity != UART_PARITY_NONE) {
    *value = UART_WORD_8;
    return true;
  }
  return false;
}

// The flow control value, matched without regard to case.
bool flow_control_for(const char* text, uint16_t* value) {
  if (text == nullptr) return false;
  char upper[3] = {};
  // Texts of three or more characters are rejected before the copy, so strcpy fits upper with its
  // terminator. After str_upper, "hw" matches "HW".
  if (std::strlen(text) >= sizeof(upper)) return false;
  std::strcpy(upper, text);
  str_upper(upper);
  return lookup(FLOW_VALUES, upper, value);
}

// The working settings: the serial page changes them on the HTTP server's
// thread, a command on the application thread.
UartConfig working_uart_config() {
  QVProfile_Lock();
  const UartConfig config = g_profile.uart_config;
  QVProfile_Unlock();
  return config;
}

}  // namespace

void QVSerial_ApplyUartConfig() {
  // The fields go to the UART in UartLineSettings order: baud rate, word length, stop bits,
  // parity, mode, flow control. The UART is disabled while it is reconfigured.
  const UartConfig& c = g_profile.uart_config;
  const UartLineSettings settings = {c.baud_rate, c.word_length, c.stop_bits,
                                     c.parity,    c.mode,        c.hw_flow_control};
  uart_enable(false);
  uart_configure(settings);
  uart_enable(true);
}

bool QVSerial_StoreUartSettings(const char* const fields[UART_SETTING_FIELDS]) {
  // Parsing starts from a copy of the current settings. Any invalid field returns before the
  // profile is touched, so a bad command changes nothing.
  UartConfig parsed = working_uart_config();
  const char* baud = fields[0];
  if (!token_present(baud) || parse_decimal(baud, &parsed.baud_rate) != 0) return false;
  if (!lookup(PARITY_VALUES, fields[1], &parsed.parity)) return false;
  if (!word_length_for(fields[2], parsed.parity, &parsed.word_length)) return false;
  if (!lookup(STOP_BITS_VALUES, fields[3], &parsed.stop_bits)) return false;
  if (!flow_control_for(fields[4], &parsed.hw_flow_control)) return false;
  parsed.mode = UART_MODE_RX_TX;
  // Only a fully valid set is copied into the profile under its lock, then saved to flash.
  QVProfile_Lock();
  g_profile.uart_config = parsed;
  QVProfile_Unlock();
  QVProfile_Save();
  return true;
}

StatusCode QVCmd_USET(char* args, const char*, uint32_t) {
  if (args == nullptr) return ST_INVALID_INPUT;
  if (is_query(args)) {
    char text[40];
    QVConsole_Print("%s\r\n", uart_config_to_text(text, working_uart_config()));
    return ST_OK;
  }
  char* cursor = args;
  const char* fields[UART_SETTING_FIELDS];
  // Missing tokens come back as nullptr, which every parser rejects, so fewer than five fields
  // give ST_INVALID_INPUT.
  for (const char*& field : fields) field = next_token(&cursor);
  if (!QVSerial_StoreUartSettings(fields)) return ST_INVALID_INPUT;
  // The "W" form stores without restarting.
  const char* extra = next_token(&cursor);
  if (extra != nullptr && std::strcmp(extra, "W") == 0) return ST_OK;
  // Without the W form, the ST_OK status is printed before QVApp_Reset restarts the module with
  // the stored settings.
  QVS2w_StatusNotify(ST_OK, 0);
  QVApp_Reset();
}
