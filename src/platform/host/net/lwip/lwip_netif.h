// The module's two interfaces as lwIP netifs (station "st", soft AP "ap"),
// with the module's MAC, carrying Ethernet II frames over the frame channel.
#pragma once

#include <cstdint>

#include "platform/wifi.h"

struct netif;

struct WorldFrameCounters;

// Stack lock held. counters: one per interface (station, soft AP), zeroed here.
void lwip_netif_init_all(WorldFrameCounters* counters);
// wake: makes the stack thread look again (a packet for the module itself).
void lwip_netif_attach_channel(int frames_fd, void (*wake)());
// Delivers the packets the module sent to its own addresses (stack thread).
void lwip_netif_deliver_own();
netif* lwip_netif_of(WifiInterface interface);
// The interface a netif is, for the frame counters.
WifiInterface lwip_netif_interface(const netif* n);
