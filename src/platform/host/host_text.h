// Outside text (the words of a control command, the keys of a world file)
// quoted back in an answer or a log line.
#pragma once

#include <string>
#include <string_view>

// The text as it is when it is printable ASCII, else "<unprintable>": an
// answer stays one line of text whatever bytes a client sent.
std::string host_echo(std::string_view text);
