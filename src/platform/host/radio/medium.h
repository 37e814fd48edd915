// The shared radio medium: modules started with one --medium NAME hear each
// other's soft APs.
//
// The medium is a shared-memory segment (/dev/shm/tarko310-sim.medium.NAME)
// with a table of slots, one per soft AP that is up on the medium. A firmware
// whose soft AP comes up takes a free slot, writes the AP (SSID, BSSID,
// channel, security, key, RSSI, network, host block) and refreshes its beacon
// time from its driver thread; taking the AP down frees the slot. Stations of
// other modules read the table when they scan and join, and they take their
// DHCP leases in the slot's lease table (one entry per host number of the
// AP's /24, so no two stations hold one address).
//
// A slot is heard while its beacon is younger than MEDIUM_BEACON_LOST_MS: a
// frozen or dead firmware stops beaconing, and its board frees its slot at
// once when the firmware ends. Board processes hold a shared lock on the
// segment; the last one to leave removes it.
//
// Every access is lock-free: a slot's epoch is 0 while it is free or being
// written and a fresh number while its AP is up, so readers copy a slot and
// keep the copy only when the epoch did not change meanwhile.
//
// Every slot comes from another process, so a reader checks the copy (the
// lengths, channel, security, RSSI, owner, beacon time and network) and skips
// a slot that breaks a rule, saying so once on standard error. A process
// keeps using its mapping only while the file still holds the medium at its
// full size: a member whose file shrank or was overwritten leaves the medium
// (one line on standard error) and goes on as a module alone.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/host/radio/world.h"

constexpr uint32_t MEDIUM_NAME_MAX = 32;
constexpr uint32_t MEDIUM_SLOTS = 256;
constexpr uint64_t MEDIUM_BEACON_LOST_MS = 2000;
// A lease its station stopped renewing (the station ended) is free after this.
constexpr uint64_t MEDIUM_LEASE_HOLD_MS = 10000;
constexpr int16_t MEDIUM_DEFAULT_RSSI = -50;
constexpr uint32_t MEDIUM_AP_RATE_KBPS = 72200;

// The AP as its module published it, written while the slot's epoch is 0.
struct MediumApBody {
  uint8_t ssid_len;
  uint8_t ssid[32];
  uint8_t bssid[6];
  uint8_t channel;
  uint32_t security;
  uint8_t key_len;
  char key[65];
  int16_t rssi;
  uint32_t address;     // the AP's module address
  uint32_t netmask;
  uint32_t host_block;  // the /24 number of the host addresses that carry the AP's /24
};

struct MediumAp {
  std::atomic<uint32_t> epoch{0};  // 0: free or being written
  std::atomic<int32_t> owner_pid{0};
  std::atomic<uint64_t> beacon_ms{0};  // CLOCK_MONOTONIC, the same in every process
  MediumApBody body;
};

struct MediumLeaseTable {
  std::atomic<uint64_t> holder[256];       // station MAC + 1 (0: free), by host number
  std::atomic<uint64_t> renewed_ms[256];
};

struct MediumSegment {
  // Written once, by the member that sets the file up while no other holds it.
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> version;
  std::atomic<uint32_t> next_epoch;
  MediumAp aps[MEDIUM_SLOTS];
  MediumLeaseTable leases[MEDIUM_SLOTS];
};

// A module AP as one member sees it, copied out of the medium.
struct MediumApView {
  uint32_t slot;
  uint32_t epoch;
  bool heard;     // beaconing and not taken out of range for this member
  int16_t rssi;   // as this member hears it
  int32_t owner_pid;  // the AP module's firmware process
  uint32_t host_block;
};

// "" when the name is good, else the reason.
const char* medium_name_problem(const std::string& name);

// Opens and maps the medium; nullptr with a reason. A board (membership)
// creates the file, and sets it up only while no other board holds it.
MediumSegment* medium_open(const std::string& name, bool hold_membership, std::string* error);
// Board side: leave the medium, removing it when no other board holds it.
void medium_close(const std::string& name, MediumSegment* medium);
// False once this process has left the medium (its file shrank or holds
// something else), which it says once on standard error. A segment that is
// not a mapping of a medium file is always usable.
bool medium_usable(const MediumSegment& medium);

// Copies slot into a WorldAp (its network is the AP's DHCP range) and the
// member's view of it; false when the slot holds no AP.
bool medium_read_ap(const MediumSegment& medium, const WorldRegisters& member, uint32_t slot, WorldAp& ap,
                    MediumApView& view);
// The module-AP overrides of a member ("ap I out", "ap I rssi"): the entry
// for a BSSID (nullptr: none), and the entry made when there is none yet
// (nullptr: the table is full).
const WorldMediumOverride* medium_override_find(const WorldRegisters& member, const uint8_t bssid[6]);
WorldMediumOverride* medium_override_entry(WorldRegisters& member, const uint8_t bssid[6]);

// Index of a module AP in a member's world listing: after the file's APs.
inline uint32_t medium_ap_index(const WorldRegisters& w, uint32_t slot) { return w.ap_count + slot; }
inline bool medium_index_slot(const WorldRegisters& w, int64_t index, uint32_t* slot) {
  if (index < static_cast<int64_t>(w.ap_count) || index >= static_cast<int64_t>(w.ap_count + MEDIUM_SLOTS)) {
    return false;
  }
  *slot = static_cast<uint32_t>(index - w.ap_count);
  return true;
}

// ---- the AP module -----------------------------------------------------------
struct MediumApSettings {
  uint8_t ssid_len;
  const uint8_t* ssid;
  uint8_t bssid[6];
  uint8_t channel;
  uint32_t security;
  uint8_t key_len;
  const uint8_t* key;
  int16_t rssi;
  uint32_t address;
  uint32_t netmask;
  uint32_t host_block;
};
// Takes a free slot and publishes the AP; -1 when the medium is full.
int32_t medium_publish(MediumSegment& medium, const MediumApSettings& settings);
void medium_beacon(MediumSegment& medium, int32_t slot);
void medium_withdraw(MediumSegment& medium, int32_t slot);
// Board side: frees the slots of a firmware process that ended.
void medium_forget_owner(MediumSegment& medium, pid_t pid);

// ---- stations -------------------------------------------------------------------
// A lease in the slot's /24 range (the AP's subnet without the AP, the
// network and broadcast numbers): the station's own entry, else wanted when
// it is free (0: any), else the first free one from a hash of the MAC. 0 when
// none is free or the slot's epoch changed.
uint32_t medium_lease(MediumSegment& medium, uint32_t slot, uint32_t epoch, const uint8_t mac[6], uint32_t wanted);
// Refreshes or gives back a station's lease (no effect when it is not its).
void medium_renew(MediumSegment& medium, uint32_t slot, const uint8_t mac[6], uint32_t address);
void medium_release(MediumSegment& medium, uint32_t slot, const uint8_t mac[6], uint32_t address);
// True while the slot still holds the epoch's AP and it is heard.
bool medium_heard(const MediumSegment& medium, const WorldRegisters& member, uint32_t slot, uint32_t epoch);

// The firmware process's mapping of its board's medium; nullptr without one.
MediumSegment* medium_firmware();
