// Fake flash configuration table for unit tests (see fake_dct.h): a port
// below the flash table's calls that both real ports share.
#include "fakes/fake_dct.h"

#include <cstring>

#include "fakes/fake_uart.h"
#include "platform/port/dct_sections.h"

namespace {
uint8_t s_app[DCT_APP_SECTION_SIZE];
uint8_t s_wifi[DCT_WIFI_CONFIG_SECTION_SIZE];
uint8_t s_security[DCT_SECURITY_SECTION_SIZE];
bool s_fail = false;
// Indexed by the DctSection value, so the three sections must have the values 0 to 2.
uint32_t s_writes[3];
bool s_uart_was_enabled = true;

// Flash starts erased.
const bool s_erased_at_start = (fake_dct_reset(), true);
}  // namespace

// 0xFF is the erased flash state the sections start in.
void fake_dct_reset() {
  std::memset(s_app, 0xFF, sizeof s_app);
  std::memset(s_wifi, 0xFF, sizeof s_wifi);
  std::memset(s_security, 0xFF, sizeof s_security);
  s_fail = false;
  std::memset(s_writes, 0, sizeof s_writes);
  s_uart_was_enabled = true;
}

uint8_t* fake_dct_section(DctSection section) {
  switch (section) {
    case DCT_APP_SECTION: return s_app;
    case DCT_WIFI_CONFIG_SECTION: return s_wifi;
    case DCT_SECURITY_SECTION: return s_security;
  }
  // A value outside the three sections gives nullptr.
  return nullptr;
}

void fake_dct_fail_writes(bool fail) { s_fail = fail; }
uint32_t fake_dct_write_count(DctSection section) { return s_writes[section]; }
bool fake_dct_uart_was_enabled() { return s_uart_was_enabled; }

// No bounds check: offset + length must fit in the section.
int32_t dct_port_read(DctSection section, uint32_t offset, void* buffer, uint32_t length) {
  std::memcpy(buffer, fake_dct_section(section) + offset, length);
  return 0;
}

int32_t dct_port_write(DctSection section, const void* data, uint32_t length) {
  // Recorded before the forced-failure check, so a failed write still records the UART state.
  s_uart_was_enabled = fake_uart_enabled();
  if (s_fail) return 1;
  // A write always starts at the section's first byte; bytes past length keep their old contents.
  std::memcpy(fake_dct_section(section), data, length);
  s_writes[section]++;
  return 0;
}

// The fake's own buffer is returned, so reads through this address see later writes at once.
const uint8_t* dct_section_address(DctSection section) { return fake_dct_section(section); }
