// The port's debug console on USART2 (QEMU's second serial port), apart
// from the module's AT interface. A line "mem" prints the run-time memory:
// every thread's stack high-water mark, the main stack's, the heap's peak
// and the static RAM; it runs in the interrupt, as a debugger would stop
// the world to read memory. A line "kernel" runs the kernel's check on the
// networking worker; "hang" stops the CPU in this interrupt, for the
// watchdog. Every answer ends with the line "end".
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "debug_console.h"
#include "kernel.h"
#include "kernel_check.h"
#include "platform/rtos.h"
#include "persistent_ram.h"
#include "run_time_memory.h"
#include "stm32f2_regs.h"

extern "C" uint32_t _sdata, _ebss, _estack, _main_stack_limit;

namespace {

constexpr uint8_t USART2_PRIORITY = 0xE0;
constexpr uint32_t LINE_MAX = 32;

char s_line[LINE_MAX];
uint32_t s_length = 0;

volatile uint32_t& usart(uint32_t offset) { return mmio(USART2_BASE + offset); }

void put(const char* text) {
  for (; *text != '\0'; ++text) usart_put(USART2_BASE, static_cast<uint8_t>(*text));
}


void report_memory() {
  const auto static_bytes = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(&_ebss) -
                                                  reinterpret_cast<uint8_t*>(&_sdata));
  const auto main_stack = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(&_estack) -
                                                reinterpret_cast<uint8_t*>(&_main_stack_limit));
  uint32_t stacks = 0;
  uint32_t stacks_used = 0;
  const uint32_t saved = kernel::port_irq_save();
  for (RtosThread* t = kernel::g_threads; t != nullptr; t = t->next) {
    const uint32_t used = t->stack_size - kernel::stack_untouched(t->stack, t->stack_size);
    debug_print("thread %s: stack %lu used %lu priority %u\r\n", t->name, t->stack_size, used, t->priority);
    stacks += t->stack_size;
    stacks_used += used;
  }
  kernel::port_irq_restore(saved);
  debug_print("main stack: %lu used %lu\r\n", main_stack, main_stack_used_bytes());
  debug_print("thread stacks: %lu used %lu\r\n", stacks, stacks_used);
  debug_print("heap peak: %lu (thread stacks included)\r\n", heap_peak_bytes());
  debug_print("static: %lu persistent %lu\r\n", static_bytes, PERSISTENT_RAM_BYTES);
  // Run-time RAM: static data, persistent RAM, the main stack at its mark and
  // the heap at its peak with every thread stack at its high-water mark.
  const uint32_t total = static_bytes + PERSISTENT_RAM_BYTES + main_stack_used_bytes() + heap_peak_bytes() -
                         (stacks - stacks_used);
  debug_print("run-time RAM: %lu of %lu\r\n", total, 128ul * 1024);
  put("end\r\n");
}

void run_line() {
  s_line[s_length] = '\0';
  if (std::strcmp(s_line, "mem") == 0) {
    report_memory();
  } else if (std::strcmp(s_line, "kernel") == 0) {
    // It blocks and creates threads: the networking worker runs it.
    if (rtos_worker_send(RTOS_NETWORKING_WORKER, kernel_check_run, nullptr, 0) != RTOS_SUCCESS) {
      put("kernel check not queued\r\nend\r\n");
    }
  } else if (std::strcmp(s_line, "hang") == 0) {
    // The firmware stuck in an interrupt: only SysTick (more urgent) runs
    // on, until the watchdog resets the MCU. WFI spares the host's CPU.
    put("hanging\r\nend\r\n");
    for (;;) asm volatile("wfi");
  } else if (s_length > 0) {
    put("commands: mem, kernel, hang\r\nend\r\n");
  }
  s_length = 0;
}

void start() {
  usart(USART_BRR) = APB1_CLOCK_HZ / 115200;
  usart(USART_CR1) = USART_CR1_UE | USART_CR1_TE | USART_CR1_RE | USART_CR1_RXNEIE;
  nvic_set_priority(USART2_IRQ, USART2_PRIORITY);
  nvic_enable(USART2_IRQ);
}

// Set up once the image starts (a static constructor of this file).
struct Starter {
  Starter() { start(); }
} s_starter;

}  // namespace

void debug_print(const char* format, ...) {
  char text[96];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  put(text);
}

extern "C" void USART2_IRQHandler() {
  while ((usart(USART_SR) & USART_SR_RXNE) != 0) {
    const char c = static_cast<char>(usart(USART_DR));
    if (c == '\r' || c == '\n') {
      run_line();
    } else if (s_length + 1 < LINE_MAX) {
      s_line[s_length++] = c;
    }
  }
}
