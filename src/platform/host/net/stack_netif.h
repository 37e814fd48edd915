// The IP set-up of the module's interfaces that depends on the network stack
// under the socket seam, as the Wi-Fi driver asks for it. The host socket
// stack has nothing to set up (its sockets use the host addresses of
// netif_host.h); the lwIP stack configures its netifs and runs its DHCP
// client on the frames.
#pragma once

#include <cstdint>

#include "platform/wifi.h"

struct StackLease {
  uint32_t address;
  uint32_t netmask;
  uint32_t gateway;
};

// Starts the stack on the frame channel (the firmware's start-up).
void net_stack_attach(int frames_fd);
// Whether the station's address comes from the stack's own DHCP client.
bool stack_netif_runs_dhcp();
// DHCP on the interface within timeout_ms; the DNS servers it hands out go to
// the DNS client. False: no answer.
bool stack_netif_dhcp(WifiInterface interface, uint32_t timeout_ms, StackLease* lease);
// The interface carries address/netmask with its default route via gateway.
void stack_netif_up(WifiInterface interface, const StackLease& lease);
void stack_netif_down(WifiInterface interface);
