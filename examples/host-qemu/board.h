// What the example host program needs of its MCU: a millisecond clock, the
// USART wired to the module and the console USART, and its command line.
#pragma once

#include <cstddef>
#include <cstdint>

// Milliseconds since reset (SysTick).
uint32_t board_now_ms();
// Sleeps until the next interrupt (a byte from the module, a tick).
void board_idle();

// USART1, the module's UART: bytes out (waits for room), bytes in from the
// receive ring (false when none waits).
void module_uart_write(const char* text, size_t length);
bool module_uart_read(uint8_t& byte);

// USART2, the console: one line, "host: " and CR LF added.
void console_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The program, run once the board is set up; it never returns.
[[noreturn]] void host_main();

// The emulator's command line (semihosting), or an empty text.
const char* board_command_line();
