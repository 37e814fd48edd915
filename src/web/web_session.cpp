// Login sessions: random tokens in a small table, looked up from the
// request's cookie.
#include "web/web_session.h"

#include <cstddef>
#include <cstring>

#include "platform/random.h"
#include "platform/rtos.h"
#include "web/web_output.h"

namespace {

// Matched with strncmp, so the match is case-sensitive, after the pair's leading spaces; the pair
// must continue with '=' right after the name.
constexpr const char* COOKIE_NAME = "s2wsid";

// A slot counts as live only while open is set and fewer than WEB_SESSION_IDLE_MS have passed
// since last_use_ms; a zeroed slot is closed.
struct WebSession {
  bool open;
  uint8_t token[WEB_SESSION_TOKEN_BYTES];
  uint32_t last_use_ms;
};

// Handlers run one at a time in the server's thread: no lock.
WebSession s_sessions[WEB_SESSION_SLOTS];

bool expired(const WebSession& s, uint32_t now) {
  // Unsigned subtraction survives the millisecond counter wrapping: a last use of 4294967000 and a
  // now of 704 give 1000 ms. A session expires at exactly 30 minutes idle.
  return now - s.last_use_ms >= WEB_SESSION_IDLE_MS;
}

// A closed or expired slot, else the one used longest ago.
WebSession& free_slot(uint32_t now) {
  // Starts from slot 0. The first closed or expired slot met in index order wins outright, and the
  // strict comparison keeps the earlier slot when two ages are equal.
  WebSession* oldest = &s_sessions[0];
  for (WebSession& s : s_sessions) {
    if (!s.open || expired(s, now)) return s;
    if (now - s.last_use_ms > now - oldest->last_use_ms) oldest = &s;
  }
  return *oldest;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Token bytes from exactly 32 hexadecimal digits ending at end.
bool token_from_text(const char* text, const char* end, uint8_t out[WEB_SESSION_TOKEN_BYTES]) {
  // Any other length, such as 31 digits or a token followed by more text, is refused before a
  // digit is read.
  if (end - text != static_cast<ptrdiff_t>(2 * WEB_SESSION_TOKEN_BYTES)) return false;
  for (uint32_t i = 0; i < WEB_SESSION_TOKEN_BYTES; i++) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // High digit first, e.g. "a5" gives 10 * 16 + 5 = 165, the reverse of the encoding in
    // web_session_open.
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// Compares every byte whatever the first difference, so the time taken
// tells nothing about how much of a guess was right.
bool same_token(const uint8_t* a, const uint8_t* b) {
  uint8_t difference = 0;
  for (uint32_t i = 0; i < WEB_SESSION_TOKEN_BYTES; i++) difference |= a[i] ^ b[i];
  return difference == 0;
}

// A prefix test that lowercases only text, so name must be lower case; a shorter text fails at its
// terminator, which differs from every name character.
bool name_is(const char* text, const char* name) {
  for (; *name != '\0'; text++, name++) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *name) return false;
  }
  return true;
}

// Opens the session named by one "name=value" pair, if any.
bool pair_names_session(const char* pair, const char* end, uint32_t now) {
  while (pair < end && *pair == ' ') pair++;
  const size_t name_length = std::strlen(COOKIE_NAME);
  if (static_cast<size_t>(end - pair) <= name_length ||
      std::strncmp(pair, COOKIE_NAME, name_length) != 0 || pair[name_length] != '=') {
    return false;
  }
  // Trailing spaces before the ';' or the line end are dropped, but a space right after '=' stays
  // in the value and breaks the 32-digit length.
  const char* value = pair + name_length + 1;
  const char* value_end = end;
  while (value_end > value && value_end[-1] == ' ') value_end--;
  uint8_t token[WEB_SESSION_TOKEN_BYTES];
  if (!token_from_text(value, value_end, token)) return false;
  for (WebSession& s : s_sessions) {
    // Only an open, unexpired slot can match; a match restarts its idle time.
    if (s.open && !expired(s, now) && same_token(s.token, token)) {
      s.last_use_ms = now;
      return true;
    }
  }
  return false;
}

// One "Cookie:" header's value, up to its line end.
bool cookie_line_names_session(const char* value, uint32_t now) {
  const char* line_end = value;
  while (*line_end != '\0' && *line_end != '\r' && *line_end != '\n') line_end++;
  const char* pair = value;
  while (pair < line_end) {
    const char* pair_end = pair;
    while (pair_end < line_end && *pair_end != ';') pair_end++;
    if (pair_names_session(pair, pair_end, now)) return true;
    pair = pair_end + 1;
  }
  return false;
}

}  // namespace

bool web_session_open(char token[WEB_SESSION_TOKEN_TEXT]) {
  static const char HEX_DIGITS[] = "0123456789abcdef";
  const uint32_t now = rtos_time_ms();
  WebSession& slot = free_slot(now);
  uint8_t bytes[WEB_SESSION_TOKEN_BYTES];
  // The slot is chosen first but is changed only after the random bytes arrive, so a failure
  // leaves it as it was.
  if (board_random(bytes, sizeof(bytes)) != 0) return false;
  std::memcpy(slot.token, bytes, sizeof(bytes));
  slot.last_use_ms = now;
  slot.open = true;
  for (uint32_t i = 0; i < WEB_SESSION_TOKEN_BYTES; i++) {
    token[2 * i] = HEX_DIGITS[bytes[i] >> 4];
    token[2 * i + 1] = HEX_DIGITS[bytes[i] & 0x0F];
  }
  // The 32 digits and the terminator fill all 33 characters of WEB_SESSION_TOKEN_TEXT.
  token[2 * WEB_SESSION_TOKEN_BYTES] = '\0';
  return true;
}

bool web_session_check(HttpStream* stream) {
  const HttpRequest* request = http_stream_request(stream);
  if (request == nullptr || request->headers == nullptr) return false;
  const uint32_t now = rtos_time_ms();
  const char* line = request->headers;
  // Each header line is tested at its start for "cookie:" in any case, so several Cookie headers
  // are each tried; line + 7 skips that name, and the inner loop moves past the line's '\n'.
  while (*line != '\0') {
    if (name_is(line, "cookie:") && cookie_line_names_session(line + 7, now)) return true;
    while (*line != '\0' && *line != '\n') line++;
    if (*line == '\n') line++;
  }
  return false;
}

bool QVWeb_RequireLogin(HttpStream* stream) {
  if (web_session_check(stream)) return true;
  web_write(stream,
            "<p class=\"fail\">Fail:Login is required</p>"
            "<script>sessionStorage.clear(); location.href = \"/\";</script>\r\n");
  return false;
}

// Zeroing clears every open flag, so no token matches any more and every slot is free.
void web_session_close_all() { std::memset(s_sessions, 0, sizeof(s_sessions)); }
