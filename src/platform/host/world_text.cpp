// A small scan of the world file ahead of toml++. The library refuses bad
// UTF-8 itself but names the wrong line, and some characters beyond ASCII
// where only ASCII may stand (a bare key, between values) drive its
// whitespace table into an unreachable branch, which is undefined behaviour.
// So the scan follows strings and comments as TOML delimits them and lets
// other characters through only inside them.
#include "platform/host/world_text.h"

namespace {

enum class Context { PLAIN, COMMENT, BASIC, LITERAL, MULTI_BASIC, MULTI_LITERAL };

uint8_t byte_at(std::string_view text, size_t i) { return static_cast<uint8_t>(text[i]); }

// Length of the UTF-8 sequence at i; 0 when it is cut short, overlong, a
// surrogate or above U+10FFFF.
size_t utf8_length(std::string_view text, size_t i) {
  uint8_t lead = byte_at(text, i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t point = 0;
  uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, point = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, point = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, point = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    uint8_t next = byte_at(text, i + k);
    if ((next & 0xC0) != 0x80) return 0;
    point = point << 6 | (next & 0x3Fu);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

size_t run_of(std::string_view text, size_t i, char quote) {
  size_t end = i;
  while (end < text.size() && text[end] == quote) ++end;
  return end - i;
}

// Where a quote in plain text leads: an empty string, a one-line string or a
// multi-line one (whose three quotes are consumed).
Context open_string(std::string_view text, size_t& i, char quote) {
  size_t run = run_of(text, i, quote);
  bool basic = quote == '"';
  if (run >= 3) {
    i += 3;
    return basic ? Context::MULTI_BASIC : Context::MULTI_LITERAL;
  }
  i += run;
  if (run == 2) return Context::PLAIN;
  return basic ? Context::BASIC : Context::LITERAL;
}

// A run of quotes inside a multi-line string: three or more close it (TOML
// lets up to two of them belong to the string), fewer are its text.
Context quotes_in_multi(std::string_view text, size_t& i, char quote, Context context) {
  size_t run = run_of(text, i, quote);
  i += run;
  return run >= 3 ? Context::PLAIN : context;
}

// One ASCII byte other than a line end; advances i past what it consumes.
Context step(std::string_view text, size_t& i, Context context) {
  char c = text[i];
  bool escape_pair = c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\');
  switch (context) {
    case Context::PLAIN:
      if (c == '"' || c == '\'') return open_string(text, i, c);
      ++i;
      return c == '#' ? Context::COMMENT : context;
    case Context::BASIC:
      i += escape_pair ? 2 : 1;
      return !escape_pair && c == '"' ? Context::PLAIN : context;
    case Context::MULTI_BASIC:
      if (c == '"') return quotes_in_multi(text, i, c, context);
      i += escape_pair ? 2 : 1;
      return context;
    case Context::LITERAL:
      ++i;
      return c == '\'' ? Context::PLAIN : context;
    case Context::MULTI_LITERAL:
      if (c == '\'') return quotes_in_multi(text, i, c, context);
      ++i;
      return context;
    case Context::COMMENT:
      ++i;
      return context;
  }
  return context;
}

}  // namespace

bool world_text_check(std::string_view text, int64_t& line, std::string& reason) {
  constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
  size_t i = text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
  Context context = Context::PLAIN;
  line = 1;
  while (i < text.size()) {
    if (text[i] == '\n') {
      ++line;
      ++i;
      // A one-line string or a comment ends with its line.
      if (context != Context::MULTI_BASIC && context != Context::MULTI_LITERAL) context = Context::PLAIN;
      continue;
    }
    if (byte_at(text, i) < 0x80) {
      context = step(text, i, context);
      continue;
    }
    size_t length = utf8_length(text, i);
    if (length == 0) {
      reason = "invalid UTF-8";
      return false;
    }
    if (context == Context::PLAIN) {
      reason = "a character beyond ASCII outside a string or comment";
      return false;
    }
    i += length;
  }
  return true;
}
