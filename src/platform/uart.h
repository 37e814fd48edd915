// Host UART (USART1): line set-up, circular receive DMA, blocking transmit and
// the software-driven RTS line.
#pragma once

#include <cstdint>

// Line settings in the register layout of the UART driver's init record.
struct UartLineSettings {
  uint32_t baud_rate;
  uint16_t word_length;      // 0x0000 8-bit frame, 0x1000 9-bit frame
  uint16_t stop_bits;        // 0x0000 1, 0x1000 0.5, 0x2000 2, 0x3000 1.5
  uint16_t parity;           // 0x0000 none, 0x0400 even, 0x0600 odd
  uint16_t mode;             // 0x000C receive and transmit
  uint16_t hw_flow_control;  // 0x0000 none, 0x0300 RTS and CTS
};

// Apply line settings; the UART must be disabled around it.
void uart_configure(const UartLineSettings& settings);

// The enable bit of the UART. While disabled, received bytes are lost.
void uart_enable(bool on);

// Start the receive DMA running circularly over storage[size]. For every
// received burst the DMA stores the bytes, then calls rx_isr. read_index is
// the reader's position in the ring, which the DMA never needs on silicon
// but a simulated sender may use to honour flow control without latency.
void uart_rx_start(uint8_t* storage, uint32_t size, const volatile uint32_t* read_index,
                   void (*rx_isr)());

// The DMA's remaining transfer count: the write position is size - remaining.
uint32_t uart_rx_dma_remaining();

// The reader has moved read_index on. Nothing to do for a DMA on silicon; a
// simulated sender that holds bytes back for want of room resumes at once.
void uart_rx_released();

// Transmit and return once the last byte has left the shift register. With
// hardware flow control on, transmission holds while CTS is high.
void uart_transmit(const uint8_t* data, uint32_t length);

// RTS is a plain output driven by software: low "send", high "stop".
void uart_set_rts(bool high);
bool uart_rts_is_high();
