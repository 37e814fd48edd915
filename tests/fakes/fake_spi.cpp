// Fake SPI slave for unit tests (see fake_spi.h).
#include "fakes/fake_spi.h"

#include "platform/board.h"

namespace {
SpiIsr s_isr = nullptr;
SpiSlaveSettings s_settings{};
uint32_t s_init_calls = 0;
bool s_tx_empty = false;
uint8_t s_tx_byte = 0xFF;
bool s_rx_ready = false;
uint8_t s_rx_byte = 0;
}  // namespace

void fake_spi_reset() {
  s_isr = nullptr;
  s_settings = {};
  s_init_calls = 0;
  s_tx_empty = false;
  s_tx_byte = 0xFF;
  s_rx_ready = false;
  s_rx_byte = 0;
}

uint32_t fake_spi_init_calls() { return s_init_calls; }
SpiSlaveSettings fake_spi_settings() { return s_settings; }

// Plays one byte of a transfer: it sets the received byte, marks transmit empty, and runs the
// handler under the interrupt lock. It returns the byte the handler loaded, or the last loaded one
// if the handler loaded none, and 0xFF before spi_slave_init.
uint8_t fake_spi_exchange(uint8_t from_master) {
  if (s_isr == nullptr) return 0xFF;
  s_tx_empty = true;
  s_rx_ready = true;
  s_rx_byte = from_master;
  board_irq_lock();
  s_isr();
  board_irq_unlock();
  return s_tx_byte;
}

std::string fake_spi_transfer(const std::string& from_master) {
  std::string received;
  // Bytes go through fake_spi_exchange one at a time, so the reply is as long as the input and
  // each reply byte is what the handler loaded for that byte.
  for (char byte : from_master) received += static_cast<char>(fake_spi_exchange(static_cast<uint8_t>(byte)));
  return received;
}

int32_t spi_slave_init(const SpiSlaveSettings& settings, SpiIsr isr) {
  s_settings = settings;
  s_isr = isr;
  ++s_init_calls;
  return 0;
}

bool spi_slave_tx_empty() { return s_tx_empty; }

void spi_slave_tx_load(uint8_t byte) {
  s_tx_byte = byte;
  s_tx_empty = false;
}

bool spi_slave_rx_ready() { return s_rx_ready; }

uint8_t spi_slave_rx_take() {
  s_rx_ready = false;
  return s_rx_byte;
}
