/*
 * Returns the text unchanged only when every byte lies from 0x20 to 0x7E.
 */
#include "platform/host/host_text.h"

std::string host_echo(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return "<unprintable>";
  }
  return std::string(text);
}
