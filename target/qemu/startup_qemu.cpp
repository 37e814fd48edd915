// Start-up of the QEMU image: the vector table, the reset handler, the
// heap for malloc and what the SDK's start-up does before the application
// thread runs (persistent RAM, QVSerial_Init, the kernel).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/app.h"
#include "kernel_port.h"
#include "persistent_ram.h"
#include "platform/rtos.h"
#include "run_time_memory.h"
#include "serial/serial.h"
#include "stm32f2_regs.h"
#include "stm32f2_startup.h"

extern "C" {
extern uint32_t _estack, _heap_limit, end, _main_stack_limit;

void Reset_Handler();
void Default_Handler();
void PendSV_Handler();
void SysTick_Handler();
void USART1_IRQHandler();
void USART2_IRQHandler();
void* _sbrk(ptrdiff_t increment);
void __malloc_lock(struct _reent*);
void __malloc_unlock(struct _reent*);
[[noreturn]] void _exit(int status);
int _kill(int pid, int signal);
int _getpid();
}

namespace {

constexpr uint8_t APP_THREAD_PRIORITY = 7;
constexpr uint32_t APP_THREAD_STACK = 6144;

uint8_t* s_brk = nullptr;
uint8_t* s_brk_peak = nullptr;

[[noreturn]] void halt() {
  for (;;) {
  }
}

void app_thread(uint32_t) { application_start(); }

}  // namespace

void Default_Handler() { halt(); }

void Reset_Handler() {
  asm volatile("cpsid i" ::: "memory");
  startup_init_ram();
  // Paint the main stack below this frame, for its high-water mark.
  uintptr_t sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  auto* below_frame = reinterpret_cast<uint32_t*>(sp - 256);
  for (uint32_t* word = &_main_stack_limit; word < below_frame; ++word) *word = kernel::STACK_PAINT;
  startup_run_constructors();
  persistent_ram_start();
  kernel_init();
  QVSerial_Init();
  RtosThread* app = nullptr;
  rtos_thread_create(&app, APP_THREAD_PRIORITY, "app_thread", app_thread, APP_THREAD_STACK, 0);
  port_start_first_thread(CORE_CLOCK_HZ);
}

// Heap for malloc: from the end of the static data up to the main stack.
// Thread stacks come from here too.
void* _sbrk(ptrdiff_t increment) {
  if (s_brk == nullptr) s_brk = s_brk_peak = reinterpret_cast<uint8_t*>(&end);
  uint8_t* limit = reinterpret_cast<uint8_t*>(&_heap_limit);
  if (increment > limit - s_brk) return reinterpret_cast<void*>(-1);
  uint8_t* previous = s_brk;
  s_brk += increment;
  if (s_brk > s_brk_peak) s_brk_peak = s_brk;
  return previous;
}

// malloc from several threads: no switch while the heap is being changed.
void __malloc_lock(struct _reent*) { port_scheduler_lock(); }
void __malloc_unlock(struct _reent*) { port_scheduler_unlock(); }

uint32_t heap_peak_bytes() {
  return s_brk_peak == nullptr ? 0 : static_cast<uint32_t>(s_brk_peak - reinterpret_cast<uint8_t*>(&end));
}

uint32_t main_stack_used_bytes() {
  const auto* limit = reinterpret_cast<const uint8_t*>(&_main_stack_limit);
  const auto size = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(&_estack) - limit);
  return size - kernel::stack_untouched(limit, size);
}

// abort() raises SIGABRT, then exits: stop here until the watchdog resets.
void _exit(int) { halt(); }
int _kill(int, int) { return -1; }
int _getpid() { return 1; }

// Cortex-M3 vector table: the system handlers, then the STM32F205's
// interrupts up to USART2.
using Handler = void (*)();
struct VectorTable {
  Handler core[16];
  std::array<Handler, USART1_IRQ> irq;  // IRQ 0..36
  Handler usart1;
  Handler usart2;
};
static_assert(USART2_IRQ == USART1_IRQ + 1);

constexpr std::array<Handler, USART1_IRQ> unused_irqs() {
  std::array<Handler, USART1_IRQ> irqs{};
  for (Handler& handler : irqs) handler = Default_Handler;
  return irqs;
}

__attribute__((section(".isr_vector"), used)) const VectorTable g_vectors = {
    {
        reinterpret_cast<Handler>(&_estack),
        Reset_Handler,
        Default_Handler,  // NMI
        Default_Handler,  // hard fault
        Default_Handler,  // memory management fault
        Default_Handler,  // bus fault
        Default_Handler,  // usage fault
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        Default_Handler,  // SVCall
        Default_Handler,  // debug monitor
        nullptr,
        PendSV_Handler,
        SysTick_Handler,
    },
    unused_irqs(),
    USART1_IRQHandler,
    USART2_IRQHandler,
};
