// The user GPIO lines: AT+FGPIO lists, reads, drives and configures them,
// the GPIO pages configure and drive them. Changes go to the working profile
// only; AT+MPROF=S stores them.
#include "web/gpio_control.h"

#include <cstdint>
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/board.h"
#include "profile/profile.h"

namespace {

// The first AT+FGPIO number. read_number caps it at GPIO_CONFIGURE, and every value above
// GPIO_WRITE leads to configure.
enum GpioAction : uint32_t {
  GPIO_READ = 0,
  GPIO_WRITE = 1,
  GPIO_CONFIGURE = 2,
};

// Board pin index of a 1-based GPIO number, BOARD_GPIO_COUNT for none.
uint32_t board_index(uint32_t pin) {
  return (pin >= 1 && pin <= BOARD_GPIO_COUNT) ? pin - 1 : BOARD_GPIO_COUNT;
}

bool read_number(char** cursor, uint32_t max, uint32_t* value) {
  const char* text = next_token(cursor);
  // Rejects a missing or empty token, text that does not parse and values above max. value can
  // still be written before a false return.
  return text != nullptr && *text != '\0' && parse_decimal(text, value) == 0 && *value <= max;
}

void drive_level(GpioConfig& e, uint32_t level) {
  if (level == 1) {
    board_gpio_output_high(board_index(e.pin));
  } else {
    board_gpio_output_low(board_index(e.pin));
  }
  // Records the driven level in the working profile; list_entries prints it as is for outputs.
  e.level = level;
}

void configure_line(GpioConfig& e, uint32_t config) {
  // Configurations from BOARD_GPIO_OUTPUT_PUSH_PULL up count as outputs (direction 1), all lower
  // ones as inputs (direction 0). The profile is updated before the pin is initialised.
  e.direction = config >= BOARD_GPIO_OUTPUT_PUSH_PULL ? 1 : 0;
  e.config = config;
  board_gpio_init(board_index(e.pin), config);
}

StatusCode list_entries() {
  for (uint32_t i = 0; i < GPIO_USER_LINES; i++) {
    GpioConfig& e = g_profile.gpio_config[i];
    // Inputs are sampled anew before printing; outputs show their last driven level. Each entry
    // prints as {direction,pin,config,level}, with commas between entries and CRLF after the last.
    if (e.direction == 0) e.level = gpio_read_pin(e.pin);
    QVConsole_Print(i + 1 < GPIO_USER_LINES ? "{%u,%u,%u,%u}," : "{%u,%u,%u,%u}\r\n",
                    static_cast<unsigned>(e.direction), static_cast<unsigned>(e.pin),
                    static_cast<unsigned>(e.config), static_cast<unsigned>(e.level));
  }
  return ST_OK;
}

StatusCode read_input(GpioConfig& e) {
  // Refused for an output line, with a log; the level is stored in the profile as well as printed.
  if (e.direction != 0) {
    QVConsole_Log("GPIO initialize is wrong. it must be set <input mode");
    return ST_INVALID_INPUT;
  }
  e.level = gpio_read_pin(e.pin);
  QVConsole_Print("%u\r\n", static_cast<unsigned>(e.level));
  return ST_OK;
}

bool is_output(const GpioConfig& e) {
  if (e.direction == 1) return true;
  QVConsole_Log("GPIO initialize is wrong. it must be set <output mode>");
  return false;
}

StatusCode drive_output(GpioConfig& e, char** cursor) {
  if (!is_output(e)) return ST_INVALID_INPUT;
  uint32_t level = 0;
  if (!read_number(cursor, 1, &level)) return ST_INVALID_INPUT;
  drive_level(e, level);
  return ST_OK;
}

StatusCode configure(GpioConfig& e, char** cursor) {
  uint32_t config = 0;
  if (!read_number(cursor, BOARD_GPIO_OUTPUT_OPEN_DRAIN_PULL_UP, &config)) {
    return ST_INVALID_INPUT;
  }
  configure_line(e, config);
  return ST_OK;
}

}  // namespace

GpioConfig* gpio_entry_for(uint32_t pin) {
  // Numbers outside 1..BOARD_GPIO_COUNT are refused before the scan. For example, an entry whose
  // pin is 0 is never returned.
  if (board_index(pin) >= BOARD_GPIO_COUNT) return nullptr;
  for (GpioConfig& e : g_profile.gpio_config) {
    if (e.pin == pin) return &e;
  }
  return nullptr;
}

uint32_t gpio_read_pin(uint32_t pin) {
  const uint32_t index = board_index(pin);
  // Any nonzero board input counts as 1.
  return (index < BOARD_GPIO_COUNT && board_gpio_input_get(index)) ? 1 : 0;
}

StatusCode gpio_configure_pin(uint32_t pin, uint32_t config) {
  // Takes the same lock as AT+FGPIO, so the web pages and the command never change an entry at the
  // same time.
  QVProfile_Lock();
  GpioConfig* entry = gpio_entry_for(pin);
  const bool valid = entry != nullptr && config <= BOARD_GPIO_OUTPUT_OPEN_DRAIN_PULL_UP;
  if (valid) configure_line(*entry, config);
  QVProfile_Unlock();
  return valid ? ST_OK : ST_INVALID_INPUT;
}

StatusCode gpio_drive_pin(uint32_t pin, uint32_t level) {
  QVProfile_Lock();
  GpioConfig* entry = gpio_entry_for(pin);
  // is_output runs only when an entry exists, and then logs when that entry is an input.
  const bool valid = entry != nullptr && is_output(*entry) && level <= 1;
  if (valid) drive_level(*entry, level);
  QVProfile_Unlock();
  return valid ? ST_OK : ST_INVALID_INPUT;
}

namespace {

StatusCode run_fgpio(char* args) {
  char* cursor = args;
  // A query lists all entries; otherwise the tokens are the action, then the pin, then a level for
  // a write or a configuration for a configure.
  if (is_query(args)) return list_entries();
  uint32_t action = 0;
  uint32_t pin = 0;
  if (!read_number(&cursor, GPIO_CONFIGURE, &action) || !read_number(&cursor, UINT32_MAX, &pin)) {
    return ST_INVALID_INPUT;
  }
  GpioConfig* entry = gpio_entry_for(pin);
  if (entry == nullptr) return ST_INVALID_INPUT;
  if (action == GPIO_READ) return read_input(*entry);
  if (action == GPIO_WRITE) return drive_output(*entry, &cursor);
  return configure(*entry, &cursor);
}

}  // namespace

// The web GPIO pages change the table from the HTTP server's thread: it is
// read and changed under the profile lock.
QV_HANDLER(FGPIO) {
  (void)name;
  (void)name_len;
  // The lock is held for the whole command, console output included.
  QVProfile_Lock();
  const StatusCode status = run_fgpio(args);
  QVProfile_Unlock();
  return status;
}
