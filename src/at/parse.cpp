// Argument parsing helpers with the exact acceptance rules of the AT command
// set. Character classes are ASCII only; bytes from 0x80 up belong to none.
#include "at/parse.h"

#include <cstdio>
#include <cstring>

#include "profile/profile.h"

namespace {

constexpr uint32_t PARSE_OK = 0;
constexpr uint32_t PARSE_FAIL = 2;
constexpr uint32_t ADDRESS_TEXT_MAX = 15;  // "255.255.255.255"

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Value of a hexadecimal digit, or -1.
int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  const char u = upper(c);
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

const char* skip_space(const char* text) {
  while (is_space(*text)) text++;
  return text;
}

// The text after a number: the end, or white space up to the end.
bool only_space_left(const char* text) { return *skip_space(text) == '\0'; }

bool is_unescaped_quote(const char* at) { return *at == '"' && at[-1] != '\\'; }

// Lenient hexadecimal value of at most max_len leading characters: 0x22..0x3F
// give their low four bits, A..F and a..f give 10..15, anything else ends it.
uint32_t lenient_hex_value(const char* text, uint32_t max_len) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < max_len; i++) {
    const char c = text[i];
    uint32_t digit;
    if (c >= 0x22 && c <= 0x3F) {
      digit = static_cast<uint32_t>(c) & 0x0F;
    } else if (hex_digit(c) >= 10) {
      digit = static_cast<uint32_t>(hex_digit(c));
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The closing quote of a quoted token (the opening quote precedes start, so
// a quote right at start closes an empty token), or the end of the text.
char* closing_quote(char* start) {
  char* at = start;
  while (*at != '\0' && !is_unescaped_quote(at)) at++;
  return at;
}

}  // namespace

char* next_token(char** cursor) {
  char* text = *cursor;
  if (*text == '\0') return nullptr;

  char* first = const_cast<char*>(skip_space(text));
  const bool quoted = *first == '"';
  char* start = quoted ? first + 1 : text;
  if (quoted && *start == '\0') {
    *cursor = start;
    return nullptr;
  }

  char* end = start;
  if (quoted) {
    end = closing_quote(start);
    if (*end == '"') {
      *end++ = '\0';
      // Up to the next comma; a further quote there makes the field malformed.
      while (*end != '\0' && *end != ',') {
        if (is_unescaped_quote(end)) return nullptr;
        end++;
      }
    }
  } else {
    while (*end != '\0' && *end != ',') end++;
    if (end == start) {  // empty field: skipped
      *cursor = end + 1;
      return nullptr;
    }
  }

  if (*end == ',') {
    *end = '\0';
    *cursor = end + 1;
  } else {
    *cursor = end;
  }
  return start;
}

bool token_present(const char* token) { return token != nullptr && *token != '\0'; }

bool is_query(const char* args) { return std::strcmp(args, "?") == 0; }

uint32_t parse_decimal(const char* text, uint32_t* out) {
  *out = 0;
  const char* at = skip_space(text);
  uint32_t value = 0;
  for (; is_digit(*at); at++) value = value * 10 + static_cast<uint32_t>(*at - '0');
  if (!only_space_left(at)) return PARSE_FAIL;
  *out = value;
  return PARSE_OK;
}

uint32_t parse_hex(const char* text, uint32_t* out) {
  *out = 0;
  const char* at = skip_space(text);
  if (*at == '\0') return PARSE_OK;
  if (hex_digit(*at) < 0) return PARSE_FAIL;
  uint32_t value = 0;
  for (; hex_digit(*at) >= 0; at++) value = value * 16 + static_cast<uint32_t>(hex_digit(*at));
  if (!only_space_left(at)) return PARSE_FAIL;
  *out = value;
  return PARSE_OK;
}

uint32_t parse_flag(const char* text, bool* out) {
  const char* at = skip_space(text);
  if ((*at != '0' && *at != '1') || at[1] != '\0') return PARSE_FAIL;
  *out = *at == '1';
  return PARSE_OK;
}

uint32_t parse_ipv4(const char* text, uint8_t out[4]) {
  for (int i = 0; i < 4; i++) out[i] = 0;
  const char* at = skip_space(text);
  for (int i = 0; i < 4; i++) {
    if (!is_digit(*at)) return PARSE_FAIL;
    uint32_t value = 0;
    for (; is_digit(*at); at++) {
      value = value * 10 + static_cast<uint32_t>(*at - '0');
      if (value > 255) return PARSE_FAIL;
    }
    out[i] = static_cast<uint8_t>(value);
    if (i == 3) break;
    if (*at != '.' || at[1] == '\0') return PARSE_FAIL;
    at++;
  }
  return only_space_left(at) ? PARSE_OK : PARSE_FAIL;
}

uint32_t parse_mac(const char* text, uint8_t out[6]) {
  for (int i = 0; i < 6; i++) out[i] = 0;
  const char* at = text;
  uint32_t groups = 0;
  while (*at != '\0') {
    if (hex_digit(*at) < 0 || groups == 6) return PARSE_FAIL;
    uint32_t value = 0;
    uint32_t digits = 0;
    for (; hex_digit(*at) >= 0; at++, digits++) value = value * 16 + static_cast<uint32_t>(hex_digit(*at));
    if (digits > 2) return PARSE_FAIL;
    out[groups++] = static_cast<uint8_t>(value);
    if (*at == '\0') break;
    if (*at != ':' && *at != ' ') return PARSE_FAIL;
    at++;  // one separator; a separator may end the text
  }
  if (groups != 6) return PARSE_FAIL;
  bool all_zero = true;
  bool all_ones = true;
  for (int i = 0; i < 6; i++) {
    all_zero = all_zero && out[i] == 0x00;
    all_ones = all_ones && out[i] == 0xFF;
  }
  return (all_zero || all_ones) ? PARSE_FAIL : PARSE_OK;
}

int32_t str_ncase_equal(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    if (a[i] == '\0' && b[i] == '\0') return 0;
    const auto ca = static_cast<unsigned char>(upper(a[i]));
    const auto cb = static_cast<unsigned char>(upper(b[i]));
    if (ca != cb) return ca - cb;
  }
  return 0;
}

void str_upper(char* text) {
  for (; *text != '\0'; text++) *text = upper(*text);
}

uint32_t hex_text_value(const char* text) { return lenient_hex_value(text, 8); }

uint8_t* mac_text_to_bytes(uint8_t out[6], const char* text) {
  for (int i = 0; i < 6; i++) out[i] = 0;
  const char* at = text;
  for (int i = 0; i < 6; i++) {
    const char* colon = at;
    while (*colon != '\0' && *colon != ':') colon++;
    const auto length = static_cast<uint32_t>(colon - at);
    // Only the characters before the colon count (a colon is itself 0x3A).
    out[i] = static_cast<uint8_t>(lenient_hex_value(at, length < 8 ? length : 8));
    if (*colon == '\0') break;
    at = colon + 1;
  }
  return out;
}

char* mac_bytes_to_text(char* out, const uint8_t mac[6]) {
  snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
  return out;
}

namespace {

const char* parity_text(uint16_t parity) {
  switch (parity) {
    case 0x0000: return "N";
    case 0x0400: return "E";
    case 0x0600: return "O";
    default: return "";
  }
}

// The frame includes the parity bit, so an 8-bit frame with parity is 7 data bits.
const char* data_bits_text(uint16_t word_length, uint16_t parity) {
  if (word_length == 0x1000) return "8";
  if (word_length == 0x0000) return parity != 0x0000 ? "7" : "8";
  return "";
}

const char* stop_bits_text(uint16_t stop_bits) {
  switch (stop_bits) {
    case 0x0000: return "1";
    case 0x1000: return "0.5";
    case 0x2000: return "2";
    case 0x3000: return "1.5";
    default: return "";
  }
}

const char* flow_text(uint16_t flow) {
  switch (flow) {
    case 0x0000: return "N";
    case 0x0300: return "HW";
    default: return "";
  }
}

}  // namespace

char* uart_config_to_text(char* out, const UartConfig& config) {
  snprintf(out, 40, "%lu,%s,%s,%s,%s", static_cast<unsigned long>(config.baud_rate),
           parity_text(config.parity), data_bits_text(config.word_length, config.parity),
           stop_bits_text(config.stop_bits), flow_text(config.hw_flow_control));
  return out;
}

uint32_t ip_text_value(const char* text) {
  char bounded[ADDRESS_TEXT_MAX + 1] = {};
  size_t length = 0;
  while (text[length] != '\0') {
    if (length == ADDRESS_TEXT_MAX) return 0;
    bounded[length] = text[length];
    ++length;
  }
  uint8_t address[4];
  if (parse_ipv4(bounded, address) != 0) return 0;
  return (uint32_t(address[0]) << 24) | (uint32_t(address[1]) << 16) | (uint32_t(address[2]) << 8) |
         uint32_t(address[3]);
}

Ipv4Octets ipv4_octets(uint32_t address) {
  Ipv4Octets o = {};
  for (uint32_t i = 0; i < 4; ++i) o.octet[i] = (address >> (24 - 8 * i)) & 0xFFu;
  return o;
}
