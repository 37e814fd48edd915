// The five user GPIO lines of the profile's table, shared by AT+FGPIO and
// the GPIO pages.
#pragma once

#include <cstdint>

#include "profile/profile.h"

constexpr uint32_t GPIO_USER_LINES = 5;

// The first entry of the working profile's table whose pin is the GPIO
// number; nullptr when none has it or the number names no board pin.
GpioConfig* gpio_entry_for(uint32_t pin);

// The level the pin reads now (0 or 1); 0 for a number that names no board
// pin.
uint32_t gpio_read_pin(uint32_t pin);
