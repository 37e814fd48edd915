// Body output of the dynamic pages.
#include "web/web_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t PRINTF_BUFFER = 256;

// Bytes from 0x80 up are not escaped, so multi-byte UTF-8 text passes unchanged.
bool needs_escape(uint8_t byte) {
  return byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\' || byte == '<' ||
         byte == '>' || byte == '&' || byte == '\'';
}

}  // namespace

void web_write_bytes(HttpStream* stream, const void* data, uint32_t length) {
  if (length > 0) http_stream_write(stream, data, length);
}

void web_write(HttpStream* stream, const char* text) {
  web_write_bytes(stream, text, static_cast<uint32_t>(std::strlen(text)));
}

void web_printf(HttpStream* stream, const char* format, ...) {
  char line[PRINTF_BUFFER];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // vsnprintf reports the length the full output would have had; a negative result or an empty
  // output writes nothing.
  if (length <= 0) return;
  // Output that did not fit is cut to what the buffer holds: a line that would be 300 characters
  // long writes its first 255.
  const uint32_t written = static_cast<uint32_t>(length) < sizeof(line)
                               ? static_cast<uint32_t>(length)
                               : static_cast<uint32_t>(sizeof(line) - 1);
  web_write_bytes(stream, line, written);
}

void web_write_js_text(HttpStream* stream, const uint8_t* text, uint32_t length) {
  static const char HEX_DIGITS[] = "0123456789ABCDEF";
  uint32_t plain_start = 0;
  // Each plain run is written in one call before its escape: "a<b" goes out as "a", "\x3C", "b".
  // The last run is written after the loop.
  for (uint32_t i = 0; i < length; i++) {
    if (!needs_escape(text[i])) continue;
    web_write_bytes(stream, text + plain_start, i - plain_start);
    // The high nibble comes first, in capital hex digits, so a quote (0x22) becomes \x22.
    const char escape[4] = {'\\', 'x', HEX_DIGITS[text[i] >> 4], HEX_DIGITS[text[i] & 0x0F]};
    web_write_bytes(stream, escape, sizeof(escape));
    plain_start = i + 1;
  }
  web_write_bytes(stream, text + plain_start, length - plain_start);
}

void web_write_button(HttpStream* stream, const char* label, const char* onclick,
                      const char* class_name) {
  web_printf(stream, "<input type=\"button\" class=\"%s\" value=\"%s\" onclick=\"%s\">",
             class_name, label, onclick);
}

void web_write_link_button(HttpStream* stream, const char* label, const char* address,
                           const char* class_name) {
  web_printf(stream,
             "<input type=\"button\" class=\"%s\" value=\"%s\" onclick=\"location.href='%s'\">",
             class_name, label, address);
}
