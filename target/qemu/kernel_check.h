// The kernel's check on the emulated CPU (see kernel_check.cpp).
#pragma once

#include <cstdint>

// Runs every check and prints the failures and a summary to the debug
// console; for a worker thread (it blocks and creates threads).
int32_t kernel_check_run(void* unused);
