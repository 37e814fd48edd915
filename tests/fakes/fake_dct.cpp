// Fake flash configuration table for unit tests (see fake_dct.h).
#include "fakes/fake_dct.h"

#include <cstring>

#include "fakes/fake_uart.h"

namespace {
uint8_t g_app[DCT_APP_SECTION_SIZE];
uint8_t g_wifi[DCT_WIFI_CONFIG_SECTION_SIZE];
uint8_t g_security[DCT_SECURITY_SECTION_SIZE];
bool g_fail = false;
uint32_t g_writes[3];
bool g_uart_was_enabled = true;

// Flash starts erased.
const bool g_erased_at_start = (fake_dct_reset(), true);

int32_t write_section(DctSection section, const void* data, uint32_t length) {
  g_uart_was_enabled = fake_uart_enabled();
  if (g_fail || !dct_range_valid(section, 0, length)) return 1;
  std::memcpy(fake_dct_section(section), data, length);
  g_writes[section]++;
  return 0;
}
}  // namespace

void fake_dct_reset() {
  std::memset(g_app, 0xFF, sizeof g_app);
  std::memset(g_wifi, 0xFF, sizeof g_wifi);
  std::memset(g_security, 0xFF, sizeof g_security);
  g_fail = false;
  std::memset(g_writes, 0, sizeof g_writes);
  g_uart_was_enabled = true;
}

uint8_t* fake_dct_section(DctSection section) {
  switch (section) {
    case DCT_APP_SECTION: return g_app;
    case DCT_WIFI_CONFIG_SECTION: return g_wifi;
    case DCT_SECURITY_SECTION: return g_security;
  }
  return nullptr;
}

void fake_dct_fail_writes(bool fail) { g_fail = fail; }
uint32_t fake_dct_write_count(DctSection section) { return g_writes[section]; }
bool fake_dct_uart_was_enabled() { return g_uart_was_enabled; }

int32_t dct_read_section(DctSection section, uint32_t offset, void* buffer, uint32_t length) {
  if (!dct_range_valid(section, offset, length)) return 1;
  std::memcpy(buffer, fake_dct_section(section) + offset, length);
  return 0;
}

const uint8_t* dct_section_address(DctSection section) { return fake_dct_section(section); }

int32_t wiced_dct_write_app_section(const void* data, uint32_t length) {
  return write_section(DCT_APP_SECTION, data, length);
}

int32_t wiced_dct_write_wifi_config_section(const void* data, uint32_t length) {
  return write_section(DCT_WIFI_CONFIG_SECTION, data, length);
}

int32_t wiced_dct_write_security_section(const void* data, uint32_t length) {
  return write_section(DCT_SECURITY_SECTION, data, length);
}
