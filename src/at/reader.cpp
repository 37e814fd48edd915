// Command line reader and dispatcher: assembles a line byte by byte, offers
// the "A/" repeat of the previous line and runs the matching table entry.
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "at/reader.h"
#include "at/status.h"

namespace {

// A line holds at most 255 characters plus its terminator; further bytes are dropped until the
// carriage return.
constexpr uint32_t LINE_BUF_SIZE = 256;
constexpr uint32_t LINE_MAX = LINE_BUF_SIZE - 1;

constexpr uint8_t LINE_FEED = 0x0A;
constexpr uint8_t CARRIAGE_RETURN = 0x0D;
constexpr uint8_t BACKSPACE = 0x08;

char g_line_buf[LINE_BUF_SIZE];
uint32_t g_line_len = 0;
// The last line ended by a carriage return, replayed by "A/".
char g_prev_line[LINE_BUF_SIZE];

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The first table entry whose name is a case-insensitive prefix of text.
const AtCommandEntry* find_command(const char* text) {
  // The first match wins, so table order decides; the name's length bounds the compare, so
  // "+mreset" matches "+MRESET".
  for (const AtCommandEntry* entry = g_at_cmd_table; entry->name != nullptr; entry++) {
    if (str_ncase_equal(text, entry->name, std::strlen(entry->name)) == 0) return entry;
  }
  return nullptr;
}

StatusCode execute_line(char* line) {
  if (upper(line[0]) != 'A' || upper(line[1]) != 'T') return ST_INVALID_INPUT;
  // A bare "AT" answers OK; the handler gets the text after the name, so "AT+WSET=?" passes "?".
  if (line[2] == '\0') return ST_OK;
  const AtCommandEntry* entry = find_command(line + 2);
  if (entry == nullptr) return ST_INVALID_INPUT;
  const auto name_len = static_cast<uint32_t>(std::strlen(entry->name));
  return entry->handler(line + 2 + name_len, entry->name, name_len);
}

void run_line() { QVS2w_StatusNotify(execute_line(g_line_buf), 0); }

bool is_repeat_key(uint8_t byte) {
  return byte == '/' && g_line_len == 1 && upper(g_line_buf[0]) == 'A';
}

}  // namespace

void QVCmd_ReadLine(uint8_t byte) {
  // Ignoring line feed lets both CR and CR LF end a line; an empty line is neither run nor saved.
  if (byte == LINE_FEED) return;
  if (byte == CARRIAGE_RETURN) {
    if (g_line_len == 0) return;
    g_line_buf[g_line_len] = '\0';
    // The copy is taken before running because handlers split their arguments in place by writing
    // terminators.
    std::memcpy(g_prev_line, g_line_buf, g_line_len + 1);
    g_line_len = 0;
    run_line();
    std::memset(g_line_buf, 0, sizeof g_line_buf);
    return;
  }
  if (byte == BACKSPACE) {
    if (g_line_len > 0) g_line_len--;
    return;
  }
  if (is_repeat_key(byte)) {
    g_line_len = 0;
    // The '/' is never stored; the previous line runs as it was typed.
    std::strcpy(g_line_buf, g_prev_line);
    run_line();
    return;
  }
  if (g_line_len == LINE_MAX) return;
  g_line_buf[g_line_len++] = static_cast<char>(byte);
}

// After this, "A/" runs an empty line, which fails the "AT" check and reports invalid input.
void QVCmd_ResetReader() {
  g_line_len = 0;
  std::memset(g_line_buf, 0, sizeof g_line_buf);
  std::memset(g_prev_line, 0, sizeof g_prev_line);
}
