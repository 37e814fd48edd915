// Resolution of module addresses for diagnostic reads (map in memory_map.h).
#include "util/memory_map.h"

#include "at/security_section.h"
#include "platform/dct.h"
#include "profile/profile.h"

namespace {

struct MemoryRegion {
  uint32_t base;
  uint32_t size;
  const uint8_t* (*contents)();  // looked up at each read: a DCT write may move a section
};

const uint8_t* app_section() { return dct_section_address(DCT_APP_SECTION); }

const uint8_t* wifi_config_section() { return dct_section_address(DCT_WIFI_CONFIG_SECTION); }

// The security section without its key area.
const uint8_t* security_after_key() {
  const uint8_t* section = dct_section_address(DCT_SECURITY_SECTION);
  return section ? section + SECURITY_KEY_AREA_SIZE : nullptr;
}

const uint8_t* ram_profile() { return reinterpret_cast<const uint8_t*>(&g_profile); }

constexpr MemoryRegion kRegions[] = {
    {MODULE_DCT_APP_ADDRESS, DCT_APP_SECTION_SIZE, app_section},
    {MODULE_DCT_WIFI_CONFIG_ADDRESS, DCT_WIFI_CONFIG_SECTION_SIZE, wifi_config_section},
    {MODULE_DCT_SECURITY_ADDRESS + SECURITY_KEY_AREA_SIZE,
     DCT_SECURITY_SECTION_SIZE - SECURITY_KEY_AREA_SIZE, security_after_key},
    {MODULE_RAM_PROFILE_ADDRESS, sizeof(DeviceProfile), ram_profile},
};

static_assert(MODULE_DCT_APP_ADDRESS + DCT_APP_SECTION_SIZE <= MODULE_DCT_WIFI_CONFIG_ADDRESS);
static_assert(MODULE_DCT_WIFI_CONFIG_ADDRESS + DCT_WIFI_CONFIG_SECTION_SIZE <=
              MODULE_DCT_SECURITY_ADDRESS);
static_assert(MODULE_DCT_SECURITY_ADDRESS + DCT_SECURITY_SECTION_SIZE <= 0x08008000);

bool inside(const MemoryRegion& region, uint32_t address, uint32_t length) {
  if (address < region.base) return false;
  const uint32_t offset = address - region.base;
  return length <= region.size && offset <= region.size - length;
}

}  // namespace

const uint8_t* QVMemory_Resolve(uint32_t address, uint32_t length) {
  if (length == 0) return nullptr;
  for (const MemoryRegion& region : kRegions) {
    if (!inside(region, address, length)) continue;
    const uint8_t* start = region.contents();
    return start ? start + (address - region.base) : nullptr;
  }
  return nullptr;
}
