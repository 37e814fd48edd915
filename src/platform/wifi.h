// Wi-Fi driver and network stack of the SDK: start-up and the radio's
// identity. (Scan, join, sockets and the servers join this header as the
// link and socket layers are built.)
#pragma once

#include <cstdint>

constexpr int32_t WIFI_SUCCESS = 0;
constexpr int32_t WIFI_TIMEOUT = 2;
constexpr int32_t WIFI_NOT_UP = -4;
constexpr int32_t WIFI_ERROR = 1;

// Bring up the worker threads, the network stack and the Wi-Fi driver with
// the stored country. Calls QVPlatform_Init first and prints its start-up
// lines through QVConsole_Trace. A repeat call returns at once.
int32_t wifi_sdk_init();

// The MAC address the chip uses: the one in the Wi-Fi configuration section
// when it holds a valid unicast address, otherwise the chip's own.
int32_t wifi_mac_get(uint8_t mac[6]);
int32_t wifi_mac_set(const uint8_t mac[6]);
