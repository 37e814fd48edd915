// A pass over the world file ahead of toml++, which is given ASCII only.
// The library's whitespace table reaches an unreachable branch (undefined
// behaviour) on many characters beyond ASCII, and its value scanner reads
// ahead over quotes in a malformed value, so no check of where such
// characters stand can keep them from it. The pass follows strings and
// comments as TOML delimits them and writes every character beyond ASCII
// as an escape of the same character in a basic string (a literal string
// becomes the basic string of the same value), as "?" in a comment; it
// refuses bad UTF-8 and such characters anywhere else. Line ends stay where
// they are, so the parser's line numbers hold.
#include "platform/host/radio/world_text.h"

#include <cstdio>

namespace {

enum class Context { PLAIN, COMMENT, BASIC, LITERAL, MULTI_BASIC, MULTI_LITERAL };

// TOML closes a multi-line string with three quotes and lets up to two more
// before them belong to the string.
constexpr size_t CLOSING_QUOTES_MAX = 5;

struct Pass {
  std::string_view text;
  std::string& out;
  size_t at = 0;
  int64_t line = 1;
  Context context = Context::PLAIN;
  bool string_beyond_ascii = false;  // the open string holds such a character
  const char* fault = nullptr;
};

uint8_t byte_at(std::string_view text, size_t i) { return static_cast<uint8_t>(text[i]); }

// The code point of the UTF-8 sequence at i and its length; length 0 when it
// is cut short, overlong, a surrogate or above U+10FFFF.
size_t utf8_decode(std::string_view text, size_t i, uint32_t& point) {
  uint8_t lead = byte_at(text, i);
  size_t length = 0;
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

bool in_string(Context context) { return context != Context::PLAIN && context != Context::COMMENT; }
bool multi_line(Context context) { return context == Context::MULTI_BASIC || context == Context::MULTI_LITERAL; }

size_t run_of(std::string_view text, size_t i, char quote) {
  size_t end = i;
  while (end < text.size() && text[end] == quote) ++end;
  return end - i;
}

// A quote in plain text: an empty string, or a string opened. Literal
// strings are written as basic ones.
void open_string(Pass& p, char quote) {
  size_t run = run_of(p.text, p.at, quote);
  bool basic = quote == '"';
  if (run == 2) {
    p.out += "\"\"";
    p.at += 2;
    return;
  }
  size_t opening = run >= 3 ? 3 : 1;
  p.out.append(opening, '"');
  p.at += opening;
  p.string_beyond_ascii = false;
  if (run >= 3) {
    p.context = basic ? Context::MULTI_BASIC : Context::MULTI_LITERAL;
  } else {
    p.context = basic ? Context::BASIC : Context::LITERAL;
  }
}

void close_string(Pass& p) {
  p.context = Context::PLAIN;
  p.string_beyond_ascii = false;
}

// A run of quotes in a multi-line string: three to five close it, fewer are
// its text.
void quotes_in_multi(Pass& p, char quote) {
  size_t run = run_of(p.text, p.at, quote);
  p.at += run;
  if (run > CLOSING_QUOTES_MAX) {
    p.fault = "too many quotes at the end of a multi-line string";
    return;
  }
  size_t text_quotes = run >= 3 ? run - 3 : run;
  for (size_t i = 0; i < text_quotes; ++i) p.out += quote == '"' ? "\\\"" : "'";
  if (run >= 3) {
    p.out += "\"\"\"";
    close_string(p);
  }
}

// One ASCII byte other than a line end.
void step(Pass& p) {
  char c = p.text[p.at];
  bool escape_pair = c == '\\' && p.at + 1 < p.text.size() && (p.text[p.at + 1] == '"' || p.text[p.at + 1] == '\\');
  switch (p.context) {
    case Context::PLAIN:
      if (c == '"' || c == '\'') return open_string(p, c);
      if (c == '#') p.context = Context::COMMENT;
      break;
    case Context::BASIC:
    case Context::MULTI_BASIC:
      if (c == '\\' && p.at + 1 < p.text.size() && byte_at(p.text, p.at + 1) >= 0x80) {
        p.fault = "an escape of a character beyond ASCII";
        return;
      }
      if (c == '"' && p.context == Context::MULTI_BASIC) return quotes_in_multi(p, c);
      if (escape_pair) {
        p.out.append(p.text.substr(p.at, 2));
        p.at += 2;
        return;
      }
      if (c == '"') close_string(p);
      break;
    case Context::LITERAL:
    case Context::MULTI_LITERAL:
      if (c == '\'') {
        if (p.context == Context::MULTI_LITERAL) return quotes_in_multi(p, c);
        p.out += '"';
        p.at += 1;
        close_string(p);
        return;
      }
      // The basic string's escapes for what a literal string holds as it is.
      if (c == '"' || c == '\\') p.out += '\\';
      break;
    case Context::COMMENT:
      break;
  }
  p.out += c;
  p.at += 1;
}

void line_end(Pass& p) {
  // A one-line string or a comment ends with its line.
  if (!multi_line(p.context) && in_string(p.context) && p.string_beyond_ascii) {
    p.fault = "a string holding characters beyond ASCII does not end on its line";
    return;
  }
  if (!multi_line(p.context)) p.context = Context::PLAIN;
  p.out += '\n';
  p.at += 1;
  p.line += 1;
}

void beyond_ascii(Pass& p) {
  uint32_t point = 0;
  size_t length = utf8_decode(p.text, p.at, point);
  if (length == 0) {
    p.fault = "invalid UTF-8";
    return;
  }
  if (p.context == Context::PLAIN) {
    p.fault = "a character beyond ASCII outside a string or comment";
    return;
  }
  p.at += length;
  if (p.context == Context::COMMENT) {
    p.out += '?';
    return;
  }
  char escape[11];
  std::snprintf(escape, sizeof escape, point > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(point));
  p.out += escape;
  p.string_beyond_ascii = true;
}

}  // namespace

bool world_text_to_ascii(std::string_view text, std::string& ascii, int64_t& line, std::string& reason) {
  constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
  ascii.clear();
  Pass p{text, ascii};
  if (text.starts_with(BYTE_ORDER_MARK)) p.at = BYTE_ORDER_MARK.size();
  while (p.at < text.size() && p.fault == nullptr) {
    if (text[p.at] == '\n') {
      line_end(p);
    } else if (byte_at(text, p.at) < 0x80) {
      step(p);
    } else {
      beyond_ascii(p);
    }
  }
  if (p.fault == nullptr && in_string(p.context) && p.string_beyond_ascii) {
    p.fault = "a string holding characters beyond ASCII does not end";
  }
  line = p.line;
  if (p.fault == nullptr) return true;
  reason = p.fault;
  return false;
}
