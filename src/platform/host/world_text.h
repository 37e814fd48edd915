// The world file's bytes, checked before the TOML parser reads them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True when the text is valid UTF-8 and has no character beyond ASCII outside
// its strings and comments (TOML allows none there); otherwise false with the
// line (from 1) and the reason.
bool world_text_check(std::string_view text, int64_t& line, std::string& reason);
