// Test control of the fake SPI slave: the test plays the master, one byte
// per exchange, and gets the byte the interrupt routine loaded for it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/spi.h"

void fake_spi_reset();  // not set up, nothing loaded

uint32_t fake_spi_init_calls();
SpiSlaveSettings fake_spi_settings();

// One exchange: the byte arrives and the transmit register is empty, the
// interrupt routine runs once (with the interrupt mask held), and the byte it
// loaded is what the master receives (the previous one if it loaded none,
// 0xFF before the slave is set up).
uint8_t fake_spi_exchange(uint8_t from_master);
// One exchange per byte; the master's received bytes.
std::string fake_spi_transfer(const std::string& from_master);
