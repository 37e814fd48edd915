// Flash configuration table (DCT): three sections that the boot loader keeps
// in flash for the firmware. Reads and writes of whole sections are atomic:
// after a power loss a section holds either its old or its new contents.
// An erased section reads as 0xFF bytes.
#pragma once

#include <cstdint>

enum DctSection : uint8_t {
  DCT_APP_SECTION = 0,
  DCT_WIFI_CONFIG_SECTION = 1,
  DCT_SECURITY_SECTION = 2,
};

constexpr uint32_t DCT_APP_SECTION_SIZE = 544;
constexpr uint32_t DCT_WIFI_CONFIG_SECTION_SIZE = 830;
constexpr uint32_t DCT_SECURITY_SECTION_SIZE = 6160;

// Size of a section; 0 for a number that names none.
constexpr uint32_t dct_section_size(uint32_t section) {
  switch (section) {
    case DCT_APP_SECTION: return DCT_APP_SECTION_SIZE;
    case DCT_WIFI_CONFIG_SECTION: return DCT_WIFI_CONFIG_SECTION_SIZE;
    case DCT_SECURITY_SECTION: return DCT_SECURITY_SECTION_SIZE;
    default: return 0;
  }
}

// Whether length bytes from offset lie within the section.
constexpr bool dct_range_valid(uint32_t section, uint32_t offset, uint32_t length) {
  const uint32_t size = dct_section_size(section);
  return size != 0 && offset <= size && length <= size - offset;
}

// Copy length bytes from offset of a section. Returns 0 on success.
int32_t dct_read_section(DctSection section, uint32_t offset, void* buffer, uint32_t length);

// Address of the section's current contents, readable in place.
const uint8_t* dct_section_address(DctSection section);

// Replace a section from its start (length up to the section size; bytes
// beyond length keep their contents). Return 0 on success.
int32_t wiced_dct_write_app_section(const void* data, uint32_t length);
int32_t wiced_dct_write_wifi_config_section(const void* data, uint32_t length);
int32_t wiced_dct_write_security_section(const void* data, uint32_t length);
