// Outside text (the words of a control command, the keys of a world file)
// quoted back in an answer or a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest piece of outside text quoted back.
constexpr size_t HOST_ECHO_MAX = 40;

// The text as it is (its first HOST_ECHO_MAX characters) when it is
// printable ASCII, else "<unprintable>": an answer stays one line of text
// whatever bytes a client sent.
std::string host_echo(std::string_view text);
