// The checks and the section writes of dct.h shared by both ports (see
// dct_sections.h).
#include "platform/port/dct_sections.h"

namespace {

// Refuses a null source, or a length that dct_range_valid rejects for the section, with 1. The
// port write therefore only sees a range that starts at 0 and lies within the section.
int32_t write_section(DctSection section, const void* data, uint32_t length) {
  if (data == nullptr || !dct_range_valid(section, 0, length)) return 1;
  return dct_port_write(section, data, length);
}

}  // namespace

// Checks the offset and length together the same way; on failure it returns 1 without touching the
// buffer.
int32_t dct_read_section(DctSection section, uint32_t offset, void* buffer, uint32_t length) {
  if (buffer == nullptr || !dct_range_valid(section, offset, length)) return 1;
  return dct_port_read(section, offset, buffer, length);
}

int32_t wiced_dct_write_app_section(const void* data, uint32_t length) {
  return write_section(DCT_APP_SECTION, data, length);
}

int32_t wiced_dct_write_wifi_config_section(const void* data, uint32_t length) {
  return write_section(DCT_WIFI_CONFIG_SECTION, data, length);
}

int32_t wiced_dct_write_security_section(const void* data, uint32_t length) {
  return write_section(DCT_SECURITY_SECTION, data, length);
}
