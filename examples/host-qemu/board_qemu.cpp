// The example's board on QEMU's netduino2: vector table and reset, a
// SysTick millisecond clock, USART1 to the module with a receive ring
// filled by its interrupt, USART2 as the console, and the command line
// through semihosting. Registers and start-up come from the module's own
// QEMU port (target/).
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "stm32f2_regs.h"
#include "stm32f2_startup.h"

extern "C" {
extern uint32_t _estack;
void Reset_Handler();
void Default_Handler();
void HardFault_Handler();
void hard_fault(uint32_t* frame);
void SysTick_Handler();
void USART1_IRQHandler();
void* _sbrk(ptrdiff_t increment);
}

namespace {

constexpr uint32_t BAUD = 115200;
constexpr size_t RX_RING = 512;
constexpr uint32_t SEMIHOSTING_GET_CMDLINE = 0x15;
constexpr uint16_t SEMIHOSTING_BKPT = 0xBEAB;  // bkpt 0xAB

volatile uint32_t s_ticks = 0;
uint8_t s_ring[RX_RING];
volatile size_t s_ring_write = 0;
volatile size_t s_ring_read = 0;
char s_command_line[128];

volatile uint32_t& usart1(uint32_t offset) { return mmio(USART1_BASE + offset); }

void start_usarts() {
  usart1(USART_BRR) = APB2_CLOCK_HZ / BAUD;
  usart1(USART_CR1) = USART_CR1_UE | USART_CR1_TE | USART_CR1_RE | USART_CR1_RXNEIE;
  mmio(USART2_BASE + USART_BRR) = APB1_CLOCK_HZ / BAUD;
  mmio(USART2_BASE + USART_CR1) = USART_CR1_UE | USART_CR1_TE;
  nvic_enable(USART1_IRQ);
}

void start_clock() {
  mmio(SYST_RVR) = CORE_CLOCK_HZ / 1000 - 1;
  mmio(SYST_CVR) = 0;
  mmio(SYST_CSR) = SYST_ENABLE_TICKINT_CORECLK;
}

// SYS_GET_CMDLINE: QEMU answers when started with -semihosting-config
// enable=on; the arguments come as one text.
void read_command_line() {
  struct {
    char* buffer;
    uint32_t length;
  } block{s_command_line, sizeof s_command_line - 1};
  register uint32_t operation asm("r0") = SEMIHOSTING_GET_CMDLINE;
  register void* argument asm("r1") = &block;
  asm volatile("bkpt 0xAB" : "+r"(operation) : "r"(argument) : "memory");
  if (operation != 0) s_command_line[0] = '\0';
}

[[noreturn]] void halt() {
  for (;;) asm volatile("wfi");
}

}  // namespace

void Default_Handler() { halt(); }

// Without semihosting (and without a debugger) the BKPT of a semihosting
// call escalates to a hard fault: the call then fails (r0 = -1) and the
// program goes on after it. Any other fault stops the program.
__attribute__((naked)) void HardFault_Handler() {
  asm volatile(
      "tst lr, #4\n"
      "ite eq\n"
      "mrseq r0, msp\n"
      "mrsne r0, psp\n"
      "b hard_fault\n");
}

void hard_fault(uint32_t* frame) {
  // The stacked frame: r0, r1, r2, r3, r12, lr, pc, xPSR.
  const auto* instruction = reinterpret_cast<const uint16_t*>(frame[6]);
  if (*instruction != SEMIHOSTING_BKPT) halt();
  frame[0] = 0xFFFFFFFF;
  frame[6] += 2;
}

void Reset_Handler() {
  startup_init_ram();
  startup_run_constructors();
  start_usarts();
  start_clock();
  read_command_line();
  host_main();
  halt();
}

void SysTick_Handler() { s_ticks = s_ticks + 1; }

// Bytes from the module into the ring; a full ring stops the interrupt, so
// the byte stays in the data register and QEMU holds the module back.
void USART1_IRQHandler() {
  while ((usart1(USART_SR) & USART_SR_RXNE) != 0) {
    const size_t next = (s_ring_write + 1) % RX_RING;
    if (next == s_ring_read) {
      usart1(USART_CR1) &= ~USART_CR1_RXNEIE;
      return;
    }
    s_ring[s_ring_write] = static_cast<uint8_t>(usart1(USART_DR));
    s_ring_write = next;
  }
}

// The program keeps everything in static storage: no heap for the C library.
void* _sbrk(ptrdiff_t) { return reinterpret_cast<void*>(-1); }

uint32_t board_now_ms() { return s_ticks; }

void board_idle() { asm volatile("wfi"); }

void module_uart_write(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) usart_put(USART1_BASE, static_cast<uint8_t>(text[i]));
}

bool module_uart_read(uint8_t& byte) {
  if (s_ring_read == s_ring_write) return false;
  byte = s_ring[s_ring_read];
  s_ring_read = (s_ring_read + 1) % RX_RING;
  usart1(USART_CR1) |= USART_CR1_RXNEIE;  // room again
  return true;
}

void console_line(const char* format, ...) {
  char text[160];
  const uint32_t now = board_now_ms();
  int used = std::snprintf(text, sizeof text, "[%5lu.%03lu] host: ", static_cast<unsigned long>(now / 1000),
                           static_cast<unsigned long>(now % 1000));
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + used, sizeof text - used, format, args);
  va_end(args);
  for (const char* c = text; *c != '\0'; ++c) usart_put(USART2_BASE, static_cast<uint8_t>(*c));
  usart_put(USART2_BASE, '\r');
  usart_put(USART2_BASE, '\n');
}

const char* board_command_line() { return s_command_line; }

// Cortex-M3 vector table: the system handlers, then the STM32F205's
// interrupts up to USART1.
using Handler = void (*)();
struct VectorTable {
  Handler core[16];
  std::array<Handler, USART1_IRQ> irq;
  Handler usart1;
};

constexpr std::array<Handler, USART1_IRQ> unused_irqs() {
  std::array<Handler, USART1_IRQ> irqs{};
  for (Handler& handler : irqs) handler = Default_Handler;
  return irqs;
}

__attribute__((section(".isr_vector"), used)) const VectorTable g_vectors = {
    {reinterpret_cast<Handler>(&_estack), Reset_Handler, Default_Handler, HardFault_Handler, Default_Handler,
     Default_Handler, Default_Handler, nullptr, nullptr, nullptr, nullptr, Default_Handler, Default_Handler, nullptr,
     Default_Handler, SysTick_Handler},
    unused_irqs(),
    USART1_IRQHandler,
};
