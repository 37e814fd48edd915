/*
 * Reserves names shared by every process on this host, using Linux abstract Unix-socket names: a
 * name stays taken while its bound descriptor is open, and a second bind of it fails. Each MAC is
 * hashed byte by byte, xor then multiply, starting from FNV_OFFSET. That hash gives a stable
 * starting point for choosing a host block per subnet and a lease address, and candidates are
 * probed one after another from there. The caller keeps the returned descriptor for as long as the
 * claim should hold, then gives it back with host_claim_release.
 */
#include "platform/host/net/host_claim.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/host/radio/world.h"

namespace {

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr uint32_t LEASE_TRIES_MAX = 4096;

// The first byte of sun_path stays zero from the {} initialiser, which puts the name in the
// abstract namespace. The length counts only the name's bytes, with no terminator, so the same
// string always gives the same name.
int claim(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path + 1, name.data(), name.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

uint64_t host_hash(uint64_t hash, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

uint64_t host_mac_hash(const uint8_t mac[6]) { return host_hash(FNV_OFFSET, mac, 6); }

int host_claim_address(uint32_t address) { return claim("tarko310-sim/addr/" + world_address_text(address)); }

// The starting candidate mixes the MAC's hash with the top 24 bits of the module address, so one
// MAC gets a different start in each subnet. Candidates are then tried in order, wrapping round.
// For example, with 10 blocks and (hash + 0) % 10 = 7, it tries FIRST+7, +8, +9, then FIRST+0 and
// onward.
bool host_claim_block(uint32_t module_address, const uint8_t mac[6], uint32_t* block, int* fd) {
  uint32_t subnet = module_address >> 8;
  uint64_t hash = host_hash(host_mac_hash(mac), &subnet, sizeof subnet);
  const uint32_t count = HOST_BLOCK_LAST - HOST_BLOCK_FIRST + 1;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t candidate = HOST_BLOCK_FIRST + static_cast<uint32_t>((hash + i) % count);
    int claimed = claim("tarko310-sim/block/" + world_address_text(candidate << 8));
    if (claimed >= 0) {
      *block = candidate;
      *fd = claimed;
      return true;
    }
  }
  return false;
}

void host_claim_release(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Returns 0 when the range is reversed, when take accepts nothing, or after LEASE_TRIES_MAX
// candidates. Candidates equal to the gateway, or whose low byte is 0 or 255, are skipped without
// calling take.
uint32_t host_lease_pick(uint32_t first, uint32_t last, uint32_t gateway, const uint8_t mac[6],
                         const std::function<bool(uint32_t)>& take) {
  if (last < first) return 0;
  uint64_t size = static_cast<uint64_t>(last) - first + 1;
  uint64_t start = host_mac_hash(mac) % size;
  for (uint64_t i = 0; i < size && i < LEASE_TRIES_MAX; ++i) {
    auto candidate = static_cast<uint32_t>(first + (start + i) % size);
    uint8_t low = candidate & 0xFF;
    if (candidate == gateway || low == 0 || low == 255) continue;
    if (take(candidate)) return candidate;
  }
  return 0;
}
