// The section store: every change of a stored flash section goes through
// here. A change reads the section into a work buffer, lets the caller edit
// the buffer and writes it back, all under the store's lock, so that two
// threads changing the same section (a command and a web page, the button)
// never write back a copy that misses the other's change.
//
// Lock order: the store's lock is taken before the profile lock
// (QVProfile_Lock); nothing calls the store while holding the profile lock.
#pragma once

#include <cstdint>

#include "platform/dct.h"

enum SectionStoreResult : int32_t {
  SECTION_STORE_WRITTEN = 0,
  SECTION_STORE_UNCHANGED = 1,     // the edit asked for no write
  SECTION_STORE_READ_FAILED = 2,   // nothing edited, nothing written
  SECTION_STORE_WRITE_FAILED = 3,  // the section keeps its old contents
};

// Whether the host UART is off while the flash is written: bytes arriving
// meanwhile are lost, as the profile save has it.
enum SectionUart : uint8_t {
  SECTION_UART_ON = 0,
  SECTION_UART_OFF = 1,
};

// Changes the section's contents in place (the whole section, in the
// layout of its record); returns false to leave the section unwritten.
using SectionEdit = bool (*)(void* contents, void* context);

// Makes the lock; before that, with one thread running, the store runs
// unlocked.
void section_store_init();

// Edits the application or the Wi-Fi configuration section in the store's
// own work buffer, which is cleared after every edit (it holds keys).
int32_t section_store_edit(DctSection section, SectionEdit edit, void* context, SectionUart uart);

// The same in a buffer of the section's size that the caller provides: the
// security section's edits bring the work buffer they allocate.
int32_t section_store_edit_in(void* buffer, DctSection section, SectionEdit edit, void* context,
                              SectionUart uart);

// Writes length bytes over the start of the section (the rest keeps its
// contents), under the same lock.
int32_t section_store_write(DctSection section, const void* data, uint32_t length, SectionUart uart);
