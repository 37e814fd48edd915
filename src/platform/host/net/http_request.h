// How the configuration HTTP server splits the first segment of a request
// (framing rules in platform/http.h). Pure functions, no sockets.
#pragma once

#include <cstdint>

#include "platform/http.h"

// Splits the length bytes at buffer in place; buffer must have room for one
// more byte (a terminating NUL is written at buffer[length]). Returns false,
// and leaves out untouched, when the request does not start with "GET " or
// "POST ".
bool http_parse_request(char* buffer, uint32_t length, HttpRequest* out);

// Percent-decodes the zero-terminated text in place: "%" and two hex digits
// of either case become that byte, "%%" becomes "%", anything else stays.
void http_percent_decode(char* text);

// The row whose url equals path exactly, or nullptr.
const HttpResource* http_find_resource(const HttpResource* table, const char* path);
