// Fake flash configuration table for unit tests (see fake_dct.h).
#include "fakes/fake_dct.h"

#include <cstring>

namespace {
uint8_t s_app[DCT_APP_SECTION_SIZE];
uint8_t s_wifi[DCT_WIFI_CONFIG_SECTION_SIZE];
uint8_t s_security[DCT_SECURITY_SECTION_SIZE];
bool s_fail = false;
uint32_t s_writes[3];

uint32_t section_size(DctSection section) {
  switch (section) {
    case DCT_APP_SECTION: return DCT_APP_SECTION_SIZE;
    case DCT_WIFI_CONFIG_SECTION: return DCT_WIFI_CONFIG_SECTION_SIZE;
    case DCT_SECURITY_SECTION: return DCT_SECURITY_SECTION_SIZE;
  }
  return 0;
}

// Flash starts erased.
const bool s_erased_at_start = (fake_dct_reset(), true);

int32_t write_section(DctSection section, const void* data, uint32_t length) {
  if (s_fail || length > section_size(section)) return 1;
  std::memcpy(fake_dct_section(section), data, length);
  s_writes[section]++;
  return 0;
}
}  // namespace

void fake_dct_reset() {
  std::memset(s_app, 0xFF, sizeof s_app);
  std::memset(s_wifi, 0xFF, sizeof s_wifi);
  std::memset(s_security, 0xFF, sizeof s_security);
  s_fail = false;
  std::memset(s_writes, 0, sizeof s_writes);
}

uint8_t* fake_dct_section(DctSection section) {
  switch (section) {
    case DCT_APP_SECTION: return s_app;
    case DCT_WIFI_CONFIG_SECTION: return s_wifi;
    case DCT_SECURITY_SECTION: return s_security;
  }
  return nullptr;
}

void fake_dct_fail_writes(bool fail) { s_fail = fail; }
uint32_t fake_dct_write_count(DctSection section) { return s_writes[section]; }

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
