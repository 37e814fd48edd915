// The five user GPIO lines of the profile's table, shared by AT+FGPIO and
// the GPIO pages.
#pragma once

#include <cstdint>

#include "at/status.h"
#include "profile/profile.h"

constexpr uint32_t GPIO_USER_LINES = 5;

// The first entry of the working profile's table whose pin is the GPIO
// number; nullptr when none has it or the number names no board pin.
GpioConfig* gpio_entry_for(uint32_t pin);

// The level the pin reads now (0 or 1); 0 for a number that names no board
// pin.
uint32_t gpio_read_pin(uint32_t pin);

// Configures the line of the GPIO number with a board GPIO configuration
// (0 to 5; from 3 up an output), as AT+FGPIO=2 does; ST_INVALID_INPUT when
// no entry has the number or the configuration is out of range.
StatusCode gpio_configure_pin(uint32_t pin, uint32_t config);
// Drives the output line of the GPIO number low (0) or high (1), as
// AT+FGPIO=1 does; ST_INVALID_INPUT when no entry has the number, the
// entry is not an output (logged) or the level is not 0 or 1.
StatusCode gpio_drive_pin(uint32_t pin, uint32_t level);
