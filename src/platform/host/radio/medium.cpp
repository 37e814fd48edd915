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
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"

namespace {

constexpr uint32_t MEDIUM_MAGIC = 0x544D4431u;  // "TMD1"
constexpr uint32_t MEDIUM_VERSION = 2;
constexpr int OPEN_TRIES = 5;
// A beacon read just after the reader took its time may be this much newer.
constexpr uint64_t BEACON_AHEAD_MAX_MS = 1000;
// Host addresses that carry module addresses are on 127/8.
constexpr uint32_t HOST_BLOCK_NET = 0x7Fu;
// A bad slot is reported once, and lines about bad slots are this far apart.
constexpr uint64_t BAD_SLOT_REPORT_GAP_MS = 10000;

int s_board_fd = -1;  // the board's descriptor, which holds its shared lock

// ---- this process's mappings ----------------------------------------------------
// Another process can shrink the file under a mapping (truncate), and an
// access to a page beyond its end then faults with SIGBUS. Every operation
// checks the file first (its size, then its header); a fault between that
// check and the access is taken by mapping_fault(), which puts zero pages
// where the medium was mapped: the access completes on an empty slot, and
// writes land in memory nobody shares. Either way the process leaves the
// medium, and the mapping's address stays valid for any thread that holds it.
struct Mapping {
  std::atomic<MediumSegment*> segment{nullptr};
  int fd = -1;
  bool member = false;  // fd holds the board's shared lock
  std::atomic<bool> leaving{false};
  std::atomic<bool> left{false};
  std::atomic<bool> reported{false};
  std::atomic<const char*> why{nullptr};
  std::atomic<int64_t> shrunk_to{-1};  // the file's size when a check found it short
  char name[MEDIUM_NAME_MAX + 1] = {};
};

constexpr int MAPPINGS_MAX = 4;
Mapping s_mappings[MAPPINGS_MAX];
std::mutex s_mappings_lock;  // taken to add or remove a mapping, never in the fault handler
struct sigaction s_previous_sigbus{};

Mapping* mapping_at(const void* address) {
  auto at = reinterpret_cast<uintptr_t>(address);
  for (Mapping& m : s_mappings) {
    auto start = reinterpret_cast<uintptr_t>(m.segment.load());
    if (start != 0 && at >= start && at < start + sizeof(MediumSegment)) return &m;
  }
  return nullptr;
}

// Zero pages over the mapping, so no access to it faults again.
bool unshare(Mapping& m) {
  return mmap(m.segment.load(), sizeof(MediumSegment), PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
}

// No longer a member; the last one that is removes the file. Safe in the fault handler.
void leave(Mapping& m, const char* why) {
  if (m.leaving.exchange(true)) return;
  m.why = why;
  unshare(m);
  if (m.member) flock(m.fd, LOCK_UN);
  m.left = true;
}

void mapping_fault(int signal, siginfo_t* info, void* context) {
  Mapping* m = mapping_at(info->si_addr);
  if (m != nullptr) {
    // Also when another thread is leaving: this access must not fault again.
    if (!unshare(*m)) {
      sigaction(SIGBUS, &s_previous_sigbus, nullptr);  // no memory to put there: the fault stands
      return;
    }
    leave(*m, "shrank under the mapping");
    m->left = true;
    return;
  }
  if ((s_previous_sigbus.sa_flags & SA_SIGINFO) != 0) {
    s_previous_sigbus.sa_sigaction(signal, info, context);
    return;
  }
  // Not the medium: the default action, as if no handler had been set.
  sigaction(SIGBUS, &s_previous_sigbus, nullptr);
  if (s_previous_sigbus.sa_handler != SIG_DFL && s_previous_sigbus.sa_handler != SIG_IGN) {
    s_previous_sigbus.sa_handler(signal);
  }
}

void catch_mapping_faults() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action{};
    action.sa_sigaction = mapping_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &s_previous_sigbus);
  });
}

void add_mapping(MediumSegment* segment, int fd, bool member, const std::string& name) {
  catch_mapping_faults();
  std::lock_guard<std::mutex> lock(s_mappings_lock);
  for (Mapping& m : s_mappings) {
    if (m.segment.load() != nullptr) continue;
    m.fd = fd;
    m.member = member;
    m.leaving = false;
    m.left = false;
    m.reported = false;
    m.why = nullptr;
    m.shrunk_to = -1;
    snprintf(m.name, sizeof m.name, "%s", name.c_str());
    m.segment = segment;
    return;
  }
}

// The file's size and header, checked before the mapping is used.
void check_file(Mapping& m) {
  struct stat status{};
  if (fstat(m.fd, &status) != 0 || static_cast<size_t>(status.st_size) < sizeof(MediumSegment)) {
    m.shrunk_to = status.st_size;
    leave(m, "shrank");
    return;
  }
  const MediumSegment& medium = *m.segment.load();
  if (medium.magic.load() != MEDIUM_MAGIC || medium.version.load() != MEDIUM_VERSION) {
    leave(m, "holds something else (it was overwritten)");
  }
}

const char* mapping_name(const MediumSegment& medium) {
  Mapping* m = mapping_at(&medium);
  return m != nullptr ? m->name : "";
}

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

// Whether the file already holds a medium of this build (its size and header).
bool holds_medium(int fd) {
  struct stat status{};
  uint32_t header[2] = {};
  return fstat(fd, &status) == 0 && static_cast<size_t>(status.st_size) == sizeof(MediumSegment) &&
         pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && header[0] == MEDIUM_MAGIC &&
         header[1] == MEDIUM_VERSION;
}

// Sets a file up as an empty medium; only while no other board holds it.
void set_up(int fd) {
  const uint32_t header[2] = {MEDIUM_MAGIC, MEDIUM_VERSION};
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(MediumSegment)) != 0) return;
  if (pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) ftruncate(fd, 0);
}

// The board's descriptor: opened, created if needed, and share-locked on the
// file that still carries the name (the last board may have just removed it).
// Only a board that holds the file alone (an exclusive lock) sets it up, and
// before it lets others in: a file that others hold is never set up again,
// however short it is.
int open_member(const std::string& name, std::string* error) {
  for (int attempt = 0; attempt < OPEN_TRIES; ++attempt) {
    int fd = shm_open(shm_name(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) break;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, name) && !holds_medium(fd)) set_up(fd);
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
void lease_range(uint32_t address, uint32_t netmask, uint32_t* first, uint32_t* last) {
  uint32_t block = address & 0xFFFFFF00u;
  uint32_t subnet = address & netmask;
  uint32_t broadcast = subnet | ~netmask;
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

bool process_alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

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

// A slot as one reader copied it, whole (the epoch did not change meanwhile).
struct SlotCopy {
  uint32_t epoch;
  int32_t owner_pid;
  uint64_t beacon_ms;
  MediumApBody body;
};

bool copy_slot(const MediumAp& a, SlotCopy& c) {
  c.epoch = a.epoch.load(std::memory_order_acquire);
  if (c.epoch == 0) return false;
  c.owner_pid = a.owner_pid;
  c.beacon_ms = a.beacon_ms;
  memcpy(&c.body, &a.body, sizeof c.body);
  std::atomic_thread_fence(std::memory_order_acquire);
  return a.epoch.load(std::memory_order_relaxed) == c.epoch;  // else it changed while copied
}

// Why a copied slot is no AP a module could have published; nullptr when it is one.
const char* slot_problem(const SlotCopy& c, uint64_t now) {
  const MediumApBody& b = c.body;
  if (c.owner_pid <= 0) return "no owner process";
  if (c.beacon_ms > now + BEACON_AHEAD_MAX_MS) return "a beacon time ahead of the clock";
  if (b.ssid_len == 0 || b.ssid_len > WIFI_SSID_MAX) return "an SSID length out of range";
  if ((b.bssid[0] & 1) != 0) return "a group BSSID";
  if (b.channel < 1 || b.channel > WIFI_CHANNEL_MAX) return "a channel outside the 2.4 GHz band";
  if (b.security == WIFI_SECURITY_WEP || *world_security_name(b.security) == '?') return "an unknown security";
  bool open = b.security == WIFI_SECURITY_OPEN;
  if (open ? b.key_len != 0 : b.key_len < WIFI_KEY_MIN || b.key_len > WIFI_KEY_MAX) return "a key length out of range";
  if (b.rssi < WORLD_RSSI_MIN || b.rssi > WORLD_RSSI_MAX) return "an RSSI out of range";
  if (b.address == 0 || !world_netmask_contiguous(b.netmask)) return "a bad network";
  if (b.host_block >> 16 != HOST_BLOCK_NET) return "a host block outside 127/8";
  return nullptr;
}

// The epoch of each slot last reported bad, so a bad slot makes one line,
// not one per scan; and lines about bad slots come at most every
// BAD_SLOT_REPORT_GAP_MS, so a medium full of garbage makes one.
std::atomic<uint32_t> s_reported_epoch[MEDIUM_SLOTS];
std::atomic<uint64_t> s_last_report_ms{0};

void report_bad_slot(const MediumSegment& medium, uint32_t slot, uint32_t epoch, const char* problem, uint64_t now) {
  if (s_reported_epoch[slot].exchange(epoch) == epoch) return;
  uint64_t last = s_last_report_ms;
  if (last != 0 && now < last + BAD_SLOT_REPORT_GAP_MS) return;
  if (!s_last_report_ms.compare_exchange_strong(last, now)) return;
  const char* name = mapping_name(medium);
  host_log("medium%s%s: slot %u holds %s; such slots are skipped", *name != '\0' ? " " : "", name, slot, problem);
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
  if (!holds_medium(fd)) {
    *error = "medium " + name + " is not usable (its file is short or holds something else, and other members hold it)";
    close(fd);
    return nullptr;
  }
  void* memory = mmap(nullptr, sizeof(MediumSegment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    *error = "medium " + name + " cannot be mapped: " + strerror(errno);
    close(fd);
    return nullptr;
  }
  auto* medium = static_cast<MediumSegment*>(memory);
  // The descriptor stays open: every operation checks the file's size on it.
  add_mapping(medium, fd, hold_membership, name);
  if (hold_membership) s_board_fd = fd;
  return medium;
}

bool medium_usable(const MediumSegment& medium) {
  Mapping* m = mapping_at(&medium);
  if (m == nullptr) return true;  // not a mapping of a medium file
  if (!m->left) check_file(*m);
  if (!m->left) return true;
  if (!m->reported.exchange(true)) {
    const char* why = m->why.load();
    int64_t size = m->shrunk_to;
    char text[64];
    if (why != nullptr && strcmp(why, "shrank") == 0 && size >= 0) {
      snprintf(text, sizeof text, "shrank to %lld bytes", static_cast<long long>(size));
      why = text;
    }
    host_log("medium %s %s: leaving it; the module is alone in its radio world", m->name,
             why != nullptr ? why : "is not usable");
  }
  return false;
}

void medium_close(const std::string& name, MediumSegment* medium) {
  if (medium != nullptr) {
    std::lock_guard<std::mutex> lock(s_mappings_lock);
    Mapping* m = mapping_at(medium);
    if (m != nullptr) m->segment = nullptr;
    munmap(medium, sizeof(MediumSegment));
  }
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
  if (slot >= MEDIUM_SLOTS || !medium_usable(medium)) return false;
  SlotCopy c;
  if (!copy_slot(medium.aps[slot], c)) return false;
  uint64_t now = host_monotonic_ms();
  const char* problem = slot_problem(c, now);
  if (problem != nullptr) {
    report_bad_slot(medium, slot, c.epoch, problem, now);
    return false;
  }
  // A silent AP whose module is gone (killed with its board) is no AP; a
  // frozen one is listed, out of range.
  bool fresh = c.beacon_ms + MEDIUM_BEACON_LOST_MS > now;
  if (!fresh && !process_alive(c.owner_pid)) return false;
  const MediumApBody& b = c.body;
  ap.ssid_len = b.ssid_len;
  memcpy(ap.ssid, b.ssid, b.ssid_len);
  memcpy(ap.bssid, b.bssid, 6);
  ap.channel = b.channel;
  ap.band = WORLD_BAND_2_4GHZ;
  ap.bss_type = WORLD_BSS_INFRASTRUCTURE;
  ap.security = b.security;
  ap.passphrase_len = b.key_len;
  memcpy(ap.passphrase, b.key, b.key_len);
  ap.passphrase[b.key_len] = '\0';
  ap.wep_key_len = 0;
  ap.max_data_rate_kbps = MEDIUM_AP_RATE_KBPS;
  ap.wps = WorldWpsRegistrar{};
  uint32_t first = 0;
  uint32_t last = 0;
  lease_range(b.address, b.netmask, &first, &last);
  WorldNetwork& network = ap.network;
  network.dhcp_first = (b.address & 0xFFFFFF00u) | first;
  network.dhcp_last = (b.address & 0xFFFFFF00u) | last;
  network.netmask = b.netmask;
  network.gateway = b.address;  // the AP module routes and answers DNS itself
  network.dns[0] = b.address;
  network.dns_count = 1;

  bool heard = fresh;
  int16_t rssi = b.rssi;
  const WorldMediumOverride* entry = medium_override_find(member, ap.bssid);
  if (entry != nullptr) {
    heard = heard && !entry->out_of_range;
    if (entry->rssi != 0) rssi = entry->rssi;
  }
  ap.in_range = heard;
  ap.rssi = rssi;
  view.slot = slot;
  view.epoch = c.epoch;
  view.heard = heard;
  view.rssi = rssi;
  view.owner_pid = c.owner_pid;
  view.host_block = b.host_block;
  return true;
}

int32_t medium_publish(MediumSegment& medium, const MediumApSettings& s) {
  if (!medium_usable(medium)) return -1;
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
    a.body.ssid_len = wifi_ssid_length(s.ssid_len);
    memcpy(a.body.ssid, s.ssid, a.body.ssid_len);
    memcpy(a.body.bssid, s.bssid, 6);
    a.body.channel = s.channel;
    a.body.security = s.security;
    a.body.key_len = wifi_key_length(s.key_len);
    memcpy(a.body.key, s.key, a.body.key_len);
    a.body.key[a.body.key_len] = '\0';
    a.body.rssi = s.rssi;
    a.body.address = s.address;
    a.body.netmask = s.netmask;
    a.body.host_block = s.host_block;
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
  if (slot < 0 || slot >= static_cast<int32_t>(MEDIUM_SLOTS) || !medium_usable(medium)) return;
  MediumAp& a = medium.aps[slot];
  if (a.owner_pid == getpid()) a.beacon_ms = host_monotonic_ms();
}

void medium_withdraw(MediumSegment& medium, int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(MEDIUM_SLOTS) || !medium_usable(medium)) return;
  MediumAp& a = medium.aps[slot];
  int32_t self = getpid();
  if (a.owner_pid != self) return;
  a.epoch.store(0, std::memory_order_release);
  a.owner_pid.compare_exchange_strong(self, 0);
}

void medium_forget_owner(MediumSegment& medium, pid_t pid) {
  if (!medium_usable(medium)) return;
  for (MediumAp& a : medium.aps) {
    int32_t owner = pid;
    if (a.owner_pid != owner) continue;
    a.epoch.store(0, std::memory_order_release);
    a.owner_pid.compare_exchange_strong(owner, 0);
  }
}

uint32_t medium_lease(MediumSegment& medium, uint32_t slot, uint32_t epoch, const uint8_t mac[6], uint32_t wanted) {
  if (slot >= MEDIUM_SLOTS || !medium_usable(medium)) return 0;
  const MediumAp& a = medium.aps[slot];
  if (a.epoch.load(std::memory_order_acquire) != epoch) return 0;
  MediumLeaseTable& table = medium.leases[slot];
  uint32_t block = a.body.address & 0xFFFFFF00u;
  uint32_t own = a.body.address & 0xFF;
  uint32_t first = 0;
  uint32_t last = 0;
  lease_range(a.body.address, a.body.netmask, &first, &last);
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
  if (slot >= MEDIUM_SLOTS || !medium_usable(medium)) return;
  MediumLeaseTable& table = medium.leases[slot];
  uint32_t n = address & 0xFF;
  if (table.holder[n] == mac_key(mac)) table.renewed_ms[n] = host_monotonic_ms();
}

void medium_release(MediumSegment& medium, uint32_t slot, const uint8_t mac[6], uint32_t address) {
  if (slot >= MEDIUM_SLOTS || !medium_usable(medium)) return;
  uint64_t key = mac_key(mac);
  medium.leases[slot].holder[address & 0xFF].compare_exchange_strong(key, 0);
}

bool medium_heard(const MediumSegment& medium, const WorldRegisters& member, uint32_t slot, uint32_t epoch) {
  if (slot >= MEDIUM_SLOTS || !medium_usable(medium)) return false;
  const MediumAp& a = medium.aps[slot];
  if (a.epoch.load(std::memory_order_acquire) != epoch || !beacon_fresh(a, host_monotonic_ms())) return false;
  const WorldMediumOverride* entry = medium_override_find(member, a.body.bssid);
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
  // The board clears the name when it leaves the medium: its firmware leaves too.
  Mapping* m = medium != nullptr ? mapping_at(medium) : nullptr;
  if (m != nullptr && world().medium[0] == '\0') leave(*m, "was left by the board");
  return medium;
}
