// The scan collector shared by AT+WSCAN and the join's security discovery.
// The rules for a full ring and a full seen list are in scan_ring.h.
#include "wifi/scan_ring.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint16_t PROBES_PER_CHANNEL = 5;
constexpr uint16_t PASSIVE_DWELL_MS = 150;
constexpr uint16_t HOME_DWELL_MS = 1;

// One slot stays free for the SDK's next write and the end mark.
constexpr uint16_t SCAN_WAITING_MAX = SCAN_RING_SLOTS - 1;

uint16_t next_slot(uint16_t index) {
  return static_cast<uint16_t>(index + 1 == SCAN_RING_SLOTS ? 0 : index + 1);
}

bool already_seen(const ScanRing& ring, const uint8_t bssid[6]) {
  for (uint32_t i = 0; i < ring.seen_count; ++i) {
    if (std::memcmp(ring.seen[i], bssid, 6) == 0) return true;
  }
  return false;
}

}  // namespace

ScanRing* scan_ring_create() {
  void* block = std::malloc(sizeof(ScanRing));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(ScanRing));
  auto* ring = new (block) ScanRing{};
  if (rtos_semaphore_init(&ring->semaphore) != RTOS_SUCCESS) {
    std::free(block);
    return nullptr;
  }
  return ring;
}

void scan_ring_destroy(ScanRing* ring) {
  if (ring == nullptr) return;
  rtos_semaphore_deinit(ring->semaphore);
  ring->~ScanRing();
  std::free(ring);
}

WifiScanParams scan_ring_params(uint16_t active_dwell_ms) {
  WifiScanParams params = {};
  params.probes_per_channel = PROBES_PER_CHANNEL;
  params.active_dwell_ms = active_dwell_ms;
  params.passive_dwell_ms = PASSIVE_DWELL_MS;
  params.home_dwell_ms = HOME_DWELL_MS;
  return params;
}

int32_t scan_ring_start(ScanRing* ring, const WifiScanParams& params) {
  return wifi_scan_start(params, QVLink_ScanCallback, &ring->slots[0], ring);
}

void QVLink_ScanCallback(WifiScanResult** slot, WifiScanResult* result, void* user_data) {
  auto* ring = static_cast<ScanRing*>(user_data);
  if (result == nullptr) {
    // End of scan: the slot at the write index never holds a waiting result.
    ring->slots[ring->write_index].channel = SCAN_END_CHANNEL;
    rtos_semaphore_set(ring->semaphore);
    return;
  }
  // Dropped results leave the write index alone: the SDK reuses the slot.
  if (already_seen(*ring, result->bssid)) return;
  if (ring->seen_count == SCAN_SEEN_MAX) return;
  if (ring->waiting.load(std::memory_order_acquire) >= SCAN_WAITING_MAX) return;

  std::memcpy(ring->seen[ring->seen_count++], result->bssid, 6);
  ring->write_index = next_slot(ring->write_index);
  *slot = &ring->slots[ring->write_index];
  ring->waiting.fetch_add(1, std::memory_order_release);
  rtos_semaphore_set(ring->semaphore);
}

bool scan_ring_next(ScanRing* ring, WifiScanResult* out) {
  rtos_semaphore_get(ring->semaphore, RTOS_WAIT_FOREVER);
  const WifiScanResult& taken = ring->slots[ring->read_index];
  if (taken.channel == SCAN_END_CHANNEL) return false;
  std::memcpy(out, &taken, sizeof(*out));
  ring->read_index = next_slot(ring->read_index);
  // Only now may the SDK write into the slot again.
  ring->waiting.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}
