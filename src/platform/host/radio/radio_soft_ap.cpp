// The soft AP of the virtual Wi-Fi driver and its DHCP server. On a shared
// medium the soft AP is published to the other modules (the driver thread
// beacons it).
#include <cstring>
#include <mutex>
#include <string>

#include "console/console.h"
#include "platform/host/host_log.h"
#include "platform/host/net/netif_host.h"
#include "platform/host/net/stack_netif.h"
#include "platform/host/radio/medium.h"
#include "platform/host/radio/radio_state.h"
#include "platform/wifi.h"

namespace {

// Returns text naming the first failing check, in the order SSID, channel, security, key, IP, or
// nullptr when all pass. WEP is refused for the soft AP.
const char* soft_ap_problem(const WifiSoftApSettings& s, const WifiIpSettings* settings) {
  if (s.ssid_len == 0 || s.ssid_len > WIFI_SSID_MAX) return "no SSID";
  if (s.channel < 1 || s.channel > WIFI_CHANNEL_MAX) return "invalid channel";
  if (s.security == WIFI_SECURITY_WEP || s.security == WIFI_SECURITY_UNKNOWN) return "unsupported security";
  if (s.security != WIFI_SECURITY_OPEN && (s.key_len < WIFI_KEY_MIN || s.key_len > WIFI_KEY_MAX)) return "invalid key";
  // The settings must be present, with a nonzero address and a netmask whose set bits are
  // contiguous.
  if (settings == nullptr || settings->ip_address == 0 || !world_netmask_contiguous(settings->netmask)) {
    return "invalid IP settings";
  }
  return nullptr;
}

// On a medium: the soft AP becomes an access point of the other members.
void publish_soft_ap(const WifiSoftApSettings& s, uint32_t address, uint32_t netmask) {
  MediumSegment* medium = medium_firmware();
  if (medium == nullptr || !medium_usable(*medium)) return;
  MediumApSettings published{};
  published.ssid_len = wifi_ssid_length(s.ssid_len);
  published.ssid = s.ssid;
  wifi_mac_get(published.bssid);
  published.channel = s.channel;
  published.security = s.security;
  // An open AP publishes no key length, even if the section holds a key.
  published.key_len = s.security == WIFI_SECURITY_OPEN ? 0 : s.key_len;
  published.key = s.key;
  published.rssi = world().medium_rssi;
  published.address = address;
  published.netmask = netmask;
  uint32_t host = 0;
  netif_host_interface_address(WIFI_AP_INTERFACE, nullptr, &host);
  // Only the upper 24 bits go out, as the host block that a rejoining station compares with its
  // own.
  published.host_block = host >> 8;
  int32_t slot = medium_publish(*medium, published);
  if (slot < 0) host_log("the medium is full: the soft AP is not heard by other modules");
  std::lock_guard<std::mutex> lock(g_radio_lock);
  // Stored under the lock because the driver thread reads it to beacon.
  g_soft_ap.medium_slot = slot;
}

}  // namespace

int32_t radio_soft_ap_start(const WifiIpSettings* settings) {
  {
    std::lock_guard<std::mutex> lock(g_radio_lock);
    // Starting a soft AP that is already running fails instead of restarting it.
    if (g_soft_ap.up) return WIFI_ERROR;
  }
  // SSID, channel, security and key come from the DCT; the settings argument supplies only
  // addresses.
  const WifiSoftApSettings s = radio_config_section().soft_ap;
  uint8_t ssid_len = wifi_ssid_length(s.ssid_len);
  QVConsole_PrintStatus("Starting access point : %.*s\r\n", ssid_len, reinterpret_cast<const char*>(s.ssid));
  const char* problem = soft_ap_problem(s, settings);
  std::string reason;
  // The soft AP is its network's gateway.
  if (problem == nullptr &&
      !stack_netif_up(WIFI_AP_INTERFACE, StackLease{settings->ip_address, settings->netmask, settings->ip_address}, 0,
                      &reason)) {
    // reason lives until return, so this pointer stays valid for the print below.
    problem = reason.c_str();
  }
  if (problem != nullptr) {
    QVConsole_PrintStatus("Failed to start access point : %s\r\n", problem);
    return WIFI_ERROR;
  }
  WifiLinkCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_radio_lock);
    // The epoch bump makes link events queued before this start discard themselves.
    ++g_radio_epoch;
    g_soft_ap.up = true;
    g_soft_ap.ssid_len = ssid_len;
    memcpy(g_soft_ap.ssid, s.ssid, ssid_len);
    g_soft_ap.channel = s.channel;
    g_soft_ap.address = settings->ip_address;
    g_soft_ap.gateway = settings->gateway;
    g_soft_ap.netmask = settings->netmask;
    radio_publish_locked();
    // The up callback is read under the lock but called last, after the medium publish and the
    // announce.
    callback = g_link_up;
  }
  publish_soft_ap(s, settings->ip_address, settings->netmask);
  stack_netif_announce(WIFI_AP_INTERFACE);
  // Waits at most CARRIED_WAIT_MS for the stack to carry the interface.
  stack_netif_wait_carried(WIFI_AP_INTERFACE, CARRIED_WAIT_MS);
  radio_wake_driver();  // the beacons start
  // The logged pool excludes network and broadcast: address 0xC0A80001 with mask 0xFFFFFF00 gives
  // subnet 0xC0A80000 and broadcast 0xC0A800FF, so 0xC0A80001 to 0xC0A800FE.
  uint32_t subnet = settings->ip_address & settings->netmask;
  uint32_t broadcast = subnet | ~settings->netmask;
  host_log("soft AP \"%.*s\" up; DHCP server hands out %s to %s", ssid_len, reinterpret_cast<const char*>(s.ssid),
           world_address_text(subnet + 1).c_str(), world_address_text(broadcast - 1).c_str());
  if (callback != nullptr) callback();
  return WIFI_SUCCESS;
}
