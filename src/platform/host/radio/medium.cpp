// The shared radio medium's segment: opening it, the AP slots with their
// beacons, the lease tables and the members' overrides (rules in medium.h).
#include "platform/host/radio/medium.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/wifi_config.h"

namespace {

constexpr uint32_t MEDIUM_MAGIC = 0x544D4431u;  // "TMD1"
constexpr int OPEN_TRIES = 5;

int s_board_fd = -1;  // the board's descriptor, which holds its shared lock

std::string shm_name(const std::string& name) { return "/tarko310-sim.medium." + name; }

uint64_t mac_key(const uint8_t mac[6]) {
  uint64_t key = 0;
  for (int i = 0; i < 6; ++i) key = key << 8 | mac[i];
  return key + 1;
}

bool same_file(int fd, const std::string& name) {
  struct stat opened{};
  struct stat named{};
  return fstat(fd, &opened) == 0 && stat(("/dev/shm" + shm_name(name)).c_str(), &named) == 0 &&
         opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

// The board's descriptor: opened, created if needed, and share-locked on the
// file that still carries the name (the last board may have just removed it).
int open_member(const std::string& name, std::string* error) {
  for (int attempt = 0; attempt < OPEN_TRIES; ++attempt) {
    int fd = shm_open(shm_name(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) break;
    if (flock(fd, LOCK_SH) == 0 && same_file(fd, name)) return fd;
    close(fd);
  }
  *error = "cannot open medium " + name + ": " + strerror(errno);
  return -1;
}

uint64_t fnv1a(const uint8_t* bytes, size_t length) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The host numbers a station may lease in the AP's /24.
void lease_range(const MediumAp& a, uint32_t* first, uint32_t* last) {
  uint32_t block = a.address & 0xFFFFFF00u;
  uint32_t subnet = a.address & a.netmask;
  uint32_t broadcast = subnet | ~a.netmask;
  uint32_t low = subnet + 1 > block + 1 ? subnet + 1 : block + 1;
  uint32_t high = broadcast - 1 < block + 254 ? broadcast - 1 : block + 254;
  *first = low & 0xFF;
  *last = high & 0xFF;
  if (low > high) *first = 1, *last = 0;  // a subnet narrower than a few addresses
}

bool beacon_fresh(const MediumAp& a, uint64_t now) {
  uint64_t beacon = a.beacon_ms;
  return beacon + MEDIUM_BEACON_LOST_MS > now;
}

bool process_alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Takes host number n of a lease table for key; false when another station holds it.
bool take_lease(MediumLeaseTable& table, uint32_t n, uint64_t key, uint64_t now) {
  uint64_t holder = table.holder[n];
  if (holder == key) {
    table.renewed_ms[n] = now;
    return true;
  }
  if (holder != 0 && table.renewed_ms[n] + MEDIUM_LEASE_HOLD_MS > now) return false;
  if (!table.holder[n].compare_exchange_strong(holder, key)) return false;
  table.renewed_ms[n] = now;
  return table.holder[n] == key;
}

}  // namespace

const char* medium_name_problem(const std::string& name) {
  if (name.empty() || name.size() > MEDIUM_NAME_MAX) return "a medium name is 1 to 32 characters";
  for (char c : name) {
    bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.';
    if (!good) return "a medium name has only letters, digits, '-', '_' and '.'";
  }
  if (name[0] == '.') return "a medium name does not start with '.'";
  return "";
}

MediumSegment* medium_open(const std::string& name, bool hold_membership, std::string* error) {
  const char* problem = medium_name_problem(name);
  if (*problem != '\0') {
    *error = "bad medium name '" + name + "': " + problem;
    return nullptr;
  }
  int fd = hold_membership ? open_member(name, error) : shm_open(shm_name(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    if (error->empty()) *error = "cannot open medium " + name + ": " + strerror(errno);
    return nullptr;
  }
  struct stat status{};
  bool sized = fstat(fd, &status) == 0 &&
               (static_cast<size_t>(status.st_size) == sizeof(MediumSegment) ||
                (status.st_size == 0 && ftruncate(fd, sizeof(MediumSegment)) == 0));
  void* memory = sized ? mmap(nullptr, sizeof(MediumSegment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (memory == MAP_FAILED) {
    *error = "medium " + name + " cannot be mapped (a segment of another simulator build?)";
    close(fd);
    return nullptr;
  }
  auto* medium = static_cast<MediumSegment*>(memory);
  uint32_t none = 0;
  medium->magic.compare_exchange_strong(none, MEDIUM_MAGIC);
  if (medium->magic != MEDIUM_MAGIC) {
    *error = "medium " + name + " holds something else";
    munmap(memory, sizeof(MediumSegment));
    close(fd);
    return nullptr;
  }
  if (hold_membership) {
    s_board_fd = fd;
  } else {
    close(fd);
  }
  return medium;
}

void medium_close(const std::string& name, MediumSegment* medium) {
  if (medium != nullptr) munmap(medium, sizeof(MediumSegment));
  if (s_board_fd < 0) return;
  // The last member (no other shared lock) removes the segment.
  if (flock(s_board_fd, LOCK_EX | LOCK_NB) == 0 && same_file(s_board_fd, name)) shm_unlink(shm_name(name).c_str());
  close(s_board_fd);
  s_board_fd = -1;
}

const WorldMediumOverride* medium_override_find(const WorldRegisters& member, const uint8_t bssid[6]) {
  uint64_t key = mac_key(bssid);
  for (const WorldMediumOverride& entry : member.medium_overrides) {
    if (entry.bssid == key) return &entry;
  }
  return nullptr;
}

WorldMediumOverride* medium_override_entry(WorldRegisters& member, const uint8_t bssid[6]) {
  uint64_t key = mac_key(bssid);
  for (WorldMediumOverride& entry : member.medium_overrides) {
    uint64_t unused = 0;
    if (entry.bssid.compare_exchange_strong(unused, key) || unused == key) return &entry;
  }
  return nullptr;
}

bool medium_read_ap(const MediumSegment& medium, const WorldRegisters& member, uint32_t slot, WorldAp& ap,
                    MediumApView& view) {
  if (slot >= MEDIUM_SLOTS) return false;
  const MediumAp& a = medium.aps[slot];
  uint32_t epoch = a.epoch.load(std::memory_order_acquire);
  if (epoch == 0) return false;
  uint64_t now = host_monotonic_ms();
  // A silent AP whose module is gone (killed with its board) is no AP; a
  // frozen one is listed, out of range.
  if (!beacon_fresh(a, now) && !process_alive(a.owner_pid)) return false;
  ap.ssid_len = wifi_ssid_length(a.ssid_len);
  memcpy(ap.ssid, a.ssid, ap.ssid_len);
  memcpy(ap.bssid, a.bssid, 6);
  ap.channel = a.channel;
  ap.band = WORLD_BAND_2_4GHZ;
  ap.bss_type = WORLD_BSS_INFRASTRUCTURE;
  ap.security = a.security;
  ap.passphrase_len = wifi_key_length(a.key_len);
  memcpy(ap.passphrase, a.key, ap.passphrase_len);
  ap.passphrase[ap.passphrase_len] = '\0';
  ap.wep_key_len = 0;
  ap.max_data_rate_kbps = MEDIUM_AP_RATE_KBPS;
  ap.wps = WorldWpsRegistrar{};
  uint32_t first = 0;
  uint32_t last = 0;
  lease_range(a, &first, &last);
  WorldNetwork& network = ap.network;
  network.dhcp_first = (a.address & 0xFFFFFF00u) | first;
  network.dhcp_last = (a.address & 0xFFFFFF00u) | last;
  network.netmask = a.netmask;
  network.gateway = a.address;  // the AP module routes and answers DNS itself
  network.dns[0] = a.address;
  network.dns_count = 1;
  int16_t rssi = a.rssi;
  view.host_block = a.host_block;
  std::atomic_thread_fence(std::memory_order_acquire);
  if (a.epoch.load(std::memory_order_relaxed) != epoch) return false;  // changed while copied

  bool heard = beacon_fresh(a, now);
  const WorldMediumOverride* entry = medium_override_find(member, ap.bssid);
  if (entry != nullptr) {
    heard = heard && !entry->out_of_range;
    if (entry->rssi != 0) rssi = entry->rssi;
  }
  ap.in_range = heard;
  ap.rssi = rssi;
  view.slot = slot;
  view.epoch = epoch;
  view.heard = heard;
  view.rssi = rssi;
  view.owner_pid = a.owner_pid;
  return true;
}

int32_t medium_publish(MediumSegment& medium, const MediumApSettings& s) {
  pid_t self = getpid();
  uint64_t now = host_monotonic_ms();
  for (uint32_t slot = 0; slot < MEDIUM_SLOTS; ++slot) {
    MediumAp& a = medium.aps[slot];
    int32_t owner = a.owner_pid;
    // A slot whose owner died without its board freeing it is taken over.
    if (owner != 0 && (beacon_fresh(a, now) || process_alive(owner))) continue;
    if (!a.owner_pid.compare_exchange_strong(owner, self)) continue;
    a.epoch.store(0, std::memory_order_release);
    a.beacon_ms = now;
    a.ssid_len = wifi_ssid_length(s.ssid_len);
    memcpy(a.ssid, s.ssid, a.ssid_len);
    memcpy(a.bssid, s.bssid, 6);
    a.channel = s.channel;
    a.security = s.security;
    a.key_len = wifi_key_length(s.key_len);
    memcpy(a.key, s.key, a.key_len);
    a.key[a.key_len] = '\0';
    a.rssi = s.rssi;
    a.address = s.address;
    a.netmask = s.netmask;
    a.host_block = s.host_block;
    MediumLeaseTable& table = medium.leases[slot];
    for (auto& holder : table.holder) holder = 0;
    uint32_t epoch = medium.next_epoch.fetch_add(1) + 1;
    if (epoch == 0) epoch = medium.next_epoch.fetch_add(1) + 1;
    a.epoch.store(epoch, std::memory_order_release);
    return static_cast<int32_t>(slot);
  }
  return -1;
}

void medium_beacon(MediumSegment& medium, int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(MEDIUM_SLOTS)) return;
  MediumAp& a = medium.aps[slot];
  if (a.owner_pid == getpid()) a.beacon_ms = host_monotonic_ms();
}

void medium_withdraw(MediumSegment& medium, int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(MEDIUM_SLOTS)) return;
  MediumAp& a = medium.aps[slot];
  int32_t self = getpid();
  if (a.owner_pid != self) return;
  a.epoch.store(0, std::memory_order_release);
  a.owner_pid.compare_exchange_strong(self, 0);
}

void medium_forget_owner(MediumSegment& medium, pid_t pid) {
  for (MediumAp& a : medium.aps) {
    int32_t owner = pid;
    if (a.owner_pid != owner) continue;
    a.epoch.store(0, std::memory_order_release);
    a.owner_pid.compare_exchange_strong(owner, 0);
  }
}

uint32_t medium_lease(MediumSegment& medium, uint32_t slot, uint32_t epoch, const uint8_t mac[6], uint32_t wanted) {
  if (slot >= MEDIUM_SLOTS) return 0;
  const MediumAp& a = medium.aps[slot];
  if (a.epoch.load(std::memory_order_acquire) != epoch) return 0;
  MediumLeaseTable& table = medium.leases[slot];
  uint32_t block = a.address & 0xFFFFFF00u;
  uint32_t own = a.address & 0xFF;
  uint32_t first = 0;
  uint32_t last = 0;
  lease_range(a, &first, &last);
  uint64_t key = mac_key(mac);
  uint64_t now = host_monotonic_ms();
  uint32_t chosen = 0;
  if (wanted != 0) {
    uint32_t n = wanted & 0xFF;
    bool fits = (wanted & 0xFFFFFF00u) == block && n >= first && n <= last && n != own;
    if (fits && take_lease(table, n, key, now)) chosen = wanted;
  } else {
    for (uint32_t n = first; n <= last && chosen == 0; ++n) {
      if (table.holder[n] == key && n != own) chosen = block | n;
    }
    uint32_t size = last >= first ? last - first + 1 : 0;
    uint64_t start = size == 0 ? 0 : fnv1a(mac, 6) % size;
    for (uint32_t i = 0; i < size && chosen == 0; ++i) {
      uint32_t n = first + static_cast<uint32_t>((start + i) % size);
      if (n != own && take_lease(table, n, key, now)) chosen = block | n;
    }
  }
  if (chosen != 0 && a.epoch.load(std::memory_order_acquire) != epoch) {
    medium_release(medium, slot, mac, chosen);  // the AP went away meanwhile
    return 0;
  }
  return chosen;
}

void medium_renew(MediumSegment& medium, uint32_t slot, const uint8_t mac[6], uint32_t address) {
  if (slot >= MEDIUM_SLOTS) return;
  MediumLeaseTable& table = medium.leases[slot];
  uint32_t n = address & 0xFF;
  if (table.holder[n] == mac_key(mac)) table.renewed_ms[n] = host_monotonic_ms();
}

void medium_release(MediumSegment& medium, uint32_t slot, const uint8_t mac[6], uint32_t address) {
  if (slot >= MEDIUM_SLOTS) return;
  uint64_t key = mac_key(mac);
  medium.leases[slot].holder[address & 0xFF].compare_exchange_strong(key, 0);
}

bool medium_heard(const MediumSegment& medium, const WorldRegisters& member, uint32_t slot, uint32_t epoch) {
  if (slot >= MEDIUM_SLOTS) return false;
  const MediumAp& a = medium.aps[slot];
  if (a.epoch.load(std::memory_order_acquire) != epoch || !beacon_fresh(a, host_monotonic_ms())) return false;
  const WorldMediumOverride* entry = medium_override_find(member, a.bssid);
  return entry == nullptr || !entry->out_of_range;
}

MediumSegment* medium_firmware() {
  static std::once_flag once;
  static MediumSegment* medium = nullptr;
  std::call_once(once, [] {
    const char* name = world().medium;
    if (name[0] == '\0') return;
    std::string error;
    medium = medium_open(name, false, &error);
    if (medium == nullptr) host_log("%s; the module is alone in its radio world", error.c_str());
  });
  return medium;
}
