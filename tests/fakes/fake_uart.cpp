// Fake host UART for unit tests (see fake_uart.h).
#include "fakes/fake_uart.h"

#include <atomic>
#include <mutex>

namespace {
// Only the captured output, the transmit count and the line settings are read and written under
// s_lock. The enable flag, the RTS flag and the remaining count are atomics, and the ring pointer,
// size and interrupt routine are set and read without the lock.
std::mutex s_lock;
std::string s_output;
uint32_t s_transmit_calls = 0;
UartLineSettings s_settings{};
std::atomic<bool> s_enabled{true};
std::atomic<bool> s_rts_high{false};
uint8_t* s_ring = nullptr;
uint32_t s_ring_size = 0;
// Counts down like a DMA remaining-transfer register. The byte about to be written sits at index
// s_ring_size - s_remaining.
std::atomic<uint32_t> s_remaining{0};
void (*s_rx_isr)() = nullptr;
}  // namespace

void fake_uart_reset() {
  std::lock_guard<std::mutex> guard(s_lock);
  s_output.clear();
  s_transmit_calls = 0;
  s_settings = UartLineSettings{};
  s_enabled = true;
  s_rts_high = false;
  s_ring = nullptr;
  s_ring_size = 0;
  s_remaining = 0;
  s_rx_isr = nullptr;
}

std::string fake_uart_output() {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_output;
}

void fake_uart_clear_output() {
  std::lock_guard<std::mutex> guard(s_lock);
  s_output.clear();
}

uint32_t fake_uart_transmit_calls() {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_transmit_calls;
}

void fake_uart_receive(const std::string& bytes) {
  for (char byte : bytes) {
    if (!s_enabled || s_ring == nullptr) continue;
    // With a ring of size 8, the first byte goes to index 0 and the count drops to 7. The byte
    // written at count 1 goes to index 7, and the count then returns to 8, so the next byte
    // overwrites index 0 whether or not it was read.
    const uint32_t write = s_ring_size - s_remaining;
    s_ring[write] = static_cast<uint8_t>(byte);
    s_remaining = (s_remaining == 1) ? s_ring_size : s_remaining - 1;
    // The routine runs after each stored byte, with the remaining count already advanced, so it
    // sees that byte as written.
    if (s_rx_isr) s_rx_isr();
  }
}

UartLineSettings fake_uart_settings() {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_settings;
}

bool fake_uart_enabled() { return s_enabled; }

void uart_configure(const UartLineSettings& settings) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_settings = settings;
}

void uart_enable(bool on) { s_enabled = on; }

// The third argument is not used. Calling this again restarts writing at index 0 of the new
// storage.
void uart_rx_start(uint8_t* storage, uint32_t size, const volatile uint32_t*, void (*rx_isr)()) {
  s_ring = storage;
  s_ring_size = size;
  s_remaining = size;
  s_rx_isr = rx_isr;
}

uint32_t uart_rx_dma_remaining() { return s_remaining; }

// The fake ring is filled by the test itself, which never waits for room.
void uart_rx_released() {}

void uart_transmit(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_output.append(reinterpret_cast<const char*>(data), length);
  s_transmit_calls++;
}

void uart_set_rts(bool high) { s_rts_high = high; }
bool uart_rts_is_high() { return s_rts_high; }
