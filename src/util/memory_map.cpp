// Resolution of module addresses for diagnostic reads (map in memory_map.h).
#include "util/memory_map.h"

#include <cstddef>
#include <cstring>

#include "platform/dct.h"
#include "platform/security_section.h"
#include "platform/wifi_config.h"
#include "profile/profile.h"

namespace {

// Bytes at offset .. offset + size - 1 of a region are never shown.
struct SecretRange {
  // First byte to hide, as an offset from the start of the region's contents, not a module
  // address.
  uint32_t offset;
  uint32_t size;
};

struct MemoryRegion {
  uint32_t base;
  uint32_t size;
  // Returns the region's first byte, or nullptr when it cannot be found; QVMemory_Resolve then
  // fails and the read prints nothing.
  const uint8_t* (*contents)();  // looked up at each read: a DCT write may move a section
  const SecretRange* secrets;
  uint32_t secret_count;
};

// Offsets within a DeviceProfile. The DCT application section and the RAM profile both use this
// table, so both are laid out as that structure.
constexpr SecretRange PROFILE_SECRET_RANGES[] = {
    {offsetof(DeviceProfile, sta_key), sizeof(DeviceProfile::sta_key)},
    {offsetof(DeviceProfile, ap_key), sizeof(DeviceProfile::ap_key)},
    {offsetof(DeviceProfile, web_password), sizeof(DeviceProfile::web_password)},
};

// Offset of the key of stored access point index within the Wi-Fi section. For example, index 2
// skips two whole WifiStoredAp entries and then reaches the key within the third.
constexpr uint32_t stored_ap_key(uint32_t index) {
  return offsetof(WifiConfigSection, stored_ap) + index * sizeof(WifiStoredAp) +
         offsetof(WifiStoredAp, key);
}

constexpr uint32_t SOFT_AP_KEY = offsetof(WifiConfigSection, soft_ap) + offsetof(WifiSoftApSettings, key);
constexpr uint32_t CONFIG_AP_KEY =
    offsetof(WifiConfigSection, config_ap) + offsetof(WifiSoftApSettings, key);

constexpr SecretRange WIFI_SECRET_RANGES[] = {
    {stored_ap_key(0), WIFI_KEY_MAX}, {stored_ap_key(1), WIFI_KEY_MAX},
    {stored_ap_key(2), WIFI_KEY_MAX}, {stored_ap_key(3), WIFI_KEY_MAX},
    {stored_ap_key(4), WIFI_KEY_MAX}, {SOFT_AP_KEY, WIFI_KEY_MAX},
    {CONFIG_AP_KEY, WIFI_KEY_MAX},
};
// Ties the five stored_ap_key entries above to the section's access-point count, so a change of
// that count stops the build instead of leaving keys unmasked.
static_assert(WIFI_CONFIG_AP_COUNT == 5);

constexpr uint32_t PROFILE_SECRETS = sizeof(PROFILE_SECRET_RANGES) / sizeof(PROFILE_SECRET_RANGES[0]);
constexpr uint32_t WIFI_SECRETS = sizeof(WIFI_SECRET_RANGES) / sizeof(WIFI_SECRET_RANGES[0]);

const uint8_t* app_section() { return dct_section_address(DCT_APP_SECTION); }

const uint8_t* wifi_config_section() { return dct_section_address(DCT_WIFI_CONFIG_SECTION); }

// The security section without its key area.
const uint8_t* security_after_key() {
  const uint8_t* section = dct_section_address(DCT_SECURITY_SECTION);
  // The region below starts SECURITY_KEY_AREA_SIZE bytes into the section, so this offset must
  // match that base; otherwise a read would return bytes shifted from the address asked for.
  return section ? section + SECURITY_KEY_AREA_SIZE : nullptr;
}

const uint8_t* ram_profile() { return reinterpret_cast<const uint8_t*>(&g_profile); }

// The key area lies in no region, so no address can resolve to it. region_of returns the first
// region that holds a range; the asserts below keep the DCT regions apart.
constexpr MemoryRegion REGIONS[] = {
    {MODULE_DCT_APP_ADDRESS, DCT_APP_SECTION_SIZE, app_section, PROFILE_SECRET_RANGES, PROFILE_SECRETS},
    {MODULE_DCT_WIFI_CONFIG_ADDRESS, DCT_WIFI_CONFIG_SECTION_SIZE, wifi_config_section,
     WIFI_SECRET_RANGES, WIFI_SECRETS},
    {MODULE_DCT_SECURITY_ADDRESS + SECURITY_KEY_AREA_SIZE,
     DCT_SECURITY_SECTION_SIZE - SECURITY_KEY_AREA_SIZE, security_after_key, nullptr, 0},
    {MODULE_RAM_PROFILE_ADDRESS, sizeof(DeviceProfile), ram_profile, PROFILE_SECRET_RANGES,
     PROFILE_SECRETS},
};

static_assert(MODULE_DCT_APP_ADDRESS + DCT_APP_SECTION_SIZE <= MODULE_DCT_WIFI_CONFIG_ADDRESS);
static_assert(MODULE_DCT_WIFI_CONFIG_ADDRESS + DCT_WIFI_CONFIG_SECTION_SIZE <=
              MODULE_DCT_SECURITY_ADDRESS);
// Keeps the security section inside the 16 KB sector at 0x08004000 that the header describes.
static_assert(MODULE_DCT_SECURITY_ADDRESS + DCT_SECURITY_SECTION_SIZE <= 0x08008000);

bool inside(const MemoryRegion& region, uint32_t address, uint32_t length) {
  if (address < region.base) return false;
  const uint32_t offset = address - region.base;
  // Checks length <= size first, so size - length cannot wrap. With base 0x08004000 and size 544,
  // address 0x08004210 and length 16 give offset 528 <= 528, which is inside; one byte further
  // gives 529, which is outside.
  return length <= region.size && offset <= region.size - length;
}

const MemoryRegion* region_of(uint32_t address, uint32_t length) {
  if (length == 0) return nullptr;
  for (const MemoryRegion& region : REGIONS) {
    if (inside(region, address, length)) return &region;
  }
  return nullptr;
}

// Masks the part of each secret range that falls inside the copy of
// region bytes offset .. offset + length - 1.
void mask_secrets(const MemoryRegion& region, uint32_t offset, uint32_t length, uint8_t* out) {
  for (uint32_t i = 0; i < region.secret_count; ++i) {
    const SecretRange& secret = region.secrets[i];
    const uint32_t from = secret.offset > offset ? secret.offset : offset;
    const uint32_t secret_end = secret.offset + secret.size;
    const uint32_t copy_end = offset + length;
    const uint32_t to = secret_end < copy_end ? secret_end : copy_end;
    if (from < to) std::memset(out + (from - offset), MEMORY_MASK_BYTE, to - from);
  }
}

}  // namespace

const uint8_t* QVMemory_Resolve(uint32_t address, uint32_t length) {
  const MemoryRegion* region = region_of(address, length);
  if (region == nullptr) return nullptr;
  const uint8_t* start = region->contents();
  return start ? start + (address - region->base) : nullptr;
}

bool QVMemory_Read(uint32_t address, uint32_t length, uint8_t* out) {
  const MemoryRegion* region = region_of(address, length);
  const uint8_t* bytes = QVMemory_Resolve(address, length);
  // Both lookups must succeed. region supplies the secret table and bytes the contents, which may
  // be missing even for an address inside a region.
  if (region == nullptr || bytes == nullptr) return false;
  std::memcpy(out, bytes, length);
  // Masking works on the copy in out, never on the contents in place.
  mask_secrets(*region, address - region->base, length, out);
  return true;
}
