// The host socket stack needs no set-up of its own: its sockets bind the
// host addresses that netif_host.cpp claims for the interfaces.
#include "platform/host/net/stack_netif.h"

void net_stack_attach(int) {}
bool stack_netif_on_frames() { return false; }
bool stack_netif_dhcp(WifiInterface, uint32_t, StackLease*) { return false; }
void stack_netif_up(WifiInterface, const StackLease&) {}
void stack_netif_down(WifiInterface) {}
int stack_service_listen(WifiInterface, uint16_t, int) { return -1; }
void stack_service_close(int) {}
