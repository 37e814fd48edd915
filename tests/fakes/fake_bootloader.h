// Test control of the fake boot loader: counts the hand-overs to its
// firmware-update mode (the entry returns, as a refusing boot loader's does).
#pragma once

#include <cstdint>

#include "platform/bootloader.h"

void fake_bootloader_reset();
uint32_t fake_bootloader_update_entries();
