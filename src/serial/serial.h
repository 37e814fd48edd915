// Host serial interfaces: the shared receive ring, standard input and output
// routing and the interface switch.
#pragma once

#include <atomic>
#include <cstdint>

#include "at/status.h"

struct RingBuffer {
  uint8_t* buffer;
  uint32_t size;
  volatile uint32_t head;  // read index
  volatile uint32_t tail;  // write index
};

uint32_t ring_used(const RingBuffer& ring);
uint32_t ring_free(const RingBuffer& ring);
uint32_t ring_write(RingBuffer& ring, const uint8_t* data, uint32_t length);
uint32_t ring_peek(const RingBuffer& ring, const uint8_t** data);  // contiguous bytes at head
void ring_consume(RingBuffer& ring, uint32_t count);

constexpr uint32_t RX_RING_SIZE = 2048;
extern RingBuffer g_rx_ring;
extern std::atomic<uint8_t> g_stdio_mode;      // 0 both, 1 UART, 2 SPI
extern std::atomic<uint8_t> g_last_rx_source;  // 0 none, 1 UART, 2 SPI

// Set up the ring, the locks and start UART reception (platform start-up).
void QVSerial_Init();
// Stop the UART, apply the profile's line settings, start it again.
void QVSerial_ApplyUartConfig();

// Stores the line settings of AT+USET, given as their five texts (baud
// rate, parity, word length, stop bits, flow control; a missing one is
// nullptr or empty), in the profile; they apply from the next start. False,
// with nothing changed, unless all five are valid.
constexpr uint32_t UART_SETTING_FIELDS = 5;
bool QVSerial_StoreUartSettings(const char* const fields[UART_SETTING_FIELDS]);

uint32_t QVSerial_StdinRead(uint8_t* buffer, uint32_t count);   // blocks, no time-out
// The received bytes that lie contiguous at the read position, at least one
// (blocks, no time-out). They stay in the ring, and hold their place in it,
// until QVSerial_StdinConsume takes them; the reading thread's other reads
// would see them first.
uint32_t QVSerial_StdinPeek(const uint8_t** data);
void QVSerial_StdinConsume(uint32_t count);
uint32_t QVSerial_ReceiveBytes(uint32_t port, uint8_t* buffer, uint32_t count,
                               uint32_t timeout_ms);            // 0 done, 2 timed out
void QVSerial_StdoutWrite(const uint8_t* buffer, uint32_t count);
// Selects the host interface (0 both, 1 UART, 2 SPI) with the SPI mode bits
// (ignored and stored as 0 for the UART alone): stores both, prints the
// ST_OK status and restarts. ST_INVALID_INPUT, with nothing changed, when a
// value is out of range.
StatusCode QVSerial_SelectInterface(uint32_t stdio_mode, uint32_t spi_mode);
// The interface switch on input from the interface not selected: the source
// (1 UART, 2 SPI) becomes the host interface with the stored mode bits.
void QVSerial_SwitchStdio(uint8_t source);
void QVSerial_UartRxIsr();
// Wake a reader blocked on g_rx_ring when the bytes it waits for are there;
// every receive interrupt calls it after appending.
void QVSerial_WakeReader();
