// The interfaces of the virtual Wi-Fi driver, shared by its files (host
// side only): the station (radio_station.cpp), the soft AP
// (radio_soft_ap.cpp), the driver thread's link watch (radio_link_watch.cpp)
// and the seam's bring-up, take-down and queries (radio_host.cpp). One lock,
// g_radio_lock, guards the state below.
#pragma once

#include <cstdint>

// How long a bring-up waits for the interface's host address before it
// reports the link up.
constexpr uint32_t CARRIED_WAIT_MS = 1000;

#include <cstdint>
#include <mutex>

#include "platform/host/radio/radio_host.h"
#include "platform/host/radio/world.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"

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

extern std::mutex g_radio_lock;  // guards g_station, g_soft_ap, g_radio_epoch and the callbacks
extern Station g_station;
extern SoftAp g_soft_ap;
// Bumped by every bring-up and take-down: link events queued before it are
// stale and dropped.
extern uint32_t g_radio_epoch;
extern WifiLinkCallback g_link_up;
extern WifiLinkCallback g_link_down;

// What the module reports about its interfaces in the world block (lock held).
void radio_publish_locked();
const WifiConfigSection& radio_config_section();
// A link event for the callbacks, on the networking worker (lock held).
void radio_queue_link_event(bool up);
// The module AP of the medium at a station's index, when it is one.
bool radio_module_ap_slot(int32_t index, uint32_t* slot);
bool radio_same_24(uint32_t a, uint32_t b);
// Power saving and suspension end with the station's link.
void radio_clear_power_state();

// The station (radio_station.cpp): a join of the stored access point with its
// addresses, one association attempt, and the leases on a module AP.
int32_t radio_station_join(WifiNetworkConfig config, const WifiIpSettings* settings);
int32_t radio_associate(const WifiStoredAp& settings, JoinFailure* failure, uint32_t* epoch);
void radio_release_module_lease(const Station& station);
uint32_t radio_module_lease(uint32_t slot, uint32_t epoch, uint32_t wanted);

// The soft AP with its DHCP server (radio_soft_ap.cpp).
int32_t radio_soft_ap_start(const WifiIpSettings* settings);
