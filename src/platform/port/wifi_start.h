// The Wi-Fi SDK's start-up lines and its MAC address rule, written on the
// seam alone and shared by both ports. Each port supplies the chip's own
// address. Not part of the firmware core: on the module the SDK brings it.
#pragma once

#include <cstdint>

// The SDK's start-up lines, ending with the MAC address in use.
void wifi_port_announce();

// A MAC the module may use: unicast, neither all zeros nor all ones.
bool wifi_port_mac_is_valid(const uint8_t mac[6]);

// The chip's own address, used when the stored one is not a valid unicast
// address (defined by each port).
const uint8_t* wifi_port_chip_mac();
