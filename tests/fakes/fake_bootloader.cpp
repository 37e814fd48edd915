// Fake boot loader for unit tests (see fake_bootloader.h).
#include "fakes/fake_bootloader.h"

namespace {
uint32_t g_update_entries = 0;
}  // namespace

void fake_bootloader_reset() { g_update_entries = 0; }
uint32_t fake_bootloader_update_entries() { return g_update_entries; }

void bootloader_enter_update_mode() { ++g_update_entries; }
