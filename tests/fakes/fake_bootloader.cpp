// Fake boot loader for unit tests (see fake_bootloader.h).
#include "fakes/fake_bootloader.h"

namespace {
uint32_t s_update_entries = 0;
}  // namespace

void fake_bootloader_reset() { s_update_entries = 0; }
uint32_t fake_bootloader_update_entries() { return s_update_entries; }

void bootloader_enter_update_mode() { ++s_update_entries; }
