// Run-time memory figures of the QEMU image, for its debug console.
#pragma once

#include <cstdint>

uint32_t heap_peak_bytes();        // highest the heap (thread stacks included) has reached
uint32_t main_stack_used_bytes();  // high-water mark of the interrupts' stack
