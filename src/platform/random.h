// The microcontroller's hardware random number generator.
#pragma once

#include <cstdint>

// Fills length bytes with unpredictable random data. Returns 0 on success;
// on failure the buffer must not be used.
int32_t board_random(void* buffer, uint32_t length);
