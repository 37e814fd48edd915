// Reading the shared medium's slots, which other processes write: any bytes
// as the first slots of a medium. A slot reads as an access point only when
// every field is one a module could have published; its lease, renewal and
// release stay in the AP's /24; an AP published over such slots reads back.
//
// Input: one byte of flags, then a MediumAp image per slot from slot 0.
// Flag 1 moves each beacon time near the reader's clock (now minus the
// image's value modulo 4 s), so that beaconing APs are reached; flag 2 makes
// each owner a process that is alive (init).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/host/kernel/host_clock.h"
#include "platform/host/radio/medium.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"

namespace {

constexpr uint8_t FLAG_BEACON_NEAR = 1;
constexpr uint8_t FLAG_OWNER_ALIVE = 2;
constexpr uint32_t SLOTS_MAX = 8;
constexpr uint32_t AP_ADDRESS = 0xC0A80C65u;  // 192.168.12.101

void check(bool condition) {
  if (!condition) std::abort();
}

bool same_24(uint32_t a, uint32_t b) { return (a >> 8) == (b >> 8); }

void check_ap(const WorldAp& ap, const MediumApView& view) {
  check(ap.ssid_len >= 1 && ap.ssid_len <= WIFI_SSID_MAX);
  check(ap.passphrase_len <= WIFI_KEY_MAX && ap.passphrase[ap.passphrase_len] == '\0');
  check(ap.channel >= 1 && ap.channel <= WIFI_CHANNEL_MAX && ap.band == WORLD_BAND_2_4GHZ);
  check(ap.rssi >= WORLD_RSSI_MIN && ap.rssi <= WORLD_RSSI_MAX && view.rssi == ap.rssi);
  check(*world_security_name(ap.security) != '?' && ap.security != WIFI_SECURITY_WEP);
  check(ap.security != WIFI_SECURITY_OPEN || ap.passphrase_len == 0);
  check(world_netmask_contiguous(ap.network.netmask) && ap.network.gateway != 0);
  check(same_24(ap.network.dhcp_first, ap.network.gateway) && same_24(ap.network.dhcp_last, ap.network.gateway));
  check(view.owner_pid > 0 && view.host_block >> 16 == 0x7F);
}

// A station's lease on the AP, its renewal and its release.
void lease_on(MediumSegment& medium, uint32_t slot, const WorldAp& ap, const MediumApView& view) {
  const uint8_t mac[6] = {0x02, 0x11, 0, 0, 0, static_cast<uint8_t>(slot)};
  uint32_t lease = medium_lease(medium, slot, view.epoch, mac, 0);
  if (lease == 0) return;
  check(same_24(lease, ap.network.gateway) && lease != ap.network.gateway);
  check((lease & 0xFF) != 0 && (lease & 0xFF) != 0xFF);
  check(medium_lease(medium, slot, view.epoch, mac, 0) == lease);
  medium_renew(medium, slot, mac, lease);
  medium_release(medium, slot, mac, lease);
}

void publish_over(MediumSegment& medium, const WorldRegisters& member) {
  const uint8_t ssid[] = {'F', 'u', 'z', 'z'};
  const uint8_t key[] = {'f', 'u', 'z', 'z', 'k', 'e', 'y', '1'};
  MediumApSettings s{};
  s.ssid_len = sizeof ssid;
  s.ssid = ssid;
  const uint8_t bssid[6] = {0x02, 0, 0, 0, 0x0F, 0x01};
  memcpy(s.bssid, bssid, 6);
  s.channel = 6;
  s.security = WIFI_SECURITY_WPA2_MIXED;
  s.key_len = sizeof key;
  s.key = key;
  s.rssi = MEDIUM_DEFAULT_RSSI;
  s.address = AP_ADDRESS;
  s.netmask = 0xFFFFFF00u;
  s.host_block = 0x7F9A0Cu;
  int32_t slot = medium_publish(medium, s);
  if (slot < 0) return;
  WorldAp ap;
  MediumApView view{};
  check(medium_read_ap(medium, member, static_cast<uint32_t>(slot), ap, view));
  check(ap.ssid_len == sizeof ssid && memcmp(ap.ssid, ssid, sizeof ssid) == 0 && view.epoch != 0);
  check(medium_heard(medium, member, static_cast<uint32_t>(slot), view.epoch));
  medium_withdraw(medium, slot);
  check(!medium_read_ap(medium, member, static_cast<uint32_t>(slot), ap, view));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* medium = new MediumSegment();
  static auto* member = new WorldRegisters();
  if (size == 0) return 0;
  uint8_t flags = data[0];
  ++data;
  --size;
  uint32_t slots = static_cast<uint32_t>(size / sizeof(MediumAp));
  if (slots > SLOTS_MAX) slots = SLOTS_MAX;
  memset(static_cast<void*>(medium->aps), 0, sizeof medium->aps);
  memset(static_cast<void*>(medium->leases), 0, sizeof(MediumLeaseTable) * (SLOTS_MAX + 1));
  uint64_t now = host_monotonic_ms();
  for (uint32_t slot = 0; slot < slots; ++slot) {
    MediumAp& a = medium->aps[slot];
    memcpy(static_cast<void*>(&a), data + slot * sizeof(MediumAp), sizeof(MediumAp));
    if ((flags & FLAG_BEACON_NEAR) != 0) a.beacon_ms = now - a.beacon_ms % 4000;
    if ((flags & FLAG_OWNER_ALIVE) != 0) a.owner_pid = 1;
  }
  for (uint32_t slot = 0; slot < slots; ++slot) {
    WorldAp ap;
    MediumApView view{};
    if (!medium_read_ap(*medium, *member, slot, ap, view)) continue;
    check_ap(ap, view);
    medium_heard(*medium, *member, slot, view.epoch);
    lease_on(*medium, slot, ap, view);
  }
  publish_over(*medium, *member);
  medium_forget_owner(*medium, getpid());
  return 0;
}
