// Request splitting of the configuration HTTP server.
#include "platform/host/net/http_request.h"

#include <cstring>

namespace {

// Gives the value of one hex digit of either case, or -1, which makes http_percent_decode copy the
// '%' unchanged.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Counts the method and its trailing space, so the request target starts right after it; 0 marks
// any other method and makes http_parse_request fail.
uint32_t method_length(const char* buffer, uint32_t length) {
  if (length >= 4 && memcmp(buffer, "GET ", 4) == 0) return 4;
  if (length >= 5 && memcmp(buffer, "POST ", 5) == 0) return 5;
  return 0;
}

// Length of a blank line ("\r\n" or "\n") at, or 0.
uint32_t blank_line(const char* at, const char* end) {
  // The caller's loop keeps at below end; at[1] is read only when at + 1 is still inside the
  // buffer.
  if (at[0] == '\n') return 1;
  return at[0] == '\r' && at + 1 < end && at[1] == '\n' ? 2 : 0;
}

// The header lines run from headers to the first blank line, which is cut
// to a NUL; the bytes after it are the body.
void split_headers(char* headers, char* end, HttpRequest* out) {
  out->headers = headers;
  for (char* at = headers; at < end; ++at) {
    // Only line starts are tested: the first byte, or a byte right after a '\n'.
    if (at != headers && at[-1] != '\n') continue;
    uint32_t blank = blank_line(at, end);
    if (blank == 0) continue;
    out->body = reinterpret_cast<const uint8_t*>(at + blank);
    out->body_length = static_cast<uint32_t>(end - (at + blank));
    *at = '\0';
    return;
  }
}

}  // namespace

void http_percent_decode(char* text) {
  char* out = text;
  const char* in = text;
  while (*in != '\0') {
    // "%%" is checked before the hex case, so "%%41" becomes "%41" rather than "%A".
    if (in[0] == '%' && in[1] == '%') {
      *out++ = '%';
      in += 2;
      continue;
    }
    int high = in[0] == '%' ? hex_value(in[1]) : -1;
    // in[2] is read only when in[1] was a hex digit, so the read never passes the NUL; "%4G" and a
    // trailing "%" are copied unchanged.
    int low = high >= 0 ? hex_value(in[2]) : -1;
    if (low >= 0) {
      *out++ = static_cast<char>(high * 16 + low);
      in += 3;
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
}

bool http_parse_request(char* buffer, uint32_t length, HttpRequest* out) {
  uint32_t method = method_length(buffer, length);
  if (method == 0) return false;
  // The NUL written at end needs the extra byte the header asks the caller to provide.
  char* end = buffer + length;
  *end = '\0';
  char* address = buffer + method;
  char* stop = address;
  while (stop < end && *stop != ' ' && *stop != '\n' && *stop != '\0') ++stop;
  bool line_ended = stop < end && *stop == '\n';
  // rest is the byte after the end of the target, or end when the target ran to the last byte.
  char* rest = stop < end ? stop + 1 : end;
  *stop = '\0';

  // These defaults stand when no line feed is found, so a one-line request has no headers and no
  // body.
  out->headers = "";
  out->body = nullptr;
  out->body_length = 0;
  // The header lines start after the request line's line feed.
  char* headers = line_ended ? rest : static_cast<char*>(memchr(rest, '\n', static_cast<size_t>(end - rest)));
  // For "GET /a HTTP/1.0\r\n..." the target ends at a space, so memchr finds the line feed after
  // the version and the headers start one byte past it.
  if (headers != nullptr) split_headers(line_ended ? headers : headers + 1, end, out);

  http_percent_decode(address);
  out->path = address;
  char* question = strchr(address, '?');
  if (question != nullptr) {
    *question = '\0';
    out->query = question + 1;
  } else {
    out->query = rest;
  }
  return true;
}

// The table ends at the first row whose url is nullptr; a null table finds nothing.
const HttpResource* http_find_resource(const HttpResource* table, const char* path) {
  if (table == nullptr) return nullptr;
  for (const HttpResource* row = table; row->url != nullptr; ++row) {
    if (strcmp(row->url, path) == 0) return row;
  }
  return nullptr;
}
