// Fake flash configuration table for unit tests (see fake_dct.h).
#include "fakes/fake_dct.h"

#include <cstring>

namespace {
uint8_t g_app[DCT_APP_SECTION_SIZE];
uint8_t g_wifi[DCT_WIFI_CONFIG_SECTION_SIZE];
uint8_t g_security[DCT_SECURITY_SECTION_SIZE];
bool g_fail = false;
uint32_t g_writes[3];

uint32_t section_size(DctSection section) {
  switch (section) {
    case DCT_APP_SECTION: return DCT_APP_SECTION_SIZE;
    case DCT_WIFI_CONFIG_SECTION: return DCT_WIFI_CONFIG_SECTION_SIZE;
    case DCT_SECURITY_SECTION: return DCT_SECURITY_SECTION_SIZE;
  }
  return 0;
}

// Flash starts erased.
const bool g_erased_at_start = (fake_dct_reset(), true);

int32_t write_section(DctSection section, const void* data, uint32_t length) {
  if (g_fail || length > section_size(section)) return 1;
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

int32_t dct_read_section(DctSection section, uint32_t offset, void* buffer, uint32_t length) {
  const uint32_t size = section_size(section);
  if (offset > size || length > size - offset) return 1;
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
