// Writing the body of a dynamic page: texts, formatted lines and texts that
// go inside a script's double-quoted string.
#pragma once

#include <cstdint>

#include "platform/http.h"

void web_write(HttpStream* stream, const char* text);
void web_write_bytes(HttpStream* stream, const void* data, uint32_t length);
// Formatted text of at most 255 characters (longer output is cut).
void web_printf(HttpStream* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Bytes as the inside of a double-quoted script string. Quotes, backslashes,
// the characters that end a script or start markup ("<", ">", "&", "'") and
// control bytes are written as \xNN escapes, so a text from outside (an SSID
// received over the air) cannot leave the string; other bytes pass as they
// are.
void web_write_js_text(HttpStream* stream, const uint8_t* text, uint32_t length);

// A button running a script statement when pressed: <input type="button">
// with the label as its value. class_name may be "" for the plain style.
void web_write_button(HttpStream* stream, const char* label, const char* onclick,
                      const char* class_name = "");
// A button that opens the page at address.
void web_write_link_button(HttpStream* stream, const char* label, const char* address,
                           const char* class_name = "");
