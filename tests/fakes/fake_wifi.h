// Test control of the fake Wi-Fi SDK: start-up succeeds, MAC settable.
#pragma once

#include <cstdint>

#include "platform/wifi.h"

void fake_wifi_reset();  // MAC 02:00:00:00:00:01, no start-up seen
void fake_wifi_set_mac(const uint8_t mac[6]);
uint32_t fake_wifi_init_calls();
