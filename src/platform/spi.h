// The SPI slave port that carries the host link: set-up, and the registers
// the per-exchange interrupt routine works with.
#pragma once

#include <cstdint>

struct SpiSlaveSettings {
  uint32_t port;
  uint32_t chip_select_pin;  // platform GPIO index of the hardware slave select
  uint32_t clock_hz;
  uint8_t data_bits;         // bits per frame
  bool clock_idle_high;      // clock polarity
  bool second_edge;          // clock phase: sample on the second edge
  bool msb_first;
  uint8_t irq_priority;      // pre-emption priority of the interrupt
};

// Called once per exchange with the interrupt mask held: the transmit
// register is empty (load the byte for the master) and/or a byte arrived.
using SpiIsr = void (*)();

// Sets up the slave: full duplex, hardware slave select, receive and
// transmit-empty interrupts enabled, isr as their routine. 0 on success.
int32_t spi_slave_init(const SpiSlaveSettings& settings, SpiIsr isr);

// Inside the interrupt routine.
bool spi_slave_tx_empty();             // the master's next byte needs loading
void spi_slave_tx_load(uint8_t byte);  // clears the transmit-empty flag
bool spi_slave_rx_ready();             // a received byte waits
uint8_t spi_slave_rx_take();           // clears the receive flag
