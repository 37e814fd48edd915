// The few STM32F205 and Cortex-M3 registers the QEMU port touches, defined
// here from the reference manual's register maps (no vendor headers).
#pragma once

#include <cstdint>

inline volatile uint32_t& mmio(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

// USART (USART1 at 0x40011000 on APB2, USART2 at 0x40004400 on APB1).
constexpr uint32_t USART1_BASE = 0x40011000;
constexpr uint32_t USART2_BASE = 0x40004400;
constexpr uint32_t USART_SR = 0x00;
constexpr uint32_t USART_DR = 0x04;
constexpr uint32_t USART_BRR = 0x08;
constexpr uint32_t USART_CR1 = 0x0C;
constexpr uint32_t USART_CR2 = 0x10;
constexpr uint32_t USART_CR3 = 0x14;
constexpr uint32_t USART_SR_RXNE = 1u << 5;
constexpr uint32_t USART_SR_TC = 1u << 6;
constexpr uint32_t USART_SR_TXE = 1u << 7;
constexpr uint32_t USART_CR1_RE = 1u << 2;
constexpr uint32_t USART_CR1_TE = 1u << 3;
constexpr uint32_t USART_CR1_RXNEIE = 1u << 5;
constexpr uint32_t USART_CR1_FRAME_BITS = 0x160C;  // M, PCE, PS, TE, RE: the line settings' bits
constexpr uint32_t USART_CR1_UE = 1u << 13;
constexpr uint32_t USART_CR2_STOP_BITS = 0x3000;
constexpr uint32_t USART1_IRQ = 37;
constexpr uint32_t USART2_IRQ = 38;
// Polled USART access: a byte out once the data register is free, a byte in
// when one has come.
inline void usart_put(uint32_t base, uint8_t byte) {
  while ((mmio(base + USART_SR) & USART_SR_TXE) == 0) {
  }
  mmio(base + USART_DR) = byte;
}
inline bool usart_get(uint32_t base, uint8_t& byte) {
  if ((mmio(base + USART_SR) & USART_SR_RXNE) == 0) return false;
  byte = static_cast<uint8_t>(mmio(base + USART_DR));
  return true;
}

// Bus clocks with the core at 120 MHz: APB2 60 MHz, APB1 30 MHz.
constexpr uint32_t CORE_CLOCK_HZ = 120000000;
constexpr uint32_t APB2_CLOCK_HZ = 60000000;
constexpr uint32_t APB1_CLOCK_HZ = 30000000;

// NVIC and the system control block.
constexpr uint32_t NVIC_ISER = 0xE000E100;
constexpr uint32_t NVIC_ICER = 0xE000E180;
constexpr uint32_t NVIC_IPR = 0xE000E400;
constexpr uint32_t SYST_CSR = 0xE000E010;
constexpr uint32_t SYST_RVR = 0xE000E014;
constexpr uint32_t SYST_CVR = 0xE000E018;
constexpr uint32_t SYST_ENABLE_TICKINT_CORECLK = 0x7;
constexpr uint32_t SCB_AIRCR = 0xE000ED0C;
constexpr uint32_t SCB_SCR = 0xE000ED10;
constexpr uint32_t AIRCR_SYSRESETREQ = 0x05FA0004;  // key and request
constexpr uint32_t SCR_SLEEPDEEP = 1u << 2;

inline void nvic_enable(uint32_t irq) { mmio(NVIC_ISER + 4 * (irq / 32)) = 1u << (irq % 32); }
inline void nvic_disable(uint32_t irq) {
  mmio(NVIC_ICER + 4 * (irq / 32)) = 1u << (irq % 32);
  asm volatile("dsb\n isb" ::: "memory");
}
inline void nvic_set_priority(uint32_t irq, uint8_t priority) {
  *reinterpret_cast<volatile uint8_t*>(NVIC_IPR + irq) = priority;
}
