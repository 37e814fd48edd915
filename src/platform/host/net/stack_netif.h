// The IP set-up of the module's interfaces that depends on the network stack
// under the socket seam, as the Wi-Fi driver asks for it. The host socket
// stack has nothing to set up (its sockets use the host addresses of
// netif_host.h); the lwIP stack configures its netifs and runs its DHCP
// client on the frames.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wifi.h"

struct StackLease {
  uint32_t address;
  uint32_t netmask;
  uint32_t gateway;
};

// Starts the stack on the frame channel (the firmware's start-up).
void net_stack_attach(int frames_fd);
// Whether the stack runs on frames (lwIP): the station's address comes from
// its own DHCP client, and the link's conditions act on the frames, in the
// board, rather than on the stack's sockets.
bool stack_netif_on_frames();
// DHCP on the interface within timeout_ms; the DNS servers it hands out go to
// the DNS client. False: no answer.
bool stack_netif_dhcp(WifiInterface interface, uint32_t timeout_ms, StackLease* lease);
// The interface carries the lease's address (netmask, default route via
// gateway). host_block: the /24 of host addresses that carries a station on
// another module's soft AP (0: none; the host stack's mapping). False with
// a reason when the interface cannot have that address.
bool stack_netif_up(WifiInterface interface, const StackLease& lease, uint32_t host_block, std::string* reason);
void stack_netif_down(WifiInterface interface);
// Tells the interface's network that the module is there (a gratuitous ARP
// on a stack on frames), once the driver has published the interface.
void stack_netif_announce(WifiInterface interface);
// Waits (at most max_ms) until the interface's host address is in place, so
// that the link-up reports an interface host programs can reach (on frames
// the board maps it once it has heard the module there).
void stack_netif_wait_carried(WifiInterface interface, uint32_t max_ms);
// Before the firmware process ends (a reset, the boot loader): lets what the
// stack still holds for its peers (an HTTP answer, say) leave, for at most
// max_ms. The host stack's sockets outlive the process; lwIP's do not.
void net_stack_flush(uint32_t max_ms);

// A listening socket for one of the SDK's own TCP services (the HTTP server)
// on the module's port, when the stack runs on frames: a local stream socket
// whose connections the stack joins to the module's TCP connections, so the
// service uses them as any socket. -1 on failure (or on the host stack,
// where services bind host sockets themselves).
int stack_service_listen(WifiInterface interface, uint16_t port, int backlog);
void stack_service_close(int fd);
