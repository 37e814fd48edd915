// The port's debug console on USART2.
#pragma once

// Print to the debug console (polled, from threads or interrupts).
__attribute__((format(printf, 1, 2))) void debug_print(const char* format, ...);
