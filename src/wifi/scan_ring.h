// ScanRing: the work area of one scan. The SDK's driver thread delivers
// results into its ring through QVLink_ScanCallback; the command's thread
// takes them in order until the end-of-scan mark.
//
// Full lists. The ring has 10 slots, and one of them is always the slot the
// SDK writes into next, so at most 9 results wait for the reader; the end
// mark always goes into that free slot. A result that arrives while 9 wait
// is dropped without being recorded as seen, so a later copy of the same
// BSSID (the SDK reports a network again for further probes and beacons)
// can still be listed once the reader has caught up. The producer never
// waits for the reader and never writes into a slot the reader may be
// using. The seen list holds 50 BSSIDs: a result with a new BSSID when it is
// full is dropped, so one scan lists at most 50 networks, each once.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/rtos.h"
#include "platform/wifi.h"

constexpr uint16_t SCAN_RING_SLOTS = 10;
constexpr uint32_t SCAN_SEEN_MAX = 50;
constexpr uint8_t SCAN_END_CHANNEL = 0xFF;

struct ScanRing {
  RtosSemaphore* semaphore;       // counts results (and the end mark) not yet taken
  uint16_t write_index;           // slot the SDK writes next (producer only)
  uint16_t read_index;            // next slot the reader takes (reader only)
  std::atomic<uint16_t> waiting;  // results delivered and not yet taken
  WifiScanResult slots[SCAN_RING_SLOTS];
  uint8_t seen[SCAN_SEEN_MAX][6];  // BSSIDs delivered in this scan
  uint32_t seen_count;             // producer only
};

// One heap block, cleared, with its semaphore; nullptr when either fails.
ScanRing* scan_ring_create();
void scan_ring_destroy(ScanRing* ring);

// Active scan over all channels for any SSID and network type: 5 probes a
// channel, the given active dwell, 150 ms passive dwell, 1 ms on the home
// channel between channels. Callers add their filters.
WifiScanParams scan_ring_params(uint16_t active_dwell_ms);

// Starts the SDK's scan into the ring; the SDK's result.
int32_t scan_ring_start(ScanRing* ring, const WifiScanParams& params);

// Waits without time limit for the next result and copies it out; false at
// the end-of-scan mark.
bool scan_ring_next(ScanRing* ring, WifiScanResult* out);

// The SDK's per-result callback (user_data is the ScanRing).
void QVLink_ScanCallback(WifiScanResult** slot, WifiScanResult* result, void* user_data);
