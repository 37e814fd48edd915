// The virtual Wi-Fi driver's interfaces: station join (3 rounds) with DHCP or
// static addresses, the soft AP with its DHCP server, the link callbacks, and
// the driver thread that watches the joined access point, reports a lost
// link and rejoins in the background. On a shared medium the soft AP is
// published to the other modules and beaconed, and a station may join
// another module's soft AP, taking its lease from that AP's lease table.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "console/console.h"
#include "platform/dct.h"
#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/netif_host.h"
#include "platform/host/radio/medium.h"
#include "platform/host/radio/radio_host.h"
#include "platform/rtos.h"
#include "platform/wifi.h"

namespace {

constexpr uint32_t JOIN_ROUNDS = 3;
constexpr uint8_t DRIVER_PRIORITY = 4;
constexpr uint32_t DRIVER_STACK = 6144;
// How often the driver looks at the joined access point and beacons the soft
// AP: often enough for a prompt link loss, seldom enough that a fleet of
// joined modules idles cheaply.
constexpr uint32_t DRIVER_TICK_MS = 200;
constexpr uint32_t SECURITY_WEP = 0x00000001u;
constexpr uint32_t SECURITY_UNDETERMINED = 0xFFFFFFFFu;

struct Station {
  uint8_t state = STA_DOWN;
  int32_t ap = -1;
  WifiStoredAp settings{};  // what the join used; the rejoin uses it again
  WifiNetworkConfig config = WIFI_USE_DHCP_CLIENT;
  uint32_t address = 0;
  uint32_t gateway = 0;
  uint32_t netmask = 0;
  uint64_t next_rejoin_ms = 0;
  // On a module AP of the medium (ap >= the world's count): its epoch and the
  // host block that carries its /24 (0: the address is carried on its own).
  uint32_t medium_epoch = 0;
  uint32_t host_block = 0;
};

struct SoftAp {
  bool up = false;
  uint8_t ssid_len = 0;
  uint8_t ssid[32] = {};
  uint8_t channel = 0;
  uint32_t address = 0;
  uint32_t gateway = 0;
  uint32_t netmask = 0;
  int32_t medium_slot = -1;  // its slot on the medium, -1: not published
};

std::mutex g_lock;  // guards g_station and g_soft_ap
Station g_station;
SoftAp g_soft_ap;
// Bumped by every bring-up and take-down: link events queued before it are
// stale and dropped.
uint32_t g_epoch = 0;
WifiLinkCallback g_link_up = nullptr;
WifiLinkCallback g_link_down = nullptr;

void publish_locked() {
  WorldModule& module = world().module;
  module.sta_state = g_station.state;
  module.sta_ap = g_station.ap;
  module.sta_address = g_station.address;
  uint32_t host = 0;
  netif_host_interface_address(WIFI_STA_INTERFACE, nullptr, &host);
  module.sta_host_address = host;
  module.sta_gateway = g_station.gateway;
  module.ap_up = g_soft_ap.up;
  for (uint32_t i = 0; i < 32; ++i) module.ap_ssid[i] = g_soft_ap.ssid[i];
  module.ap_ssid_len = g_soft_ap.ssid_len;
  module.ap_channel = g_soft_ap.channel;
  module.ap_address = g_soft_ap.address;
  host = 0;
  netif_host_interface_address(WIFI_AP_INTERFACE, nullptr, &host);
  module.ap_host_address = host;
}

const WifiConfigSection& config_section() {
  return *reinterpret_cast<const WifiConfigSection*>(dct_section_address(DCT_WIFI_CONFIG_SECTION));
}

// ---- link events on the networking worker ---------------------------------------------

int32_t deliver_link_event(void* arg) {
  auto packed = reinterpret_cast<uintptr_t>(arg);
  auto epoch = static_cast<uint32_t>(packed >> 1);
  bool up = (packed & 1) != 0;
  WifiLinkCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (epoch != g_epoch) return 0;
    callback = up ? g_link_up : g_link_down;
  }
  if (callback != nullptr) callback();
  return 0;
}

void queue_link_event(bool up) {
  uintptr_t packed = (static_cast<uintptr_t>(g_epoch) << 1) | (up ? 1 : 0);
  if (rtos_worker_send(RTOS_NETWORKING_WORKER, deliver_link_event, reinterpret_cast<void*>(packed), 0) !=
      RTOS_SUCCESS) {
    host_log("Wi-Fi driver: the networking worker's queue is full; link %s event lost", up ? "up" : "down");
  }
}

// ---- station addresses ---------------------------------------------------------------

void apply_dhcp_dns(const WorldNetwork& network) {
  wifi_dns_clear_servers();
  for (uint32_t i = 0; i < network.dns_count; ++i) wifi_dns_add_server(network.dns[i]);
}

// The module AP of the medium at a station's index, when it is one.
bool module_ap_slot(int32_t index, uint32_t* slot) {
  return medium_firmware() != nullptr && medium_index_slot(world(), index, slot);
}

bool same_24(uint32_t a, uint32_t b) { return (a >> 8) == (b >> 8); }

// Gives back a lease the station holds in a module AP's lease table.
void release_module_lease(const Station& station) {
  uint32_t slot = 0;
  if (station.address == 0 || station.medium_epoch == 0 || !module_ap_slot(station.ap, &slot)) return;
  uint8_t mac[6] = {};
  wifi_mac_get(mac);
  medium_release(*medium_firmware(), slot, mac, station.address);
}

// The lease of a station on a module AP (wanted: the address it must have, 0
// for any); 0 when the AP's server gives none.
uint32_t module_lease(uint32_t slot, uint32_t epoch, uint32_t wanted) {
  uint8_t mac[6] = {};
  wifi_mac_get(mac);
  return medium_lease(*medium_firmware(), slot, epoch, mac, wanted);
}

// DHCP or the static settings; false with the reason printed. On a module AP
// (epoch of the joined one) the lease comes from that AP's lease table.
bool station_addresses(int32_t ap_index, uint32_t epoch, WifiNetworkConfig config, const WifiIpSettings* settings,
                       Station& station) {
  WorldAp module_ap;
  MediumApView view{};
  uint32_t slot = 0;
  bool on_module = module_ap_slot(ap_index, &slot);
  if (on_module && (!medium_read_ap(*medium_firmware(), world(), slot, module_ap, view) || view.epoch != epoch)) {
    QVConsole_PrintStatus("DHCP failed : no answer\r\n");
    return false;
  }
  if (config == WIFI_USE_STATIC_IP) {
    QVConsole_PrintStatus("Using static IP address\r\n");
    if (settings == nullptr || settings->ip_address == 0) {
      QVConsole_PrintStatus("Static IP address missing\r\n");
      return false;
    }
    station.address = settings->ip_address;
    station.gateway = settings->gateway;
    station.netmask = settings->netmask;
    if (on_module && same_24(station.address, module_ap.network.gateway) &&
        module_lease(slot, epoch, station.address) == 0) {
      QVConsole_PrintStatus("IP set-up failed : address in use\r\n");
      return false;
    }
  } else {
    QVConsole_PrintStatus("Obtaining IP address via DHCP\r\n");
    rtos_delay_ms(world().radio.dhcp_ms);
    const WorldNetwork& network = on_module ? module_ap.network : world().aps[ap_index].network;
    uint8_t mac[6] = {};
    wifi_mac_get(mac);
    uint32_t lease = on_module ? module_lease(slot, epoch, 0)
                               : netif_host_dhcp_lease(WIFI_STA_INTERFACE, network.dhcp_first, network.dhcp_last,
                                                       network.gateway, mac);
    if (lease == 0) {
      QVConsole_PrintStatus("DHCP failed : no free address\r\n");
      return false;
    }
    station.address = lease;
    station.gateway = network.gateway;
    station.netmask = network.netmask;
    apply_dhcp_dns(network);
  }
  station.ap = ap_index;
  station.medium_epoch = on_module ? epoch : 0;
  std::string reason;
  bool in_block = on_module && same_24(station.address, module_ap.network.gateway);
  station.host_block = in_block ? view.host_block : 0;
  bool attached = in_block ? netif_host_attach_in_block(WIFI_STA_INTERFACE, station.address, view.host_block, &reason)
                           : netif_host_attach(WIFI_STA_INTERFACE, station.address, &reason);
  if (!attached) {
    QVConsole_PrintStatus("IP set-up failed : %s\r\n", reason.c_str());
    release_module_lease(station);
    return false;
  }
  return true;
}

// One association attempt after the time it takes; -1 when it failed.
int32_t associate(const WifiStoredAp& settings, JoinFailure* failure, uint32_t* epoch) {
  rtos_delay_ms(world().radio.join_ms);
  return radio_find_ap(world(), medium_firmware(), settings, failure, epoch);
}

int32_t station_up(WifiNetworkConfig config, const WifiIpSettings* settings) {
  Station station;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_station.state != STA_DOWN) return WIFI_ERROR;
    g_station.state = STA_JOINING;
    ++g_epoch;
    publish_locked();
  }
  station.settings = config_section().stored_ap[0];
  station.config = config;
  const WifiStoredAp& s = station.settings;
  uint8_t ssid_len = s.ssid_len > WIFI_SSID_MAX ? WIFI_SSID_MAX : s.ssid_len;
  int32_t ap = -1;
  uint32_t epoch = 0;
  for (uint32_t round = 1; round <= JOIN_ROUNDS && ap < 0; ++round) {
    QVConsole_PrintStatus("Joining : %.*s\r\n", ssid_len, reinterpret_cast<const char*>(s.ssid));
    JoinFailure failure = JoinFailure::NONE;
    ap = associate(s, &failure, &epoch);
    if (ap < 0) {
      QVConsole_PrintStatus("Failed to join : %.*s (%s)\r\n", ssid_len, reinterpret_cast<const char*>(s.ssid),
                            radio_join_failure_text(failure));
    }
  }
  if (ap >= 0) {
    QVConsole_PrintStatus("Successfully joined : %.*s\r\n", ssid_len, reinterpret_cast<const char*>(s.ssid));
  }
  bool ready = ap >= 0 && station_addresses(ap, epoch, config, settings, station);
  WifiLinkCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!ready) {
      netif_host_detach(WIFI_STA_INTERFACE);
      g_station = Station{};
      publish_locked();
      return WIFI_ERROR;
    }
    station.state = STA_UP;
    station.ap = ap;
    g_station = station;
    publish_locked();
    callback = g_link_up;
  }
  radio_wake_driver();  // the link watch starts
  if (callback != nullptr) callback();
  return WIFI_SUCCESS;
}

// ---- soft AP --------------------------------------------------------------------------

bool mask_is_contiguous(uint32_t mask) { return mask != 0 && (~mask & (~mask + 1)) == 0; }

const char* soft_ap_problem(const WifiSoftApSettings& s, const WifiIpSettings* settings) {
  if (s.ssid_len == 0 || s.ssid_len > WIFI_SSID_MAX) return "no SSID";
  if (s.channel < 1 || s.channel > 14) return "invalid channel";
  if (s.security == SECURITY_WEP || s.security == SECURITY_UNDETERMINED) return "unsupported security";
  if (s.security != 0 && (s.key_len < 8 || s.key_len > WIFI_KEY_MAX)) return "invalid key";
  if (settings == nullptr || settings->ip_address == 0 || !mask_is_contiguous(settings->netmask)) {
    return "invalid IP settings";
  }
  return nullptr;
}

// On a medium: the soft AP becomes an access point of the other members.
void publish_soft_ap(const WifiSoftApSettings& s, uint32_t address, uint32_t netmask) {
  MediumSegment* medium = medium_firmware();
  if (medium == nullptr) return;
  MediumApSettings published{};
  published.ssid_len = s.ssid_len > WIFI_SSID_MAX ? WIFI_SSID_MAX : s.ssid_len;
  published.ssid = s.ssid;
  wifi_mac_get(published.bssid);
  published.channel = s.channel;
  published.security = s.security;
  published.key_len = s.security == WIFI_SECURITY_OPEN ? 0 : s.key_len;
  published.key = s.key;
  published.rssi = world().medium_rssi;
  published.address = address;
  published.netmask = netmask;
  uint32_t host = 0;
  netif_host_interface_address(WIFI_AP_INTERFACE, nullptr, &host);
  published.host_block = host >> 8;
  int32_t slot = medium_publish(*medium, published);
  if (slot < 0) host_log("the medium is full: the soft AP is not heard by other modules");
  std::lock_guard<std::mutex> lock(g_lock);
  g_soft_ap.medium_slot = slot;
}

int32_t soft_ap_up(const WifiIpSettings* settings) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_soft_ap.up) return WIFI_ERROR;
  }
  const WifiSoftApSettings s = config_section().soft_ap;
  uint8_t ssid_len = s.ssid_len > WIFI_SSID_MAX ? WIFI_SSID_MAX : s.ssid_len;
  QVConsole_PrintStatus("Starting access point : %.*s\r\n", ssid_len, reinterpret_cast<const char*>(s.ssid));
  const char* problem = soft_ap_problem(s, settings);
  std::string reason;
  if (problem == nullptr && !netif_host_attach(WIFI_AP_INTERFACE, settings->ip_address, &reason)) {
    problem = reason.c_str();
  }
  if (problem != nullptr) {
    QVConsole_PrintStatus("Failed to start access point : %s\r\n", problem);
    return WIFI_ERROR;
  }
  WifiLinkCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_epoch;
    g_soft_ap.up = true;
    g_soft_ap.ssid_len = ssid_len;
    memcpy(g_soft_ap.ssid, s.ssid, ssid_len);
    g_soft_ap.channel = s.channel;
    g_soft_ap.address = settings->ip_address;
    g_soft_ap.gateway = settings->gateway;
    g_soft_ap.netmask = settings->netmask;
    publish_locked();
    callback = g_link_up;
  }
  publish_soft_ap(s, settings->ip_address, settings->netmask);
  radio_wake_driver();  // the beacons start
  uint32_t subnet = settings->ip_address & settings->netmask;
  uint32_t broadcast = subnet | ~settings->netmask;
  host_log("soft AP \"%.*s\" up; DHCP server hands out %s to %s", ssid_len, reinterpret_cast<const char*>(s.ssid),
           world_address_text(subnet + 1).c_str(), world_address_text(broadcast - 1).c_str());
  if (callback != nullptr) callback();
  return WIFI_SUCCESS;
}

// ---- the driver thread: link watch and background rejoin ------------------------------

void clear_radio_power_state() {
  WorldModule& module = world().module;
  module.powersave = 0;
  module.powersave_delay_ms = 0;
  module.suspended = false;
}

// Whether the joined access point is still heard: a world AP in range, or
// the same module AP beaconing and not taken out of range.
bool station_ap_heard(const Station& station) {
  uint32_t slot = 0;
  if (!module_ap_slot(station.ap, &slot)) return world().aps[station.ap].in_range;
  return medium_heard(*medium_firmware(), world(), slot, station.medium_epoch);
}

// Beacons of the soft AP and the renewal of a lease on a module AP.
void keep_medium_presence() {
  MediumSegment* medium = medium_firmware();
  if (medium == nullptr) return;
  if (g_soft_ap.up) medium_beacon(*medium, g_soft_ap.medium_slot);
  uint32_t slot = 0;
  if ((g_station.state == STA_UP || g_station.state == STA_LOST) && module_ap_slot(g_station.ap, &slot)) {
    uint8_t mac[6] = {};
    wifi_mac_get(mac);
    medium_renew(*medium, slot, mac, g_station.address);
  }
}

void watch_link() {
  std::lock_guard<std::mutex> lock(g_lock);
  keep_medium_presence();
  if (g_station.state != STA_UP) return;
  if (station_ap_heard(g_station)) return;
  g_station.state = STA_LOST;
  g_station.next_rejoin_ms = host_monotonic_ms() + world().radio.rejoin_interval_ms;
  clear_radio_power_state();
  publish_locked();
  queue_link_event(false);
}

// A module AP that restarted (a new epoch) has a fresh lease table: the
// station asks it for the address it holds, and moves its host address when
// the AP's host block changed. False when the AP does not give that address.
bool rejoin_module_ap(int32_t ap, uint32_t ap_epoch) {
  uint32_t slot = 0;
  if (!module_ap_slot(ap, &slot)) return true;
  if (ap == g_station.ap && ap_epoch == g_station.medium_epoch) return true;
  WorldAp module_ap;
  MediumApView view{};
  if (!medium_read_ap(*medium_firmware(), world(), slot, module_ap, view) || view.epoch != ap_epoch) return false;
  bool in_block = same_24(g_station.address, module_ap.network.gateway);
  if (in_block && module_lease(slot, ap_epoch, g_station.address) == 0) return false;
  if (in_block && view.host_block != g_station.host_block) {
    std::string reason;
    if (!netif_host_attach_in_block(WIFI_STA_INTERFACE, g_station.address, view.host_block, &reason)) return false;
    g_station.host_block = view.host_block;
  }
  g_station.medium_epoch = ap_epoch;
  return true;
}

void try_rejoin() {
  WifiStoredAp settings;
  uint32_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_station.state != STA_LOST || host_monotonic_ms() < g_station.next_rejoin_ms) return;
    settings = g_station.settings;
    epoch = g_epoch;
  }
  JoinFailure failure = JoinFailure::NONE;
  uint32_t ap_epoch = 0;
  int32_t ap = associate(settings, &failure, &ap_epoch);
  std::lock_guard<std::mutex> lock(g_lock);
  if (epoch != g_epoch || g_station.state != STA_LOST) return;  // left or rejoined meanwhile
  if (ap < 0 || !rejoin_module_ap(ap, ap_epoch)) {
    g_station.next_rejoin_ms = host_monotonic_ms() + world().radio.rejoin_interval_ms;
    return;
  }
  // The lease stays: a DHCP renewal on the same network keeps the address.
  g_station.state = STA_UP;
  g_station.ap = ap;
  publish_locked();
  queue_link_event(true);
}

// The driver's wake-up: a plain condition variable rather than an RTOS
// semaphore, whose waits spin briefly first (for short hand-overs); the
// driver's ticks are long, and a fleet of idle modules pays for every spin.
std::mutex g_wakeup_lock;
std::condition_variable g_wakeup;
bool g_wakeup_pending = false;

void wait_for_wakeup(uint32_t ms) {
  std::unique_lock<std::mutex> lock(g_wakeup_lock);
  auto pending = [] { return g_wakeup_pending; };
  if (ms == RTOS_WAIT_FOREVER) {
    g_wakeup.wait(lock, pending);
  } else {
    g_wakeup.wait_for(lock, std::chrono::milliseconds(ms), pending);
  }
  g_wakeup_pending = false;
}

// With no interface up there is nothing to watch: the driver sleeps until a
// scan or a bring-up wakes it, so an idle module costs no wake-ups here.
uint32_t driver_wait_ms() {
  std::lock_guard<std::mutex> lock(g_lock);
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
    clear_radio_power_state();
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
    std::lock_guard<std::mutex> lock(g_wakeup_lock);
    g_wakeup_pending = true;
  }
  g_wakeup.notify_one();
}

bool radio_any_interface_up() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_station.state != STA_DOWN || g_soft_ap.up;
}

bool radio_joined_ap(int32_t* ap) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_station.state != STA_UP) return false;
  *ap = g_station.ap;
  return true;
}

int16_t radio_ap_rssi(int32_t index) {
  uint32_t slot = 0;
  if (!module_ap_slot(index, &slot)) return world().aps[index].rssi;
  WorldAp ap;
  MediumApView view{};
  return medium_read_ap(*medium_firmware(), world(), slot, ap, view) ? view.rssi : MEDIUM_DEFAULT_RSSI;
}

bool radio_station_up() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_station.state == STA_UP || g_station.state == STA_LOST;
}

// ---- the seam ---------------------------------------------------------------------------

int32_t wiced_network_up(WifiInterface interface, WifiNetworkConfig config, const WifiIpSettings* settings) {
  radio_start_driver();
  if (interface == WIFI_AP_INTERFACE) {
    if (config != WIFI_USE_DHCP_SERVER) return WIFI_ERROR;
    return soft_ap_up(settings);
  }
  if (interface != WIFI_STA_INTERFACE || config == WIFI_USE_DHCP_SERVER) return WIFI_ERROR;
  return station_up(config, settings);
}

int32_t wifi_network_down(WifiInterface interface) {
  radio_start_driver();
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_epoch;
  if (interface == WIFI_AP_INTERFACE) {
    if (g_soft_ap.up && medium_firmware() != nullptr) medium_withdraw(*medium_firmware(), g_soft_ap.medium_slot);
    g_soft_ap = SoftAp{};
    netif_host_detach(WIFI_AP_INTERFACE);
  } else if (interface == WIFI_STA_INTERFACE) {
    if (g_station.state == STA_JOINING) return WIFI_ERROR;  // the join's thread owns it
    release_module_lease(g_station);
    g_station = Station{};
    netif_host_detach(WIFI_STA_INTERFACE);
    clear_radio_power_state();
  } else {
    return WIFI_ERROR;
  }
  publish_locked();
  return WIFI_SUCCESS;
}

bool wifi_interface_is_up(WifiInterface interface) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (interface == WIFI_AP_INTERFACE) return g_soft_ap.up;
  // A lost link keeps the interface up while the driver rejoins.
  return g_station.state == STA_UP || g_station.state == STA_LOST;
}

int32_t wifi_interface_ssid(WifiInterface interface, char ssid[33]) {
  if (ssid == nullptr) return WIFI_ERROR;
  ssid[0] = '\0';
  std::lock_guard<std::mutex> lock(g_lock);
  if (interface == WIFI_AP_INTERFACE) {
    if (!g_soft_ap.up) return WIFI_NOT_UP;
    memcpy(ssid, g_soft_ap.ssid, g_soft_ap.ssid_len);
    ssid[g_soft_ap.ssid_len] = '\0';
    return WIFI_SUCCESS;
  }
  if (g_station.state != STA_UP && g_station.state != STA_LOST) return WIFI_NOT_UP;
  uint8_t length = g_station.settings.ssid_len > WIFI_SSID_MAX ? WIFI_SSID_MAX : g_station.settings.ssid_len;
  memcpy(ssid, g_station.settings.ssid, length);
  ssid[length] = '\0';
  return WIFI_SUCCESS;
}

namespace {

int32_t interface_value(WifiInterface interface, uint32_t* out, uint32_t Station::*sta_field,
                        uint32_t SoftAp::*ap_field) {
  if (out == nullptr) return WIFI_ERROR;
  std::lock_guard<std::mutex> lock(g_lock);
  if (interface == WIFI_AP_INTERFACE) {
    if (!g_soft_ap.up) return WIFI_NOT_UP;
    *out = g_soft_ap.*ap_field;
    return WIFI_SUCCESS;
  }
  if (g_station.state != STA_UP && g_station.state != STA_LOST) return WIFI_NOT_UP;
  *out = g_station.*sta_field;
  return WIFI_SUCCESS;
}

}  // namespace

int32_t wifi_interface_address(WifiInterface interface, uint32_t* ip_address) {
  return interface_value(interface, ip_address, &Station::address, &SoftAp::address);
}

int32_t wifi_interface_gateway(WifiInterface interface, uint32_t* gateway) {
  return interface_value(interface, gateway, &Station::gateway, &SoftAp::gateway);
}

int32_t wifi_interface_netmask(WifiInterface interface, uint32_t* netmask) {
  return interface_value(interface, netmask, &Station::netmask, &SoftAp::netmask);
}

int32_t wifi_link_callbacks_register(WifiLinkCallback up, WifiLinkCallback down) {
  radio_start_driver();
  std::lock_guard<std::mutex> lock(g_lock);
  g_link_up = up;
  g_link_down = down;
  return WIFI_SUCCESS;
}
