// Fake Wi-Fi SDK for unit tests (see fake_wifi.h).
#include "fakes/fake_wifi.h"

#include <cstring>

namespace {
const uint8_t kDefaultMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
uint8_t g_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
uint32_t g_init_calls = 0;
}  // namespace

void fake_wifi_reset() {
  std::memcpy(g_mac, kDefaultMac, 6);
  g_init_calls = 0;
}

void fake_wifi_set_mac(const uint8_t mac[6]) { std::memcpy(g_mac, mac, 6); }
uint32_t fake_wifi_init_calls() { return g_init_calls; }

int32_t wifi_sdk_init() {
  g_init_calls++;
  return WIFI_SUCCESS;
}

int32_t wifi_mac_get(uint8_t mac[6]) {
  std::memcpy(mac, g_mac, 6);
  return WIFI_SUCCESS;
}

int32_t wifi_mac_set(const uint8_t mac[6]) {
  std::memcpy(g_mac, mac, 6);
  return WIFI_SUCCESS;
}
