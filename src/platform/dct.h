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

// Copy length bytes from offset of a section. Returns 0 on success.
int32_t dct_read_section(DctSection section, uint32_t offset, void* buffer, uint32_t length);

// Address of the section's current contents, readable in place.
const uint8_t* dct_section_address(DctSection section);

// Replace a section from its start (length up to the section size; bytes
// beyond length keep their contents). Return 0 on success.
int32_t wiced_dct_write_app_section(const void* data, uint32_t length);
int32_t wiced_dct_write_wifi_config_section(const void* data, uint32_t length);
int32_t wiced_dct_write_security_section(const void* data, uint32_t length);
