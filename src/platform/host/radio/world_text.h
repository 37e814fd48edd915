// The world file's bytes, made fit for the TOML parser before it reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The same TOML document in ASCII: characters beyond ASCII in strings as
// escapes (literal strings become basic strings of the same value), in
// comments as "?", line ends kept. False, with the line (from 1) and the
// reason, for invalid UTF-8 or such a character anywhere else.
bool world_text_to_ascii(std::string_view text, std::string& ascii, int64_t& line, std::string& reason);
