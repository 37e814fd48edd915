// Test control of the fake random number generator: a known byte sequence
// (0, 1, 2, ... from a settable start) or a failing source.
#pragma once

#include <cstdint>

#include "platform/random.h"

void fake_random_reset();                 // sequence from 0, no failure
void fake_random_set_next(uint8_t first);  // the next byte handed out
void fake_random_fail(bool fail);         // board_random returns 1, fills nothing
