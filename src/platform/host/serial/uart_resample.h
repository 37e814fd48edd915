// What a receiver set to one frame takes from bytes sent in another: the
// deterministic corruption of a line whose two ends disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/serial/uart_line.h"

// Each byte is taken as a frame of its own on an idle line and sampled as a
// UART receiver does: it waits for a falling edge, samples the middle of
// the start bit (still high: a false start, no byte), then the middle of
// each data bit, the parity bit and the first stop bit, all at its own
// rate; a low stop bit is a framing error, but the byte is still delivered,
// as the DMA stores it. It then waits for the next falling edge, which may
// lie within the same sent frame. So a faster sender mostly yields 0xFF-like
// bytes or none, a slower one several bytes per sent byte (0x00 and
// framing errors among them), and a parity or size mismatch shifted bits.
// The data bits of each received frame are appended to out.
void uart_resample(const uint8_t* data, size_t length, const UartFrame& sender, const UartFrame& receiver,
                   std::vector<uint8_t>& out);
