// Fake SPI slave for unit tests (see fake_spi.h).
#include "fakes/fake_spi.h"

#include "platform/board.h"

namespace {
SpiIsr g_isr = nullptr;
SpiSlaveSettings g_settings{};
uint32_t g_init_calls = 0;
bool g_tx_empty = false;
uint8_t g_tx_byte = 0xFF;
bool g_rx_ready = false;
uint8_t g_rx_byte = 0;
}  // namespace

void fake_spi_reset() {
  g_isr = nullptr;
  g_settings = {};
  g_init_calls = 0;
  g_tx_empty = false;
  g_tx_byte = 0xFF;
  g_rx_ready = false;
  g_rx_byte = 0;
}

uint32_t fake_spi_init_calls() { return g_init_calls; }
SpiSlaveSettings fake_spi_settings() { return g_settings; }

uint8_t fake_spi_exchange(uint8_t from_master) {
  if (g_isr == nullptr) return 0xFF;
  g_tx_empty = true;
  g_rx_ready = true;
  g_rx_byte = from_master;
  board_irq_lock();
  g_isr();
  board_irq_unlock();
  return g_tx_byte;
}

std::string fake_spi_transfer(const std::string& from_master) {
  std::string received;
  for (char byte : from_master) received += static_cast<char>(fake_spi_exchange(static_cast<uint8_t>(byte)));
  return received;
}

int32_t spi_slave_init(const SpiSlaveSettings& settings, SpiIsr isr) {
  g_settings = settings;
  g_isr = isr;
  ++g_init_calls;
  return 0;
}

bool spi_slave_tx_empty() { return g_tx_empty; }

void spi_slave_tx_load(uint8_t byte) {
  g_tx_byte = byte;
  g_tx_empty = false;
}

bool spi_slave_rx_ready() { return g_rx_ready; }

uint8_t spi_slave_rx_take() {
  g_rx_ready = false;
  return g_rx_byte;
}
