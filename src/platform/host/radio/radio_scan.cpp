// Scans of the virtual Wi-Fi driver: the driver thread visits the channels
// one after the other and reports every access point in range on the channel
// it is on (the world's, then the other modules' soft APs on the medium),
// into the slot the caller's callback names.
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/host/radio/medium.h"
#include "platform/host/radio/radio_host.h"
#include "platform/rtos.h"
#include "platform/wifi.h"

namespace {

// Used when the caller names no channels: all 14 channels at 2.4 GHz, then the 5 GHz list, 39
// channels in all, each waited on in turn.
constexpr uint8_t CHANNELS_2_4GHZ[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
constexpr uint8_t CHANNELS_5GHZ[] = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112, 116,
                                     120, 124, 128, 132, 136, 140, 144, 149, 153, 157, 161, 165};

// A copy of the scan parameters taken by wifi_scan_start, so the caller's SSID, BSSID and channel
// arrays need not outlive that call.
struct ScanJob {
  bool has_ssid = false;
  uint8_t ssid_len = 0;
  uint8_t ssid[32] = {};
  bool has_bssid = false;
  uint8_t bssid[6] = {};
  std::vector<uint8_t> channels;
  uint16_t dwell_ms = 0;
  WifiScanCallback callback = nullptr;
  WifiScanResult* slot = nullptr;
  void* user_data = nullptr;
};

std::mutex s_scan_lock;
// Busy lasts from wifi_scan_start until run returns, while queued lasts only until the driver
// takes the job; between them a second scan is refused whether the first is waiting or running.
bool s_scan_busy = false;  // queued or running
bool s_scan_queued = false;
ScanJob s_job;

// An AP matches only on its own channel, so a channel listed twice reports its APs twice.
bool matches(const ScanJob& job, const WorldAp& ap, uint8_t channel) {
  if (ap.channel != channel || !ap.in_range) return false;
  if (job.has_ssid && (ap.ssid_len != job.ssid_len || memcmp(ap.ssid, job.ssid, ap.ssid_len) != 0)) return false;
  return !job.has_bssid || memcmp(ap.bssid, job.bssid, 6) == 0;
}

void fill(WifiScanResult& result, const WorldAp& ap) {
  // Zeroing first keeps bytes of the previous result out of the slot.
  memset(&result, 0, sizeof result);
  result.ssid_len = ap.ssid_len;
  memcpy(result.ssid, ap.ssid, ap.ssid_len);
  memcpy(result.bssid, ap.bssid, 6);
  result.rssi = ap.rssi;
  result.max_data_rate = ap.max_data_rate_kbps;
  result.bss_type = ap.bss_type;
  result.security = ap.security;
  result.channel = ap.channel;
  result.band = ap.band;
}

// The soft APs of the other modules on the medium, after the world's.
void report_module_aps(ScanJob& job, uint8_t channel) {
  MediumSegment* medium = medium_firmware();
  if (medium == nullptr) return;
  int32_t self = getpid();
  WorldAp ap;
  MediumApView view{};
  for (uint32_t slot = 0; slot < MEDIUM_SLOTS; ++slot) {
    if (!medium_read_ap(*medium, world(), slot, ap, view) || view.owner_pid == self) continue;
    if (!matches(job, ap, channel)) continue;
    fill(*job.slot, ap);
    // The callback receives the address of job.slot, so it can point it at the next buffer before
    // the next result is filled.
    job.callback(&job.slot, job.slot, job.user_data);
  }
}

void run(ScanJob& job) {
  const WorldRegisters& w = world();
  uint32_t per_channel = w.radio.scan_channel_ms;
  // A dwell can shorten the per-channel wait but never lengthen it: with scan_channel_ms 120,
  // dwell 50 waits 50, dwell 200 waits 120, and 0 keeps 120.
  if (job.dwell_ms != 0 && job.dwell_ms < per_channel) per_channel = job.dwell_ms;
  for (uint8_t channel : job.channels) {
    if (per_channel != 0) rtos_delay_ms(per_channel);
    for (uint32_t i = 0; i < w.ap_count; ++i) {
      if (!matches(job, w.aps[i], channel)) continue;
      fill(*job.slot, w.aps[i]);
      job.callback(&job.slot, job.slot, job.user_data);
    }
    report_module_aps(job, channel);
  }
  // A null result ends the scan and is sent even when nothing matched.
  job.callback(&job.slot, nullptr, job.user_data);
}

}  // namespace

void radio_run_pending_scan() {
  ScanJob job;
  {
    std::lock_guard<std::mutex> lock(s_scan_lock);
    // No queued job means the driver woke for another reason.
    if (!s_scan_queued) return;
    s_scan_queued = false;
    // The job is copied out so the callbacks run without s_scan_lock held.
    job = s_job;
  }
  run(job);
  std::lock_guard<std::mutex> lock(s_scan_lock);
  s_scan_busy = false;
}

int32_t wifi_scan_start(const WifiScanParams& params, WifiScanCallback callback, WifiScanResult* first_slot,
                        void* user_data) {
  // An ssid_len over 32 would overrun job.ssid.
  if (callback == nullptr || first_slot == nullptr || params.ssid_len > 32) return WIFI_ERROR;
  ScanJob job;
  // A null or zero-length SSID matches any SSID.
  job.has_ssid = params.ssid != nullptr && params.ssid_len > 0;
  if (job.has_ssid) {
    job.ssid_len = params.ssid_len;
    memcpy(job.ssid, params.ssid, params.ssid_len);
  }
  job.has_bssid = params.bssid != nullptr;
  if (job.has_bssid) memcpy(job.bssid, params.bssid, 6);
  if (params.channels != nullptr && params.channel_count > 0) {
    job.channels.assign(params.channels, params.channels + params.channel_count);
  } else {
    job.channels.assign(std::begin(CHANNELS_2_4GHZ), std::end(CHANNELS_2_4GHZ));
    job.channels.insert(job.channels.end(), std::begin(CHANNELS_5GHZ), std::end(CHANNELS_5GHZ));
  }
  job.dwell_ms = params.active_dwell_ms;
  job.callback = callback;
  job.slot = first_slot;
  job.user_data = user_data;
  {
    std::lock_guard<std::mutex> lock(s_scan_lock);
    if (s_scan_busy) return WIFI_ERROR;  // one scan at a time
    s_scan_busy = true;
    s_scan_queued = true;
    s_job = std::move(job);
  }
  radio_wake_driver();
  return WIFI_SUCCESS;
}
