/*
 * Formats one prefixed line in a 512-byte buffer and writes it with one write(). The raw flag is
 * atomic, so any thread may set it.
 */
#include "platform/host/host_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<bool> s_raw_terminal{false};
}

void host_log_set_raw_terminal(bool raw) { s_raw_terminal = raw; }

void host_log(const char* format, ...) {
  char line[512];
  int used = snprintf(line, sizeof line, "tarko310-sim: ");
  va_list args;
  va_start(args, format);
  // Two bytes are kept for the line end, and the clamp below matches vsnprintf's cut, so a full
  // line is 511 bytes.
  int text = vsnprintf(line + used, sizeof line - static_cast<size_t>(used) - 2, format, args);
  va_end(args);
  size_t length = static_cast<size_t>(used);
  if (text > 0) {
    length += static_cast<size_t>(text);
    if (length > sizeof line - 3) length = sizeof line - 3;
  }
  if (s_raw_terminal) line[length++] = '\r';
  line[length++] = '\n';
  ssize_t ignored = write(STDERR_FILENO, line, length);
  (void)ignored;
}
