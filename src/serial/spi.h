// The SPI host link: the module is the slave; an idle byte, an escape byte
// with control codes, flow control both ways and a data-ready line on top
// of the bare byte exchange.
#pragma once

#include <cstdint>

#include "serial/serial.h"

// Bytes on the wire, both directions.
constexpr uint8_t SPI_IDLE = 0xF0;
constexpr uint8_t SPI_ESCAPE = 0xF1;
// Codes after SPI_ESCAPE.
constexpr uint8_t SPI_CODE_IDLE_BYTE = 0x00;    // the data byte 0xF0
constexpr uint8_t SPI_CODE_ESCAPE_BYTE = 0x01;  // the data byte 0xF1
constexpr uint8_t SPI_CODE_ECHO = 0x02;         // master: queue 0xF1 0x02 back
constexpr uint8_t SPI_CODE_GO = 0x03;           // the sender may send again
constexpr uint8_t SPI_CODE_STOP = 0x04;         // the sender must stop

// The receive side asks the master to stop at this many free ring bytes or
// fewer, and lets it go again above it.
constexpr uint32_t SPI_RX_STOP_FREE = 128;

// With stdio_mode 0 (UART and SPI) the SPI half of a write gives up waiting
// for room once the master has taken no byte for this long: the rest of that
// write, and of every later write until the master takes a byte again, is
// dropped from the SPI queue (the UART still carries it).
constexpr uint32_t SPI_MASTER_STALL_MS = 200;

constexpr uint32_t SPI_TX_RING_SIZE = 512;
extern RingBuffer g_spi_tx_ring;

// The host link's start-up configuration; mode holds the spi_mode bits:
// bit 0 rising edge, bit 1 clock idles high, bit 3 most significant bit first.
struct SpiHostConfig {
  uint32_t port;
  uint32_t chip_select_pin;
  uint32_t clock_hz;
  uint8_t mode;
  uint8_t data_bits;
};

void QVSpi_Init(const SpiHostConfig& config);
void QVSpi_Isr();
// Lets the master send again once the receive ring has room above the stop
// mark (the go announcement follows on the wire); the function-button thread
// runs it after each of its 100 ms polls.
void QVSpi_RxFlowCheck();
// The SPI half of QVSerial_StdoutWrite: queue bytes for the master, waiting
// for room; with may_drop, a stalled master makes it drop instead.
void QVSpi_QueueOutput(const uint8_t* data, uint32_t count, bool may_drop);
