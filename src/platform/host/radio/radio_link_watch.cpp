// The driver thread of the virtual Wi-Fi driver: it runs queued scans,
// watches the joined access point, reports a lost link and rejoins in the
// background, and on a shared medium beacons the soft AP and renews a lease
// held on a module AP.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/stack_netif.h"
#include "platform/host/radio/medium.h"
#include "platform/host/radio/radio_state.h"
#include "platform/rtos.h"
#include "platform/wifi.h"

namespace {

constexpr uint8_t DRIVER_PRIORITY = 4;
constexpr uint32_t DRIVER_STACK = 6144;
// How often the driver looks at the joined access point and beacons the soft
// AP: often enough for a prompt link loss, seldom enough that a fleet of
// joined modules idles cheaply.
constexpr uint32_t DRIVER_TICK_MS = 200;

// Whether the joined access point is still heard: a world AP in range, or
// the same module AP beaconing and not taken out of range.
bool station_ap_heard(const Station& station) {
  uint32_t slot = 0;
  if (!radio_module_ap_slot(station.ap, &slot)) return world().aps[station.ap].in_range;
  return medium_heard(*medium_firmware(), world(), slot, station.medium_epoch);
}

// Beacons of the soft AP and the renewal of a lease on a module AP.
void keep_medium_presence() {
  MediumSegment* medium = medium_firmware();
  if (medium == nullptr) return;
  if (g_soft_ap.up) medium_beacon(*medium, g_soft_ap.medium_slot);
  uint32_t slot = 0;
  if ((g_station.state == STA_UP || g_station.state == STA_LOST) && radio_module_ap_slot(g_station.ap, &slot)) {
    uint8_t mac[6] = {};
    wifi_mac_get(mac);
    medium_renew(*medium, slot, mac, g_station.address);
  }
}

void watch_link() {
  std::lock_guard<std::mutex> lock(g_radio_lock);
  keep_medium_presence();
  if (g_station.state != STA_UP) return;
  if (station_ap_heard(g_station)) return;
  g_station.state = STA_LOST;
  g_station.next_rejoin_ms = host_monotonic_ms() + world().radio.rejoin_interval_ms;
  radio_clear_power_state();
  radio_publish_locked();
  radio_queue_link_event(false);
}

// A module AP that restarted (a new epoch) has a fresh lease table: the
// station asks it for the address it holds, and moves its host address when
// the AP's host block changed. False when the AP does not give that address.
bool rejoin_module_ap(int32_t ap, uint32_t ap_epoch) {
  uint32_t slot = 0;
  if (!radio_module_ap_slot(ap, &slot)) return true;
  if (ap == g_station.ap && ap_epoch == g_station.medium_epoch) return true;
  WorldAp module_ap;
  MediumApView view{};
  if (!medium_read_ap(*medium_firmware(), world(), slot, module_ap, view) || view.epoch != ap_epoch) return false;
  bool in_block = radio_same_24(g_station.address, module_ap.network.gateway);
  if (in_block && radio_module_lease(slot, ap_epoch, g_station.address) == 0) return false;
  if (in_block && view.host_block != g_station.host_block) {
    std::string reason;
    StackLease lease{g_station.address, g_station.netmask, g_station.gateway};
    if (!stack_netif_up(WIFI_STA_INTERFACE, lease, view.host_block, &reason)) return false;
    g_station.host_block = view.host_block;
  }
  g_station.medium_epoch = ap_epoch;
  return true;
}

void try_rejoin() {
  WifiStoredAp settings;
  uint32_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(g_radio_lock);
    if (g_station.state != STA_LOST || host_monotonic_ms() < g_station.next_rejoin_ms) return;
    settings = g_station.settings;
    epoch = g_radio_epoch;
  }
  JoinFailure failure = JoinFailure::NONE;
  uint32_t ap_epoch = 0;
  int32_t ap = radio_associate(settings, &failure, &ap_epoch);
  std::lock_guard<std::mutex> lock(g_radio_lock);
  if (epoch != g_radio_epoch || g_station.state != STA_LOST) return;  // left or rejoined meanwhile
  if (ap < 0 || !rejoin_module_ap(ap, ap_epoch)) {
    g_station.next_rejoin_ms = host_monotonic_ms() + world().radio.rejoin_interval_ms;
    return;
  }
  // The lease stays: a DHCP renewal on the same network keeps the address.
  g_station.state = STA_UP;
  g_station.ap = ap;
  radio_publish_locked();
  radio_queue_link_event(true);
}

// The driver's wake-up: a plain condition variable rather than an RTOS
// semaphore, whose waits spin briefly first (for short hand-overs); the
// driver's ticks are long, and a fleet of idle modules pays for every spin.
std::mutex s_wakeup_lock;
std::condition_variable s_wakeup;
bool s_wakeup_pending = false;

void wait_for_wakeup(uint32_t ms) {
  std::unique_lock<std::mutex> lock(s_wakeup_lock);
  auto pending = [] { return s_wakeup_pending; };
  if (ms == RTOS_WAIT_FOREVER) {
    s_wakeup.wait(lock, pending);
  } else {
    s_wakeup.wait_for(lock, std::chrono::milliseconds(ms), pending);
  }
  s_wakeup_pending = false;
}

// With no interface up there is nothing to watch: the driver sleeps until a
// scan or a bring-up wakes it, so an idle module costs no wake-ups here.
uint32_t driver_wait_ms() {
  std::lock_guard<std::mutex> lock(g_radio_lock);
  if (g_station.state == STA_DOWN && !g_soft_ap.up) return RTOS_WAIT_FOREVER;
  uint64_t now = host_monotonic_ms();
  if (g_station.state == STA_LOST && g_station.next_rejoin_ms < now + DRIVER_TICK_MS) {
    return g_station.next_rejoin_ms > now ? static_cast<uint32_t>(g_station.next_rejoin_ms - now) : 1;
  }
  return DRIVER_TICK_MS;
}

void driver_thread(uint32_t) {
  for (;;) {
    wait_for_wakeup(driver_wait_ms());
    radio_run_pending_scan();
    watch_link();
    try_rejoin();
  }
}

}  // namespace

void radio_start_driver() {
  static std::once_flag once;
  std::call_once(once, [] {
    WorldModule& module = world().module;
    module.sta_state = STA_DOWN;
    module.sta_ap = -1;
    module.ap_up = false;
    radio_clear_power_state();
    for (WorldService& service : module.services) service.proto = SERVICE_NONE;
    radio_settings_reset();
    module.pid = getpid();
    RtosThread* thread = nullptr;
    rtos_thread_create(&thread, DRIVER_PRIORITY, "wifi_driver", driver_thread, DRIVER_STACK, 0);
  });
}

void radio_wake_driver() {
  radio_start_driver();
  {
    std::lock_guard<std::mutex> lock(s_wakeup_lock);
    s_wakeup_pending = true;
  }
  s_wakeup.notify_one();
}
