// The host socket stack's interfaces are host addresses that netif_host.cpp
// claims for them; its sockets bind those addresses.
#include "platform/host/net/netif_host.h"
#include "platform/host/net/stack_netif.h"

void net_stack_attach(int) {}
bool stack_netif_on_frames() { return false; }
bool stack_netif_dhcp(WifiInterface, uint32_t, StackLease*) { return false; }

bool stack_netif_up(WifiInterface interface, const StackLease& lease, uint32_t host_block, std::string* reason) {
  if (host_block != 0) return netif_host_attach_in_block(interface, lease.address, host_block, reason);
  return netif_host_attach(interface, lease.address, reason);
}

void stack_netif_down(WifiInterface interface) { netif_host_detach(interface); }
void stack_netif_announce(WifiInterface) {}
void stack_netif_wait_carried(WifiInterface, uint32_t) {}
void net_stack_flush(uint32_t) {}

int stack_service_listen(WifiInterface, uint16_t, int) { return -1; }
void stack_service_close(int) {}
