// The kernel's processor part on the Cortex-M3: critical sections through
// PRIMASK, the scheduler lock through BASEPRI, the PendSV context switch,
// the SysTick millisecond clock and the start of the first thread.
//
// Threads run privileged in thread mode on the process stack (PSP); the
// interrupts and the start-up use the main stack (MSP). PendSV has the
// lowest priority, so a switch happens only when no other handler runs: it
// saves r4-r11 below the frame the hardware stacked, stores the stack
// pointer in the thread record, lets pick_next choose and restores the
// chosen thread the same way.
#include <cstdint>

#include "kernel.h"
#include "kernel_port.h"
#include "platform/rtos.h"
#include "stm32f2_regs.h"

namespace {

// System control registers of the Cortex-M3 core.
volatile uint32_t& reg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
constexpr uint32_t SCB_ICSR = 0xE000ED04;
constexpr uint32_t SCB_SHPR3 = 0xE000ED20;  // PendSV (bits 23:16) and SysTick (31:24) priorities
constexpr uint32_t ICSR_PENDSVSET = 1u << 28;

// Priorities in the top four bits (the STM32F2 implements four): PendSV
// lowest; the scheduler lock masks PendSV only.
constexpr uint32_t PRIORITY_PENDSV = 0xF0;
constexpr uint32_t PRIORITY_SYSTICK = 0xC0;
constexpr uint32_t BASEPRI_SCHEDULER_LOCK = 0xF0;

uint32_t s_lock_depth = 0;
uint32_t s_lock_saved = 0;

}  // namespace

namespace kernel {

uint32_t port_irq_save() {
  uint32_t primask;
  asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
  return primask;
}

void port_irq_restore(uint32_t saved) { asm volatile("msr primask, %0" ::"r"(saved) : "memory"); }

void port_request_switch() {
  reg(SCB_ICSR) = ICSR_PENDSVSET;
  asm volatile("dsb\n isb" ::: "memory");
}

int32_t port_block(const void* object, Deadline deadline) {
  prepare_block(object, deadline);
  port_request_switch();
  // PendSV runs here, while interrupts are open for a moment; it returns
  // once this thread is ready again.
  asm volatile("cpsie i\n isb\n cpsid i" ::: "memory");
  return g_current->wait_result;
}

}  // namespace kernel

void port_scheduler_lock() {
  uint32_t previous;
  asm volatile("mrs %0, basepri" : "=r"(previous));
  asm volatile("msr basepri_max, %0" ::"r"(BASEPRI_SCHEDULER_LOCK) : "memory");
  if (s_lock_depth++ == 0) s_lock_saved = previous;
}

void port_scheduler_unlock() {
  if (s_lock_depth == 0) return;
  if (--s_lock_depth == 0) asm volatile("msr basepri, %0" ::"r"(s_lock_saved) : "memory");
}

// Called by PendSV with interrupts masked: choose the next thread.
extern "C" void kernel_choose_next() { kernel::switch_to(kernel::pick_next()); }

extern "C" __attribute__((naked)) void PendSV_Handler() {
  asm volatile(
      "  ldr   r2, =_ZN6kernel9g_currentE\n"  // &kernel::g_current
      "  ldr   r1, [r2]        \n"  // current thread
      "  cbz   r1, 1f          \n"  // none yet: nothing to save
      "  mrs   r0, psp         \n"
      "  stmdb r0!, {r4-r11}   \n"
      "  str   r0, [r1]        \n"  // current->sp
      "1:                      \n"
      "  cpsid i               \n"
      "  push  {r2, lr}        \n"
      "  bl    kernel_choose_next\n"
      "  pop   {r2, lr}        \n"
      "  cpsie i               \n"
      "  ldr   r1, [r2]        \n"
      "  ldr   r0, [r1]        \n"
      "  ldmia r0!, {r4-r11}   \n"
      "  msr   psp, r0         \n"
      "  mvn   lr, #2          \n"  // 0xFFFFFFFD: thread mode, process stack
      "  bx    lr              \n");
}

extern "C" void SysTick_Handler() {
  const uint32_t saved = kernel::port_irq_save();
  const uint32_t now = kernel::g_ticks + 1;
  kernel::g_ticks = now;
  kernel::tick(now);
  port_tick_hook(now);
  // Round robin among threads of one priority, a tick at a time.
  kernel::port_request_switch();
  kernel::port_irq_restore(saved);
}

uint32_t* port_initial_stack(uint8_t* stack, uint32_t size, void (*start)(RtosThread*), RtosThread* thread) {
  auto top = reinterpret_cast<uintptr_t>(stack + size) & ~uintptr_t{7};
  auto* sp = reinterpret_cast<uint32_t*>(top);
  *--sp = 0x01000000u;                              // xPSR: Thumb
  *--sp = reinterpret_cast<uint32_t>(start) & ~1u;  // PC
  *--sp = 0xFFFFFFFFu;                              // LR: start never returns
  for (int i = 0; i < 4; ++i) *--sp = 0;            // r12, r3, r2, r1
  *--sp = reinterpret_cast<uint32_t>(thread);       // r0
  for (int i = 0; i < 8; ++i) *--sp = 0;            // r11..r4
  return sp;
}

extern "C" uint32_t _estack;

void port_start_first_thread(uint32_t core_clock_hz) {
  reg(SCB_SHPR3) = (reg(SCB_SHPR3) & 0x0000FFFFu) | (PRIORITY_SYSTICK << 24) | (PRIORITY_PENDSV << 16);
  reg(SYST_RVR) = core_clock_hz / 1000 - 1;
  reg(SYST_CVR) = 0;
  reg(SYST_CSR) = SYST_ENABLE_TICKINT_CORECLK;
  // The start-up's stack is given back to the interrupts; PendSV then loads
  // the first thread as soon as interrupts open.
  asm volatile(
      "  msr   msp, %0 \n"
      "  isb           \n" ::"r"(&_estack)
      : "memory");
  kernel::port_request_switch();
  asm volatile("cpsie i" ::: "memory");
  for (;;) {
  }
}
