// The flash configuration table's three sections in persistent RAM. QEMU's
// flash is read-only to the guest, so the settings last until the emulator
// ends. A write goes through the journal: copy, seal, apply, clear.
#include <cstring>

#include "kernel_port.h"
#include "persistent_ram.h"
#include "platform/dct.h"
#include "platform/port/dct_sections.h"

// Placed by the linker script at the start of the PERSISTENT region.
extern "C" PersistentRam _persistent_ram_start;

namespace {

constexpr uint32_t PERSISTENT_MAGIC = 0x54524B31;  // "TRK1"
constexpr uint32_t JOURNAL_MAGIC = 0x4A524E4C;     // "JRNL"

uint8_t* section_address(uint32_t section) {
  PersistentRam& ram = persistent_ram();
  switch (section) {
    case DCT_APP_SECTION: return ram.app;
    case DCT_WIFI_CONFIG_SECTION: return ram.wifi_config;
    case DCT_SECURITY_SECTION: return ram.security;
    default: return nullptr;
  }
}

uint32_t checksum(const uint8_t* data, uint32_t length) {
  uint32_t sum = 2166136261u;  // FNV-1a
  for (uint32_t i = 0; i < length; ++i) sum = (sum ^ data[i]) * 16777619u;
  return sum;
}

bool journal_sealed(const DctJournal& j) {
  return j.magic == JOURNAL_MAGIC && dct_range_valid(j.section, 0, j.length) &&
         j.checksum == checksum(j.data, j.length) + j.section;
}

}  // namespace

void dct_journal_seal(DctSection section, const void* data, uint32_t length) {
  DctJournal& j = persistent_ram().journal;
  std::memcpy(j.data, data, length);
  j.section = section;
  j.length = length;
  j.checksum = checksum(j.data, length) + section;
  asm volatile("" ::: "memory");
  j.magic = JOURNAL_MAGIC;  // the commit point
  asm volatile("" ::: "memory");
}

void dct_journal_apply() {
  DctJournal& j = persistent_ram().journal;
  std::memcpy(section_address(j.section), j.data, j.length);
  asm volatile("" ::: "memory");
  j.magic = 0;
}

PersistentRam& persistent_ram() { return _persistent_ram_start; }

void persistent_ram_start() {
  PersistentRam& ram = persistent_ram();
  if (ram.magic != PERSISTENT_MAGIC) {
    std::memset(&ram, 0, sizeof ram);
    std::memset(ram.app, 0xFF, sizeof ram.app);
    std::memset(ram.wifi_config, 0xFF, sizeof ram.wifi_config);
    std::memset(ram.security, 0xFF, sizeof ram.security);
    ram.reset_cause = RESET_POWER_ON;
    ram.magic = PERSISTENT_MAGIC;
    return;
  }
  ++ram.reset_count;
  if (journal_sealed(ram.journal)) dct_journal_apply();
  ram.journal.magic = 0;
}

void persistent_ram_set_reset_cause(ResetCause cause) { persistent_ram().reset_cause = cause; }

int32_t dct_port_read(DctSection section, uint32_t offset, void* buffer, uint32_t length) {
  std::memcpy(buffer, section_address(section) + offset, length);
  return 0;
}

int32_t dct_port_write(DctSection section, const void* data, uint32_t length) {
  // One writer at a time; a switch to a reader mid-copy would see a mix, as
  // a reader of flash being programmed would.
  port_scheduler_lock();
  dct_journal_seal(section, data, length);
  dct_journal_apply();
  port_scheduler_unlock();
  return 0;
}

const uint8_t* dct_section_address(DctSection section) { return section_address(section); }
