// What the rest of the QEMU port uses of the kernel's processor part.
#pragma once

#include <cstdint>

#include "kernel.h"

// Scheduler lock: no thread switch until unlocked, interrupts still run.
// Nestable; for short sections that must not block (the heap's lock).
void port_scheduler_lock();
void port_scheduler_unlock();

// The first frame of a new thread, so that its first switch-in calls
// start(thread). Returns the stack pointer to store in the record.
uint32_t* port_initial_stack(uint8_t* stack, uint32_t size, void (*start)(RtosThread*), RtosThread* thread);

// Start SysTick at 1 kHz and run the most urgent ready thread. Never returns.
[[noreturn]] void port_start_first_thread(uint32_t core_clock_hz);

// Called by SysTick every millisecond with interrupts masked (the board's
// watchdog stand-in).
void port_tick_hook(uint32_t now);

// Create the idle thread and the kernel's own records; before any thread.
void kernel_init();
