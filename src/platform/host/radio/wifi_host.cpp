// The Wi-Fi SDK's start-up and the chip's own MAC address (the address
// rule is the ports' shared one, wifi_start.cpp).
#include <atomic>

#include "app/app.h"
#include "platform/host/board/board_registers.h"
#include "platform/host/radio/radio_host.h"
#include "platform/port/rtos_workers.h"
#include "platform/port/wifi_start.h"
#include "platform/wifi.h"

namespace {

std::atomic<bool> s_sdk_started{false};

}  // namespace

int32_t wifi_sdk_init() {
  if (s_sdk_started.exchange(true)) return WIFI_SUCCESS;
  QVPlatform_Init();  // does not return after a watchdog reset
  wifi_port_announce();
  rtos_port_start_workers();
  radio_start_driver();
  return WIFI_SUCCESS;
}

const uint8_t* wifi_port_chip_mac() { return board_registers().chip_mac; }
