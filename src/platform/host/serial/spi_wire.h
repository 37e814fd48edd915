// The virtual SPI link's framing between the board and an SPI master client,
// and between the board and the firmware process.
//
// Master -> module: raw bytes; every byte is one exchange.
// Module -> master: messages of two bytes, (status, data):
//   status bit 7 (SPI_WIRE_ANSWER): the message answers one exchange, in
//     order; data is the byte the module shifted out. Clear: a line report,
//     data 0, sent when a client connects and whenever a line changes.
//   status bit 0: data-ready line (GPIO 13) level after the exchange / now.
//   status bit 1: drop line (GPIO 9) level.
//   status bit 2 (SPI_WIRE_NO_MODULE): no firmware ran the exchange (reset,
//     boot loader): the byte was lost and data is 0xFF.
#pragma once

#include <cstdint>

constexpr uint8_t SPI_WIRE_READY = 0x01;
constexpr uint8_t SPI_WIRE_DROP = 0x02;
constexpr uint8_t SPI_WIRE_NO_MODULE = 0x04;
constexpr uint8_t SPI_WIRE_ANSWER = 0x80;
constexpr uint8_t SPI_WIRE_LINES = SPI_WIRE_READY | SPI_WIRE_DROP;
constexpr uint8_t SPI_WIRE_FLOATING = 0xFF;  // what a master reads from a module in reset
constexpr uint32_t SPI_WIRE_MESSAGE = 2;
