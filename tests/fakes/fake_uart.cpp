// Fake host UART for unit tests (see fake_uart.h).
#include "fakes/fake_uart.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_lock;
std::string g_output;
uint32_t g_transmit_calls = 0;
UartLineSettings g_settings{};
std::atomic<bool> g_enabled{true};
std::atomic<bool> g_rts_high{false};
uint8_t* g_ring = nullptr;
uint32_t g_ring_size = 0;
std::atomic<uint32_t> g_remaining{0};
void (*g_rx_isr)() = nullptr;
}  // namespace

void fake_uart_reset() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_output.clear();
  g_transmit_calls = 0;
  g_settings = UartLineSettings{};
  g_enabled = true;
  g_rts_high = false;
  g_ring = nullptr;
  g_ring_size = 0;
  g_remaining = 0;
  g_rx_isr = nullptr;
}

std::string fake_uart_output() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_output;
}

void fake_uart_clear_output() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_output.clear();
}

uint32_t fake_uart_transmit_calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_transmit_calls;
}

void fake_uart_receive(const std::string& bytes) {
  for (char byte : bytes) {
    if (!g_enabled || g_ring == nullptr) continue;
    const uint32_t write = g_ring_size - g_remaining;
    g_ring[write] = static_cast<uint8_t>(byte);
    g_remaining = (g_remaining == 1) ? g_ring_size : g_remaining - 1;
    if (g_rx_isr) g_rx_isr();
  }
}

UartLineSettings fake_uart_settings() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_settings;
}

bool fake_uart_enabled() { return g_enabled; }

void uart_configure(const UartLineSettings& settings) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_settings = settings;
}

void uart_enable(bool on) { g_enabled = on; }

void uart_rx_start(uint8_t* storage, uint32_t size, const volatile uint32_t*, void (*rx_isr)()) {
  g_ring = storage;
  g_ring_size = size;
  g_remaining = size;
  g_rx_isr = rx_isr;
}

uint32_t uart_rx_dma_remaining() { return g_remaining; }

// The fake ring is filled by the test itself, which never waits for room.
void uart_rx_released() {}

void uart_transmit(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_output.append(reinterpret_cast<const char*>(data), length);
  g_transmit_calls++;
}

void uart_set_rts(bool high) { g_rts_high = high; }
bool uart_rts_is_high() { return g_rts_high; }
