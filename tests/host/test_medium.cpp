// The shared medium's slots, lease tables and overrides, and joining a
// module AP through the station's match.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <array>
#include <memory>
#include <set>
#include <string>

#include "platform/host/radio/medium.h"
#include "platform/host/radio/radio_host.h"
#include "platform/wifi.h"

namespace {

constexpr uint32_t AP_ADDRESS = 0xC0A80C65u;  // 192.168.12.101
constexpr uint32_t WPA2_MIXED = 0x00400006u;
const uint8_t AP_MAC[6] = {0x02, 0, 0, 0, 0x0A, 0x01};

struct Medium {
  std::unique_ptr<MediumSegment> segment = std::make_unique<MediumSegment>();
  std::unique_ptr<WorldRegisters> member = std::make_unique<WorldRegisters>();

  int32_t publish(const char* ssid, const char* key, uint32_t netmask = 0xFFFFFF00u) {
    MediumApSettings s{};
    s.ssid_len = static_cast<uint8_t>(strlen(ssid));
    s.ssid = reinterpret_cast<const uint8_t*>(ssid);
    memcpy(s.bssid, AP_MAC, 6);
    s.channel = 6;
    s.security = WPA2_MIXED;
    s.key_len = static_cast<uint8_t>(strlen(key));
    s.key = reinterpret_cast<const uint8_t*>(key);
    s.rssi = -42;
    s.address = AP_ADDRESS;
    s.netmask = netmask;
    s.host_block = 0x7F9A0Cu;
    return medium_publish(*segment, s);
  }
  uint32_t epoch(int32_t slot) { return segment->aps[slot].epoch; }
};

std::array<uint8_t, 6> station_mac(uint8_t n) { return {0x02, 0x11, 0, 0, 0, n}; }

WifiStoredAp station(const char* ssid, const char* key) {
  WifiStoredAp s{};
  s.ssid_len = static_cast<uint8_t>(strlen(ssid));
  memcpy(s.ssid, ssid, s.ssid_len);
  s.security = WPA2_MIXED;
  s.key_len = static_cast<uint8_t>(strlen(key));
  memcpy(s.key, key, s.key_len);
  return s;
}

}  // namespace

TEST(Medium, NamesAreShortAndPlain) {
  EXPECT_STREQ(medium_name_problem("lab-1.fleet_A"), "");
  EXPECT_STREQ(medium_name_problem(std::string(32, 'a')), "");
  for (const char* bad : {"", ".x", "a/b", "a b", "caf\xC3\xA9"}) EXPECT_STRNE(medium_name_problem(bad), "") << bad;
  EXPECT_STRNE(medium_name_problem(std::string(33, 'a')), "");
}

TEST(Medium, PublishedApReadsAsAWorldApWithItsNetworkUntilWithdrawn) {
  Medium m;
  int32_t slot = m.publish("Gateway", "gatewaykey");
  ASSERT_GE(slot, 0);
  WorldAp ap;
  MediumApView view{};
  ASSERT_TRUE(medium_read_ap(*m.segment, *m.member, slot, ap, view));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ap.ssid), ap.ssid_len), "Gateway");
  EXPECT_EQ(memcmp(ap.bssid, AP_MAC, 6), 0);
  EXPECT_EQ(std::string(ap.passphrase), "gatewaykey");
  EXPECT_TRUE(ap.in_range);
  EXPECT_EQ(ap.rssi, -42);
  EXPECT_EQ(ap.network.gateway, AP_ADDRESS);
  EXPECT_EQ(ap.network.dns[0], AP_ADDRESS);
  EXPECT_EQ(ap.network.dhcp_first, 0xC0A80C01u);
  EXPECT_EQ(ap.network.dhcp_last, 0xC0A80CFEu);
  EXPECT_EQ(view.host_block, 0x7F9A0Cu);
  EXPECT_TRUE(medium_heard(*m.segment, *m.member, slot, view.epoch));

  // Out of range for this member only, by BSSID; its own RSSI.
  WorldMediumOverride* entry = medium_override_entry(*m.member, AP_MAC);
  ASSERT_NE(entry, nullptr);
  entry->out_of_range = true;
  entry->rssi = -77;
  EXPECT_FALSE(medium_heard(*m.segment, *m.member, slot, view.epoch));
  ASSERT_TRUE(medium_read_ap(*m.segment, *m.member, slot, ap, view));
  EXPECT_FALSE(ap.in_range);
  EXPECT_EQ(view.rssi, -77);
  EXPECT_EQ(medium_override_entry(*m.member, AP_MAC), entry);
  entry->out_of_range = false;

  // A silent AP (no beacon for the lost time) is not heard.
  m.segment->aps[slot].beacon_ms = 0;
  EXPECT_FALSE(medium_heard(*m.segment, *m.member, slot, view.epoch));
  medium_beacon(*m.segment, slot);
  EXPECT_TRUE(medium_heard(*m.segment, *m.member, slot, view.epoch));

  medium_withdraw(*m.segment, slot);
  EXPECT_FALSE(medium_read_ap(*m.segment, *m.member, slot, ap, view));
  // Published again: a new epoch, so a station joined to the old one loses it.
  uint32_t old_epoch = view.epoch;
  slot = m.publish("Gateway", "gatewaykey");
  EXPECT_NE(m.epoch(slot), old_epoch);
  EXPECT_FALSE(medium_heard(*m.segment, *m.member, slot, old_epoch));
  medium_forget_owner(*m.segment, getpid());
  EXPECT_FALSE(medium_read_ap(*m.segment, *m.member, slot, ap, view));
}

TEST(Medium, LeasesAreUniqueStableAndFreedByTheirStation) {
  Medium m;
  int32_t slot = m.publish("Gateway", "gatewaykey");
  uint32_t epoch = m.epoch(slot);
  std::set<uint32_t> leases;
  for (uint8_t n = 0; n < 40; ++n) {
    uint32_t lease = medium_lease(*m.segment, slot, epoch, station_mac(n).data(), 0);
    ASSERT_NE(lease, 0u);
    EXPECT_EQ(lease >> 8, AP_ADDRESS >> 8);
    EXPECT_NE(lease, AP_ADDRESS);
    EXPECT_NE(lease & 0xFF, 0u);
    EXPECT_NE(lease & 0xFF, 255u);
    leases.insert(lease);
    EXPECT_EQ(medium_lease(*m.segment, slot, epoch, station_mac(n).data(), 0), lease) << "the same station again";
  }
  EXPECT_EQ(leases.size(), 40u);
  uint32_t held = medium_lease(*m.segment, slot, epoch, station_mac(0).data(), 0);
  // Asking for an address another station holds fails; once it is given back, it is granted.
  EXPECT_EQ(medium_lease(*m.segment, slot, epoch, station_mac(99).data(), held), 0u);
  medium_release(*m.segment, slot, station_mac(0).data(), held);
  EXPECT_EQ(medium_lease(*m.segment, slot, epoch, station_mac(99).data(), held), held);
  // A lease its station stopped renewing goes to another after the hold time.
  uint32_t other = medium_lease(*m.segment, slot, epoch, station_mac(1).data(), 0);
  EXPECT_EQ(medium_lease(*m.segment, slot, epoch, station_mac(98).data(), other), 0u);
  m.segment->leases[slot].renewed_ms[other & 0xFF] = 0;
  EXPECT_EQ(medium_lease(*m.segment, slot, epoch, station_mac(98).data(), other), other);
  // No lease from an AP that is gone or restarted.
  EXPECT_EQ(medium_lease(*m.segment, slot, epoch + 1, station_mac(50).data(), 0), 0u);
  // A narrow subnet: 192.168.12.100/30 leaves .102 alone beside the AP.
  Medium narrow;
  int32_t s = narrow.publish("Tiny", "gatewaykey", 0xFFFFFFFCu);
  EXPECT_EQ(medium_lease(*narrow.segment, s, narrow.epoch(s), station_mac(1).data(), 0), 0xC0A80C66u);
  EXPECT_EQ(medium_lease(*narrow.segment, s, narrow.epoch(s), station_mac(2).data(), 0), 0u);
}

TEST(Medium, StationMatchFindsAnotherModulesApAfterTheWorldsOnes) {
  Medium m;
  m.member->ap_count = 3;
  int32_t slot = m.publish("Gateway", "gatewaykey");
  JoinFailure failure = JoinFailure::NONE;
  uint32_t epoch = 0;
  // The module's own soft AP is not in its world.
  EXPECT_EQ(radio_find_ap(*m.member, m.segment.get(), station("Gateway", "gatewaykey"), &failure, &epoch), -1);
  m.segment->aps[slot].owner_pid = 1;  // as published by another process
  EXPECT_EQ(radio_find_ap(*m.member, m.segment.get(), station("Gateway", "gatewaykey"), &failure, &epoch),
            static_cast<int32_t>(3 + slot));
  EXPECT_EQ(failure, JoinFailure::NONE);
  EXPECT_EQ(epoch, m.epoch(slot));
  EXPECT_EQ(radio_find_ap(*m.member, m.segment.get(), station("Gateway", "wrong-key"), &failure, &epoch), -1);
  EXPECT_EQ(failure, JoinFailure::WRONG_KEY);
  medium_override_entry(*m.member, AP_MAC)->out_of_range = true;
  EXPECT_EQ(radio_find_ap(*m.member, m.segment.get(), station("Gateway", "gatewaykey"), &failure, &epoch), -1);
  EXPECT_EQ(failure, JoinFailure::NOT_FOUND);
}

// A slot written by another process is checked field by field: one that
// breaks a rule is no access point, while the good slot beside it still is.
TEST(Medium, SlotsThatBreakARuleAreSkipped) {
  struct Case {
    const char* what;
    void (*spoil)(MediumAp& a);
  };
  const Case cases[] = {
      {"SSID length", [](MediumAp& a) { a.body.ssid_len = 33; }},
      {"empty SSID", [](MediumAp& a) { a.body.ssid_len = 0; }},
      {"key length", [](MediumAp& a) { a.body.key_len = 65; }},
      {"short key", [](MediumAp& a) { a.body.key_len = 7; }},
      {"key on an open AP", [](MediumAp& a) { a.body.security = WIFI_SECURITY_OPEN; }},
      {"RSSI far below", [](MediumAp& a) { a.body.rssi = -822; }},
      {"RSSI above", [](MediumAp& a) { a.body.rssi = 0; }},
      {"channel 0", [](MediumAp& a) { a.body.channel = 0; }},
      {"channel of 5 GHz", [](MediumAp& a) { a.body.channel = 36; }},
      {"unknown security", [](MediumAp& a) { a.body.security = 0x12345678u; }},
      {"WEP", [](MediumAp& a) { a.body.security = WIFI_SECURITY_WEP; }},
      {"no owner", [](MediumAp& a) { a.owner_pid = 0; }},
      {"negative owner", [](MediumAp& a) { a.owner_pid = -1; }},
      {"beacon ahead", [](MediumAp& a) { a.beacon_ms = a.beacon_ms + 3600 * 1000; }},
      {"group BSSID", [](MediumAp& a) { a.body.bssid[0] = 0x01; }},
      {"netmask", [](MediumAp& a) { a.body.netmask = 0xFF00FF00u; }},
      {"no address", [](MediumAp& a) { a.body.address = 0; }},
      {"host block", [](MediumAp& a) { a.body.host_block = 0x0A0000u; }},
  };
  for (const Case& c : cases) {
    Medium m;
    int32_t good = m.publish("Gateway", "gatewaykey");
    int32_t bad = m.publish("Other", "gatewaykey");
    ASSERT_GE(bad, 0);
    for (int32_t slot : {good, bad}) m.segment->aps[slot].owner_pid = 1;  // as published by another process
    c.spoil(m.segment->aps[bad]);
    WorldAp ap;
    MediumApView view{};
    EXPECT_FALSE(medium_read_ap(*m.segment, *m.member, bad, ap, view)) << c.what;
    EXPECT_TRUE(medium_read_ap(*m.segment, *m.member, good, ap, view)) << c.what;
  }
}

// A medium file that shrinks under its members: an access between the check
// of the file and the read itself faults, and reads an empty medium instead;
// the member leaves it for good.
TEST(Medium, ShrunkFileIsLeftWithoutAFault) {
  std::string name = "unit-" + std::to_string(getpid());
  std::string error;
  MediumSegment* medium = medium_open(name, true, &error);
  ASSERT_NE(medium, nullptr) << error;
  std::unique_ptr<WorldRegisters> member = std::make_unique<WorldRegisters>();
  EXPECT_TRUE(medium_usable(*medium));
  std::string path = "/dev/shm/tarko310-sim.medium." + name;
  for (off_t size : {off_t{4096}, off_t{0}}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    // Straight at the mapping, as a thread that checked the file just before the shrink.
    EXPECT_EQ(medium->aps[MEDIUM_SLOTS - 1].epoch.load(), 0u);
    medium->leases[MEDIUM_SLOTS - 1].holder[7] = 1;  // lands in memory nobody shares
    EXPECT_FALSE(medium_usable(*medium));
    WorldAp ap;
    MediumApView view{};
    EXPECT_FALSE(medium_read_ap(*medium, *member, 0, ap, view));
    struct stat status{};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, size) << "a member that left does not set the file up again";
  }
  medium_close(name, medium);
  struct stat status{};
  EXPECT_NE(stat(path.c_str(), &status), 0) << "the last member removes the file";
}
