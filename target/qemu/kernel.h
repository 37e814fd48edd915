// A small preemptive priority kernel for the emulated Cortex-M3, the kernel
// behind platform/rtos.h in the QEMU port. It is a test kernel for the
// emulator, not a product: a port to silicon uses the SDK's kernel.
//
// Model: every thread is on one list (a handful of threads, so the
// scheduler scans it). The running thread is the ready one with the lowest
// priority number; equals share the CPU round-robin, one SysTick (1 ms) at a
// time. A thread that waits names the object it waits on (any address) and
// an optional deadline in ticks; the object's owner wakes the most urgent
// waiter (priority, then the longest waiting). There are no wait lists to
// keep: an object is just an address. Mutexes do not inherit priority.
//
// This file and kernel_sched.cpp are pure logic, built for the host by the
// unit tests too; kernel_port_m3.cpp holds the processor's part (PendSV
// context switch, SysTick, critical sections).
#pragma once

#include <cstdint>

enum class ThreadState : uint8_t { READY, BLOCKED, FINISHED };

// The kernel's thread record (the handle of platform/rtos.h).
struct RtosThread {
  uint32_t* sp;  // saved process stack pointer; first member, the switch code uses it
  RtosThread* next;
  uint8_t priority;
  ThreadState state;
  bool timed;               // the wait ends at deadline at the latest
  bool self_deleted;        // finished by its own delete: the idle thread frees it
  const void* wait_object;  // what a blocked thread waits on
  uint32_t deadline;        // tick at which a timed wait ends
  uint32_t wait_order;      // FIFO among waiters of one priority
  uint32_t run_order;       // when it was last switched in (round robin)
  int32_t wait_result;      // RTOS_SUCCESS, RTOS_TIMEOUT or RTOS_ERROR (woken)
  uint8_t* stack;           // lowest address; painted with STACK_PAINT at creation
  uint32_t stack_size;
  void (*entry)(uint32_t);
  uint32_t arg;
  char name[16];
};

namespace kernel {

constexpr uint32_t STACK_PAINT = 0xA5A5A5A5u;

// A wait's end: none, or a tick.
struct Deadline {
  bool timed;
  uint32_t tick;
};
Deadline deadline_after(uint32_t now, uint32_t timeout_ms);  // RTOS_WAIT_FOREVER: none

// ---- state (all changed with interrupts masked) ---------------------------------
extern RtosThread* g_current;  // the running thread (nullptr before the start)
extern RtosThread* g_threads;  // every thread not yet freed
extern volatile uint32_t g_ticks;

void add_thread(RtosThread* thread);     // as ready
void remove_thread(RtosThread* thread);  // from the list (not freed)

// The ready thread that runs next: lowest priority number, then the one
// that ran least recently. nullptr when none is ready.
RtosThread* pick_next();
// Switch bookkeeping: current becomes next.
void switch_to(RtosThread* next);

// Make a blocked thread ready with result; asks for a switch when it is
// more urgent than the running one.
void make_ready(RtosThread* thread, int32_t result);
// Wake the most urgent thread waiting on object; false when none waits.
bool wake_one(const void* object, int32_t result);
void wake_all(const void* object, int32_t result);
// True while some thread waits on object.
bool has_waiters(const void* object);
// One SysTick: end the timed waits that are due (with RTOS_TIMEOUT).
void tick(uint32_t now);
// Record that the current thread waits (the port then switches away).
void prepare_block(const void* object, Deadline deadline);

// Bytes of a stack never written since its creation (the paint is intact).
uint32_t stack_untouched(const uint8_t* stack, uint32_t size);

// ---- the processor's part (kernel_port_m3.cpp, or a fake in the host tests) -----
uint32_t port_irq_save();             // mask interrupts, return the previous mask
void port_irq_restore(uint32_t saved);
void port_request_switch();           // PendSV: reschedule when interrupts allow
// Wait with interrupts masked by port_irq_save: switch away and come back
// when woken; returns the thread's wait_result.
int32_t port_block(const void* object, Deadline deadline);

// Interrupts masked for a scope.
struct Critical {
  uint32_t saved = port_irq_save();
  ~Critical() { port_irq_restore(saved); }
};

}  // namespace kernel
