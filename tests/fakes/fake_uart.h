// Test control of the fake host UART: captured transmit bytes and a receive
// DMA ring that the test fills.
#pragma once

#include <cstdint>
#include <string>

#include "platform/uart.h"

void fake_uart_reset();  // output cleared, enabled, RTS low, no receive ring

// Everything uart_transmit sent since the last clear.
std::string fake_uart_output();
void fake_uart_clear_output();
uint32_t fake_uart_transmit_calls();

// Store bytes into the receive ring as the DMA would (wrapping, overwriting)
// and call the receive interrupt once per byte. Bytes are lost while the
// UART is disabled or reception has not been started.
void fake_uart_receive(const std::string& bytes);

UartLineSettings fake_uart_settings();
bool fake_uart_enabled();
