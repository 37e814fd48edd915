// The line settings a host program gave its end of the pseudo-terminal.
#pragma once

#include "platform/host/serial/uart_line.h"

// Reads the slave's settings through the master (TCGETS2 on the master
// reaches the slave's termios, custom rates included). The kernel keeps only
// the rate and the stop bits of a pseudo-terminal: it forces 8 data bits
// without parity whatever the program asked, so data bits and parity are
// taken from assumed (they cannot be seen). False when they cannot be read.
bool pty_host_frame(int master_fd, const UartFrame& assumed, UartFrame& host);

// Gives a fresh pseudo-terminal the module's factory rate, so a program
// that never sets the line agrees with a factory module.
void pty_set_initial_rate(int master_fd, uint32_t baud);
