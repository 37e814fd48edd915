// The virtual Wi-Fi driver's interfaces: their state and what the module
// reports of them in the world block, the link events on the networking
// worker, and the seam's bring-up, take-down and queries. The station join
// with DHCP or static addresses is in radio_station.cpp, the soft AP with its
// DHCP server in radio_soft_ap.cpp, the driver thread that watches the link
// and rejoins in radio_link_watch.cpp.
#include <cstring>
#include <mutex>

#include "platform/dct.h"
#include "platform/host/host_log.h"
#include "platform/host/net/netif_host.h"
#include "platform/host/net/stack_netif.h"
#include "platform/host/radio/medium.h"
#include "platform/host/radio/radio_state.h"
#include "platform/rtos.h"
#include "platform/wifi.h"

// g_radio_lock guards g_station, g_soft_ap, g_radio_epoch and both link callbacks;
// radio_publish_locked and radio_queue_link_event expect their caller to already hold it.
std::mutex g_radio_lock;
Station g_station;
SoftAp g_soft_ap;
// Incremented on each soft AP start and each take-down. Queued link events and background rejoins
// carry the value they saw and discard themselves once it has moved on.
uint32_t g_radio_epoch = 0;
WifiLinkCallback g_link_up = nullptr;
WifiLinkCallback g_link_down = nullptr;

// Copies both interfaces into the world block's module record. The caller holds g_radio_lock, so
// readers see station and soft AP from one consistent moment.
void radio_publish_locked() {
  WorldModule& module = world().module;
  module.sta_state = g_station.state;
  module.sta_ap = g_station.ap;
  module.sta_address = g_station.address;
  // On frames the board carries the interfaces and publishes their host
  // addresses itself.
  const bool host_addresses = !stack_netif_on_frames();
  uint32_t host = 0;
  // The host address is queried in every case but stored only off frames, so on frames the board's
  // own published value is left untouched.
  netif_host_interface_address(WIFI_STA_INTERFACE, nullptr, &host);
  if (host_addresses) module.sta_host_address = host;
  module.sta_gateway = g_station.gateway;
  module.ap_up = g_soft_ap.up;
  // All 32 SSID bytes are copied whatever the length; ap_ssid_len tells readers how many count.
  for (uint32_t i = 0; i < 32; ++i) module.ap_ssid[i] = g_soft_ap.ssid[i];
  module.ap_ssid_len = g_soft_ap.ssid_len;
  module.ap_channel = g_soft_ap.channel;
  module.ap_address = g_soft_ap.address;
  host = 0;
  netif_host_interface_address(WIFI_AP_INTERFACE, nullptr, &host);
  if (host_addresses) module.ap_host_address = host;
}

const WifiConfigSection& radio_config_section() {
  // The DCT's Wi-Fi section is viewed in place through the cast, so the reference follows whatever
  // the section holds when it is read.
  return *reinterpret_cast<const WifiConfigSection*>(dct_section_address(DCT_WIFI_CONFIG_SECTION));
}

// The module AP of the medium at a station's index, when it is one.
bool radio_module_ap_slot(int32_t index, uint32_t* slot) {
  // Without a shared medium no index can be a module AP, so every index refers to a world AP.
  return medium_firmware() != nullptr && medium_index_slot(world(), index, slot);
}

// True when the addresses agree above their low 8 bits, e.g. 0x0A000105 and 0x0A0001FE both give
// 0x0A0001.
bool radio_same_24(uint32_t a, uint32_t b) { return (a >> 8) == (b >> 8); }

// Power save and suspend belong to a joined station, so they are reset when the station goes down
// or loses its link.
void radio_clear_power_state() {
  WorldModule& module = world().module;
  module.powersave = 0;
  module.powersave_delay_ms = 0;
  module.suspended = false;
}

// ---- link events on the networking worker ---------------------------------------------

namespace {

// Runs on the networking worker. The argument packs the epoch above bit 0 and up/down in bit 0,
// e.g. epoch 5 with link up arrives as 11. A bring-up or take-down after queueing changes the
// epoch and the event is dropped. The callback is read under the lock but called after releasing
// it, so it may call back into the driver.
int32_t deliver_link_event(void* arg) {
  auto packed = reinterpret_cast<uintptr_t>(arg);
  auto epoch = static_cast<uint32_t>(packed >> 1);
  bool up = (packed & 1) != 0;
  WifiLinkCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_radio_lock);
    if (epoch != g_radio_epoch) return 0;
    callback = up ? g_link_up : g_link_down;
  }
  if (callback != nullptr) callback();
  return 0;
}

}  // namespace

void radio_queue_link_event(bool up) {
  uintptr_t packed = (static_cast<uintptr_t>(g_radio_epoch) << 1) | (up ? 1 : 0);
  // A refused send is only logged, never retried, so that callback is missed.
  if (rtos_worker_send(RTOS_NETWORKING_WORKER, deliver_link_event, reinterpret_cast<void*>(packed), 0) !=
      RTOS_SUCCESS) {
    host_log("Wi-Fi driver: the networking worker's queue is full; link %s event lost", up ? "up" : "down");
  }
}

bool radio_any_interface_up() {
  std::lock_guard<std::mutex> lock(g_radio_lock);
  // STA_JOINING also counts here, unlike in radio_station_up.
  return g_station.state != STA_DOWN || g_soft_ap.up;
}

bool radio_joined_ap(int32_t* ap) {
  std::lock_guard<std::mutex> lock(g_radio_lock);
  if (g_station.state != STA_UP) return false;
  *ap = g_station.ap;
  return true;
}

int16_t radio_ap_rssi(int32_t index) {
  uint32_t slot = 0;
  // World APs are read from the world block; a module AP's RSSI comes from the medium, or
  // MEDIUM_DEFAULT_RSSI when its slot cannot be read.
  if (!radio_module_ap_slot(index, &slot)) return world().aps[index].rssi;
  WorldAp ap;
  MediumApView view{};
  return medium_read_ap(*medium_firmware(), world(), slot, ap, view) ? view.rssi : MEDIUM_DEFAULT_RSSI;
}

bool radio_station_up() {
  std::lock_guard<std::mutex> lock(g_radio_lock);
  // STA_LOST counts so that power save and suspend calls still succeed while the driver rejoins in
  // the background.
  return g_station.state == STA_UP || g_station.state == STA_LOST;
}

// ---- the seam ---------------------------------------------------------------------------

int32_t wiced_network_up(WifiInterface interface, WifiNetworkConfig config, const WifiIpSettings* settings) {
  // Each seam entry starts the driver first; its setup runs only once.
  radio_start_driver();
  if (interface == WIFI_AP_INTERFACE) {
    // The AP interface runs only with its own DHCP server, and the station interface takes any
    // config except that one.
    if (config != WIFI_USE_DHCP_SERVER) return WIFI_ERROR;
    return radio_soft_ap_start(settings);
  }
  if (interface != WIFI_STA_INTERFACE || config == WIFI_USE_DHCP_SERVER) return WIFI_ERROR;
  return radio_station_join(config, settings);
}

int32_t wifi_network_down(WifiInterface interface) {
  radio_start_driver();
  std::lock_guard<std::mutex> lock(g_radio_lock);
  // Bumping the epoch first makes already queued link events and any rejoin in flight discard
  // themselves.
  ++g_radio_epoch;
  if (interface == WIFI_AP_INTERFACE) {
    // The medium slot is withdrawn so other modules stop hearing the soft AP before its state is
    // reset.
    if (g_soft_ap.up && medium_firmware() != nullptr) medium_withdraw(*medium_firmware(), g_soft_ap.medium_slot);
    g_soft_ap = SoftAp{};
    stack_netif_down(WIFI_AP_INTERFACE);
  } else if (interface == WIFI_STA_INTERFACE) {
    // While a join runs, its thread owns the station, so the take-down fails with WIFI_ERROR.
    if (g_station.state == STA_JOINING) return WIFI_ERROR;  // the join's thread owns it
    // The lease is released before the station is cleared, because clearing forgets which AP holds
    // it.
    radio_release_module_lease(g_station);
    g_station = Station{};
    stack_netif_down(WIFI_STA_INTERFACE);
    radio_clear_power_state();
  } else {
    return WIFI_ERROR;
  }
  radio_publish_locked();
  return WIFI_SUCCESS;
}

bool wifi_interface_is_up(WifiInterface interface) {
  std::lock_guard<std::mutex> lock(g_radio_lock);
  if (interface == WIFI_AP_INTERFACE) return g_soft_ap.up;
  // A lost link keeps the interface up while the driver rejoins.
  return g_station.state == STA_UP || g_station.state == STA_LOST;
}

// The buffer holds 32 SSID bytes plus a NUL. It is emptied before the lock, so every failure after
// the null check leaves an empty string.
int32_t wifi_interface_ssid(WifiInterface interface, char ssid[33]) {
  if (ssid == nullptr) return WIFI_ERROR;
  ssid[0] = '\0';
  std::lock_guard<std::mutex> lock(g_radio_lock);
  if (interface == WIFI_AP_INTERFACE) {
    if (!g_soft_ap.up) return WIFI_NOT_UP;
    memcpy(ssid, g_soft_ap.ssid, g_soft_ap.ssid_len);
    ssid[g_soft_ap.ssid_len] = '\0';
    return WIFI_SUCCESS;
  }
  if (g_station.state != STA_UP && g_station.state != STA_LOST) return WIFI_NOT_UP;
  // The station's SSID comes from its stored join settings, not from the AP it joined.
  uint8_t length = wifi_ssid_length(g_station.settings.ssid_len);
  memcpy(ssid, g_station.settings.ssid, length);
  ssid[length] = '\0';
  return WIFI_SUCCESS;
}

namespace {

// Shared body of the three address getters: member pointers pick the field of Station or SoftAp,
// so each getter applies the same up checks (soft AP up, or station UP or LOST).
int32_t interface_value(WifiInterface interface, uint32_t* out, uint32_t Station::*sta_field,
                        uint32_t SoftAp::*ap_field) {
  if (out == nullptr) return WIFI_ERROR;
  std::lock_guard<std::mutex> lock(g_radio_lock);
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

// Link-down and rejoin events arrive on the networking worker, while radio_soft_ap_start calls the
// up callback on its caller's thread.
int32_t wifi_link_callbacks_register(WifiLinkCallback up, WifiLinkCallback down) {
  radio_start_driver();
  std::lock_guard<std::mutex> lock(g_radio_lock);
  g_link_up = up;
  g_link_down = down;
  return WIFI_SUCCESS;
}
