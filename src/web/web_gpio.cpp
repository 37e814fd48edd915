// The GPIO pages: the table of the five user lines, read-only or with mode
// and level selects, and the save request of the latter.
#include <cstdlib>
#include <cstring>

#include "at/parse.h"
#include "platform/board.h"
#include "web/field_list.h"
#include "web/gpio_control.h"
#include "web/web_output.h"
#include "web/web_pages.h"
#include "web_resources.h"
#include "web/web_session.h"

namespace {

// The save query's text before its first "^" must be at most 1023 characters so that it fits here
// with its terminator; a longer query is answered as a failure.
constexpr uint32_t SAVE_BUFFER = 1024;
// A row longer than this is skipped whole, before it is cut, and its pin is left unchanged.
constexpr uint32_t ROW_MAX = 49;
// The longest mode or value text; "OUTPUT" and "HIGH" fit, and anything longer skips the row.
constexpr uint32_t ROW_FIELD_MAX = 9;

// The fields of one kind of page: the stored head and end, and the two
// fields of a row.
struct GpioPageKind {
  const uint8_t* head;
  uint32_t head_length;
  const uint8_t* end;
  uint32_t end_length;
  const char* mode_field;
  const char* value_field;
};

// Read-only inputs show the mode and level without letting them change.
const GpioPageKind GET_PAGE = {
    web_fragments_gpio_get_head_html, sizeof(web_fragments_gpio_get_head_html),
    web_fragments_gpio_get_end_html,  sizeof(web_fragments_gpio_get_end_html),
    "<input type=\"text\" class=\"gpio_mode\" readonly>",
    "<input type=\"text\" class=\"gpio_value\" readonly>",
};

// The selects offer exactly the words apply_row compares: INPUT/OUTPUT and HIGH/LOW.
const GpioPageKind SET_PAGE = {
    web_fragments_gpio_set_head_html, sizeof(web_fragments_gpio_set_head_html),
    web_fragments_gpio_set_end_html,  sizeof(web_fragments_gpio_set_end_html),
    "<select class=\"gpio_mode\"><option value=\"INPUT\">INPUT</option>"
    "<option value=\"OUTPUT\">OUTPUT</option></select>",
    "<select class=\"gpio_value\"><option value=\"HIGH\">HIGH</option>"
    "<option value=\"LOW\">LOW</option></select>",
};

// Any direction other than 0 or 1 gives an empty mode, and write_row then leaves that row's level
// cell empty.
const char* mode_name(uint32_t direction) {
  if (direction == 1) return "OUTPUT";
  if (direction == 0) return "INPUT";
  return "";
}

// An output shows its stored level, an input the level read now.
const char* level_name(const GpioConfig& e) {
  const uint32_t level = e.direction == 0 ? gpio_read_pin(e.pin) : e.level;
  if (level == 1) return "HIGH";
  if (level == 0) return "LOW";
  return "";
}

void write_row(HttpStream* stream, const GpioPageKind& kind, uint32_t row, const GpioConfig& e) {
  web_write(stream, "<tr><td class=\"label_id\"></td><td>");
  web_write(stream, kind.mode_field);
  // Rows get two-digit numbers: row 3 gives elem_num = 03 and field name "v03", which the row's
  // script passes to gpio_row_mode with a label such as "GPIO_12" built from the entry's pin.
  web_printf(stream, "<script>var elem_num = %02u;\n var labelname = \"GPIO_%u\";\n",
             static_cast<unsigned>(row), static_cast<unsigned>(e.pin));
  web_printf(stream, " var fieldname  = \"v%02u\";\n var gpio_mode = \"%s\";\n",
             static_cast<unsigned>(row), mode_name(e.direction));
  web_write(stream,
            " gpio_row_mode(document.currentScript, labelname, fieldname, gpio_mode);\n"
            "</script></td><td>");
  if (e.direction == 0 || e.direction == 1) {
    web_write(stream, kind.value_field);
    web_printf(stream, "<script>var gpio_value = \"%s\";\n", level_name(e));
    web_write(stream, "gpio_row_value(document.currentScript, fieldname, gpio_value);\n</script>");
  }
  web_write(stream, "</td></tr>\r\n");
}

void write_page(HttpStream* stream, const GpioPageKind& kind) {
  // The rows show one moment of the table.
  GpioConfig snapshot[GPIO_USER_LINES];
  // The lock is held only for the copy, not while the rows go out over the network.
  QVProfile_Lock();
  std::memcpy(snapshot, g_profile.gpio_config, sizeof(snapshot));
  QVProfile_Unlock();
  web_write_bytes(stream, kind.head, kind.head_length);
  for (uint32_t row = 0; row < GPIO_USER_LINES; row++) write_row(stream, kind, row, snapshot[row]);
  web_write_bytes(stream, kind.end, kind.end_length);
}

// Cuts text at its first separator; the text after it, or the empty end of
// the text when it has none.
char* cut_after(char* text, char separator) {
  char* at = std::strchr(text, separator);
  if (at == nullptr) return text + std::strlen(text);
  *at = '\0';
  return at + 1;
}

// Row k: "GPIO_<pin>,<mode>,<value>", applied when the pin is entry k's.
void apply_row(uint32_t k, char* row) {
  // For example, with "GPIO_12,OUTPUT,HIGH" the cuts leave row "GPIO_12", mode "OUTPUT" and value
  // "HIGH". The digits after the first underscore (12) must equal entry k's pin, so rows are
  // matched to entries by position.
  if (std::strlen(row) > ROW_MAX) return;
  char* mode = cut_after(row, ',');
  char* value = cut_after(mode, ',');
  cut_after(value, ',');  // further fields are ignored
  const char* underscore = std::strchr(row, '_');
  QVProfile_Lock();
  const uint32_t entry_pin = g_profile.gpio_config[k].pin;
  QVProfile_Unlock();
  uint32_t pin = 0;
  if (underscore == nullptr || parse_decimal(underscore + 1, &pin) != 0 ||
      std::strlen(mode) > ROW_FIELD_MAX || std::strlen(value) > ROW_FIELD_MAX ||
      pin != entry_pin) {
    return;
  }
  // INPUT makes a pulled-up input and ignores the value. OUTPUT drives the pin only for HIGH or
  // LOW, so any other value leaves its level as it was. An unknown mode changes nothing.
  if (std::strcmp(mode, "INPUT") == 0) {
    gpio_configure_pin(pin, BOARD_GPIO_INPUT_PULL_UP);
  } else if (std::strcmp(mode, "OUTPUT") == 0) {
    gpio_configure_pin(pin, BOARD_GPIO_OUTPUT_PUSH_PULL);
    if (std::strcmp(value, "HIGH") == 0) gpio_drive_pin(pin, 1);
    if (std::strcmp(value, "LOW") == 0) gpio_drive_pin(pin, 0);
  }
}

}  // namespace

QV_WEB_HANDLER(GpioGetPage) {
  (void)query;
  (void)argument;
  write_page(stream, GET_PAGE);
  return 0;
}

QV_WEB_HANDLER(GpioSetPage) {
  (void)query;
  (void)argument;
  write_page(stream, SET_PAGE);
  return 0;
}

QV_WEB_HANDLER(GpioConfigSave) {
  (void)argument;
  // Only a logged-in session gets past this; a refusal ends the handler without further output.
  if (!QVWeb_RequireLogin(stream)) return 0;
  // Only the text up to the first "^" is used. It is copied because cutting rows writes
  // terminators into it, which the constant query cannot take.
  const size_t length = std::strcspn(query, "^");
  auto* rows = static_cast<char*>(std::malloc(SAVE_BUFFER));
  if (rows == nullptr || length >= SAVE_BUFFER) {
    std::free(rows);
    web_write(stream, "<p class=\"fail\">Fail:GPIO Setting is wrong</p>");
    web_write_button(stream, "Save settings", "save_settings()");
    web_write(stream, "\r\n");
    return 0;
  }
  std::memcpy(rows, query, length);
  rows[length] = '\0';
  char* cursor = rows;
  // Piece k of the "&"-separated list goes to entry k. Extra pieces are ignored, and a short list
  // leaves the remaining entries untouched.
  for (uint32_t k = 0; k < GPIO_USER_LINES; k++) {
    char* row = text_next_piece(&cursor, '&');
    if (row == nullptr) break;
    apply_row(k, row);
  }
  std::free(rows);
  // Success is reported even when rows were skipped, because apply_row returns no result.
  web_write_button(stream, "Save settings", "save_settings()");
  web_write(stream, "<p class=\"ok\">Success:GPIO Setting is changed</p>\r\n");
  return 0;
}
