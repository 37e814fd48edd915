// The station interface of the virtual Wi-Fi driver: a join of the stored
// access point (3 rounds) with DHCP or static addresses. On a shared medium
// a station may join another module's soft AP, taking its lease from that
// AP's lease table.
#include <mutex>
#include <string>

#include "console/console.h"
#include "platform/host/net/netif_host.h"
#include "platform/host/net/stack_netif.h"
#include "platform/host/radio/medium.h"
#include "platform/host/radio/radio_state.h"
#include "platform/rtos.h"
#include "platform/wifi.h"

namespace {

constexpr uint32_t JOIN_ROUNDS = 3;
// How long a DHCP client on the frames waits for the access point's answer
// beyond the world's DHCP time (the exchange, with one retransmission).
constexpr uint32_t DHCP_ANSWER_MS = 5000;

void apply_dhcp_dns(const WorldNetwork& network) {
  wifi_dns_clear_servers();
  for (uint32_t i = 0; i < network.dns_count; ++i) wifi_dns_add_server(network.dns[i]);
}

}  // namespace

// Gives back a lease the station holds in a module AP's lease table.
void radio_release_module_lease(const Station& station) {
  uint32_t slot = 0;
  if (station.address == 0 || station.medium_epoch == 0 || !radio_module_ap_slot(station.ap, &slot)) return;
  uint8_t mac[6] = {};
  wifi_mac_get(mac);
  medium_release(*medium_firmware(), slot, mac, station.address);
}

// The lease of a station on a module AP (wanted: the address it must have, 0
// for any); 0 when the AP's server gives none.
uint32_t radio_module_lease(uint32_t slot, uint32_t epoch, uint32_t wanted) {
  uint8_t mac[6] = {};
  wifi_mac_get(mac);
  return medium_lease(*medium_firmware(), slot, epoch, mac, wanted);
}

namespace {

// DHCP or the static settings; false with the reason printed. On a module AP
// (epoch of the joined one) the lease comes from that AP's lease table.
bool station_addresses(int32_t ap_index, uint32_t epoch, WifiNetworkConfig config, const WifiIpSettings* settings,
                       Station& station) {
  WorldAp module_ap;
  MediumApView view{};
  uint32_t slot = 0;
  bool on_module = radio_module_ap_slot(ap_index, &slot);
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
    if (on_module && radio_same_24(station.address, module_ap.network.gateway) &&
        radio_module_lease(slot, epoch, station.address) == 0) {
      QVConsole_PrintStatus("IP set-up failed : address in use\r\n");
      return false;
    }
  } else if (stack_netif_on_frames()) {
    // The stack's own DHCP client asks the access point on the frames.
    QVConsole_PrintStatus("Obtaining IP address via DHCP\r\n");
    StackLease lease{};
    if (!stack_netif_dhcp(WIFI_STA_INTERFACE, world().radio.dhcp_ms + DHCP_ANSWER_MS, &lease)) {
      QVConsole_PrintStatus("DHCP failed : no answer\r\n");
      return false;
    }
    station.address = lease.address;
    station.gateway = lease.gateway;
    station.netmask = lease.netmask;
  } else {
    QVConsole_PrintStatus("Obtaining IP address via DHCP\r\n");
    rtos_delay_ms(world().radio.dhcp_ms);
    const WorldNetwork& network = on_module ? module_ap.network : world().aps[ap_index].network;
    uint8_t mac[6] = {};
    wifi_mac_get(mac);
    uint32_t lease = on_module ? radio_module_lease(slot, epoch, 0)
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
  bool in_block = on_module && radio_same_24(station.address, module_ap.network.gateway);
  station.host_block = in_block ? view.host_block : 0;
  if (!stack_netif_up(WIFI_STA_INTERFACE, StackLease{station.address, station.netmask, station.gateway},
                      station.host_block, &reason)) {
    QVConsole_PrintStatus("IP set-up failed : %s\r\n", reason.c_str());
    radio_release_module_lease(station);
    stack_netif_down(WIFI_STA_INTERFACE);
    return false;
  }
  return true;
}

}  // namespace

// One association attempt after the time it takes; -1 when it failed.
int32_t radio_associate(const WifiStoredAp& settings, JoinFailure* failure, uint32_t* epoch) {
  rtos_delay_ms(world().radio.join_ms);
  return radio_find_ap(world(), medium_firmware(), settings, failure, epoch);
}

int32_t radio_station_join(WifiNetworkConfig config, const WifiIpSettings* settings) {
  Station station;
  {
    std::lock_guard<std::mutex> lock(g_radio_lock);
    if (g_station.state != STA_DOWN) return WIFI_ERROR;
    g_station.state = STA_JOINING;
    ++g_radio_epoch;
    radio_publish_locked();
  }
  station.settings = radio_config_section().stored_ap[0];
  station.config = config;
  const WifiStoredAp& s = station.settings;
  uint8_t ssid_len = wifi_ssid_length(s.ssid_len);
  int32_t ap = -1;
  uint32_t epoch = 0;
  for (uint32_t round = 1; round <= JOIN_ROUNDS && ap < 0; ++round) {
    QVConsole_PrintStatus("Joining : %.*s\r\n", ssid_len, reinterpret_cast<const char*>(s.ssid));
    JoinFailure failure = JoinFailure::NONE;
    ap = radio_associate(s, &failure, &epoch);
    if (ap < 0) {
      QVConsole_PrintStatus("Failed to join : %.*s (%s)\r\n", ssid_len, reinterpret_cast<const char*>(s.ssid),
                            radio_join_failure_text(failure));
    }
  }
  if (ap >= 0) {
    QVConsole_PrintStatus("Successfully joined : %.*s\r\n", ssid_len, reinterpret_cast<const char*>(s.ssid));
    // Associated: from here the access point carries the station's frames
    // (its DHCP exchange first), so the board must know which one it is.
    std::lock_guard<std::mutex> lock(g_radio_lock);
    g_station.ap = ap;
    radio_publish_locked();
  }
  bool ready = ap >= 0 && station_addresses(ap, epoch, config, settings, station);
  WifiLinkCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_radio_lock);
    if (!ready) {
      stack_netif_down(WIFI_STA_INTERFACE);
      g_station = Station{};
      radio_publish_locked();
      return WIFI_ERROR;
    }
    station.state = STA_UP;
    station.ap = ap;
    g_station = station;
    radio_publish_locked();
    callback = g_link_up;
  }
  stack_netif_announce(WIFI_STA_INTERFACE);
  stack_netif_wait_carried(WIFI_STA_INTERFACE, CARRIED_WAIT_MS);
  radio_wake_driver();  // the link watch starts
  if (callback != nullptr) callback();
  return WIFI_SUCCESS;
}
