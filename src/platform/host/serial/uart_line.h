// The host UART's line as the board models it: the frame a byte takes on
// the wire, the rate the UART's divider really produces from a requested
// baud rate, the time a byte needs, and a pacer that lets bytes cross a
// line no faster than that.
#pragma once

#include <cstdint>
#include <string>

#include "platform/uart.h"

struct UartFrame {
  uint32_t baud = 0;         // the rate as set
  uint32_t line_baud = 0;    // the rate on the line; 0: the UART cannot run
  uint8_t data_bits = 8;     // 7, 8 or 9
  char parity = 'N';         // 'N', 'E' or 'O'
  uint8_t stop_halves = 2;   // stop bits in halves: 1 (0.5), 2 (1), 3 (1.5), 4 (2)
  bool hw_flow = false;      // CTS holds the transmitter
};

// The frame the UART runs with these register-level settings; its line
// rate is the one its divider produces (uart_divider_baud).
UartFrame uart_frame_from_settings(const UartLineSettings& settings);

// The baud rate the UART's fractional divider (16 times oversampling from a
// 60 MHz peripheral clock, 16-bit register) produces for a requested rate,
// computed as the peripheral library does, overflow included; 0 when the
// divider comes out below 1 and the UART cannot run.
uint32_t uart_divider_baud(uint32_t requested);

// The UART's settings out of reset: 115200 8N1, no flow control.
UartFrame uart_reset_frame();

// Line time of one byte in half bits: start, data, parity and stop bits.
uint32_t uart_frame_half_bits(const UartFrame& frame);
// Line time of one byte in picoseconds; 0 when the UART cannot run.
uint64_t uart_byte_ps(const UartFrame& frame);

// "9600 8N1", "115200 7E1.5" (the rate as set), followed by the line rate
// where the divider is far from it: "300 8N1 (17689 baud on the line)",
// "0 8N1 (UART stopped)".
std::string uart_frame_text(const UartFrame& frame);

// Line rate, data bits, parity and stop bits agree closely enough for a
// receiver to take every byte cleanly (line rates within 2 %).
bool uart_frames_agree(const UartFrame& a, const UartFrame& b);

// A module frame in one word for the board registers, so the board never
// reads half an update; 0 is no frame (the UART was never set up).
uint64_t uart_frame_pack(const UartFrame& frame);
UartFrame uart_frame_unpack(uint64_t word);

// Bytes cross the line back to back, each one byte time after the one
// before; a run begins when the line is free and bytes are waiting.
struct LinePacer {
  uint64_t start_ns = 0;  // when the first byte of the run began to cross
  uint64_t sent = 0;      // bytes of the run that have crossed
  uint64_t byte_ps = 0;   // line time of one byte
};

// A new run from now, or from when the line frees if it is still busy.
void pacer_begin(LinePacer& pacer, uint64_t byte_ps, uint64_t now_ns);
// Bytes of the run that have finished crossing by now and are not yet counted.
uint64_t pacer_due(const LinePacer& pacer, uint64_t now_ns);
// When the next byte of the run has finished crossing.
uint64_t pacer_next_ns(const LinePacer& pacer);
// When the line is free after the bytes counted so far.
uint64_t pacer_free_ns(const LinePacer& pacer);
void pacer_count(LinePacer& pacer, uint64_t bytes);
