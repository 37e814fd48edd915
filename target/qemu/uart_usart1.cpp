// The host UART on USART1. The receive interrupt plays the circular DMA of
// platform/uart.h: it stores each byte at the write position, counts the
// remaining transfers down (reloading at the ring's end) and calls the
// core's routine. Unlike a DMA it stops taking bytes while the ring is
// full: the byte waits in the data register, and QEMU holds the sender back
// until uart_rx_released lets the interrupt run again. The interrupt is
// held off in the NVIC (the emulated USART keeps its line raised while a
// byte waits), both for a full ring and for board_irq_lock.
#include "platform/board.h"
#include "platform/uart.h"

#include "kernel.h"
#include "stm32f2_regs.h"

namespace {

constexpr uint8_t USART1_PRIORITY = 0x80;

volatile uint32_t& usart(uint32_t offset) { return mmio(USART1_BASE + offset); }

uint8_t* s_storage = nullptr;
uint32_t s_size = 0;
const volatile uint32_t* s_read_index = nullptr;
void (*s_rx_isr)() = nullptr;
volatile uint32_t s_write = 0;      // next position the "DMA" writes
volatile uint32_t s_remaining = 0;  // the DMA's transfer count
bool s_rts_high = false;
bool s_rx_held = false;      // ring full
uint32_t s_lock_depth = 0;   // board_irq_lock nesting

// Opens or closes the interrupt as the hold and the lock say; with
// interrupts masked.
void update_irq() {
  if (s_rx_held || s_lock_depth > 0) {
    nvic_disable(USART1_IRQ);
  } else {
    nvic_enable(USART1_IRQ);
  }
}

using kernel::port_irq_restore;
using kernel::port_irq_save;

bool ring_full() {
  const uint32_t next = s_write + 1 == s_size ? 0 : s_write + 1;
  return next == *s_read_index;
}

}  // namespace

extern "C" void USART1_IRQHandler() {
  bool stored = false;
  while ((usart(USART_SR) & USART_SR_RXNE) != 0) {
    if (s_storage == nullptr) {
      const uint32_t dropped = usart(USART_DR);  // before the ring is there
      static_cast<void>(dropped);
      continue;
    }
    if (ring_full()) {
      s_rx_held = true;  // the byte waits until the reader frees room
      update_irq();
      break;
    }
    s_storage[s_write] = static_cast<uint8_t>(usart(USART_DR));
    s_write = s_write + 1 == s_size ? 0 : s_write + 1;
    s_remaining = s_size - s_write;
    stored = true;
  }
  if (stored && s_rx_isr != nullptr) s_rx_isr();
}

void uart_configure(const UartLineSettings& settings) {
  if (settings.baud_rate != 0) usart(USART_BRR) = (APB2_CLOCK_HZ + settings.baud_rate / 2) / settings.baud_rate;
  uint32_t cr1 = usart(USART_CR1) & ~USART_CR1_FRAME_BITS;
  cr1 |= (settings.word_length | settings.parity | settings.mode) & USART_CR1_FRAME_BITS;
  usart(USART_CR1) = cr1;
  usart(USART_CR2) = (usart(USART_CR2) & ~USART_CR2_STOP_BITS) | (settings.stop_bits & USART_CR2_STOP_BITS);
  // RTS is a GPIO driven by software and the emulated USART has no CTS:
  // no hardware flow control bits.
  usart(USART_CR3) = 0;
}

void uart_enable(bool on) {
  if (on) {
    usart(USART_CR1) |= USART_CR1_UE;
  } else {
    usart(USART_CR1) &= ~USART_CR1_UE;
  }
}

void uart_rx_start(uint8_t* storage, uint32_t size, const volatile uint32_t* read_index, void (*rx_isr)()) {
  nvic_disable(USART1_IRQ);
  s_storage = storage;
  s_size = size;
  s_read_index = read_index;
  s_rx_isr = rx_isr;
  s_write = 0;
  s_remaining = size;
  s_rx_held = false;
  nvic_set_priority(USART1_IRQ, USART1_PRIORITY);
  usart(USART_CR1) |= USART_CR1_RXNEIE;
  const uint32_t saved = port_irq_save();
  update_irq();
  port_irq_restore(saved);
}

uint32_t uart_rx_dma_remaining() { return s_remaining; }

void uart_rx_released() {
  if (!s_rx_held) return;
  const uint32_t saved = port_irq_save();
  s_rx_held = false;
  update_irq();
  port_irq_restore(saved);
}

// The receive interrupt is the one that shares state with threads.
void board_irq_lock() {
  const uint32_t saved = port_irq_save();
  ++s_lock_depth;
  update_irq();
  port_irq_restore(saved);
}

void board_irq_unlock() {
  const uint32_t saved = port_irq_save();
  if (s_lock_depth > 0) --s_lock_depth;
  update_irq();
  port_irq_restore(saved);
}

void uart_transmit(const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) usart_put(USART1_BASE, data[i]);
  while ((usart(USART_SR) & USART_SR_TC) == 0) {
  }
}

// RTS would be a GPIO line to the host MCU; the emulator has no such wire,
// so the level is kept for the core to read back.
void uart_set_rts(bool high) { s_rts_high = high; }
bool uart_rts_is_high() { return s_rts_high; }
