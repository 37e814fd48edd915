// Outside text (the words of a control command, the keys of a world file)
// quoted back in an answer or a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest piece of outside text quoted back.
constexpr size_t HOST_ECHO_MAX = 40;

// The text as it is (its first max characters) when it is printable ASCII,
// else "<unprintable>": an answer stays one line of text whatever bytes a
// client sent. A file path the answer names is shown whole (max: the line).
std::string host_echo(std::string_view text, size_t max = HOST_ECHO_MAX);
