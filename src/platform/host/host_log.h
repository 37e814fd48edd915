// Diagnostic lines of the simulator on standard error, "tarko310-sim: ...".
#pragma once

#define HOST_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))

// One line, written with a single write() so lines of the board and of the
// firmware process never interleave. Ends in "\r\n" while the terminal is raw.
void host_log(const char* format, ...) HOST_PRINTF_LIKE(1, 2);

// Set when standard error is a terminal in raw mode.
void host_log_set_raw_terminal(bool raw);
