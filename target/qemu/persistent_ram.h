// RAM that keeps its contents across a system reset within one emulator
// run: the linker script leaves it out of every loaded section, so neither
// QEMU's reset (which reloads the image) nor the start-up code touches it.
// It holds what the module's flash and reset flags would hold on silicon.
#pragma once

#include <cstdint>

#include "platform/dct.h"

enum ResetCause : uint32_t {
  RESET_POWER_ON = 0,
  RESET_SOFTWARE = 1,
  RESET_WATCHDOG = 2,
};

// A section write in progress: the new contents are complete here before
// the section itself changes, so a reset in the middle is finished at the
// next start (the atomic-replace rule of the flash table).
struct DctJournal {
  uint32_t magic;  // JOURNAL_MAGIC while valid
  uint32_t section;
  uint32_t length;
  uint32_t checksum;
  uint8_t data[DCT_SECURITY_SECTION_SIZE];
};

struct PersistentRam {
  uint32_t magic;  // PERSISTENT_MAGIC once set up after power-on
  uint32_t reset_cause;
  uint32_t reset_count;
  DctJournal journal;
  uint8_t app[DCT_APP_SECTION_SIZE];
  uint8_t wifi_config[DCT_WIFI_CONFIG_SECTION_SIZE];
  uint8_t security[DCT_SECURITY_SECTION_SIZE];
};

// The region the linker script reserves (PERSISTENT in qemu.ld).
constexpr uint32_t PERSISTENT_RAM_BYTES = 14 * 1024;
static_assert(sizeof(PersistentRam) <= PERSISTENT_RAM_BYTES);

PersistentRam& persistent_ram();
// At start-up: after power-on set everything up (flash erased), otherwise
// finish an interrupted section write.
void persistent_ram_start();
// The two halves of a section write: the journal holds the whole new
// contents and is sealed, then they are copied into the section.
void dct_journal_seal(DctSection section, const void* data, uint32_t length);
void dct_journal_apply();
// Record the cause of the reset about to happen.
void persistent_ram_set_reset_cause(ResetCause cause);
