// The module's network interfaces as addresses on the host.
//
// Every interface that is up is carried by one host address in 127.0.0.0/8:
// - a module address in 127.0.0.0 to 127.127.255.255 (the default worlds'
//   DHCP ranges) is its own host address, claimed so that no other module on
//   this machine holds it at the same time;
// - any other module address (static settings, the soft AP's own address, a
//   world whose DHCP range is not on loopback, or a loopback address another
//   module holds) is carried in a /24 block of 127.128.0.0 to 127.254.255.0:
//   module a.b.c.d is host 127.P.Q.d, and every peer a.b.c.x of the same /24
//   is host 127.P.Q.x (as user-mode networking of emulators maps its guest
//   network). The block is chosen from the module's MAC and the address and
//   claimed, so two modules never share one.
// Ports below 1024 on loopback are carried at port + the board's low-port
// offset (0 when the simulator may bind them itself).
// Addresses and ports here are in host byte order.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wifi.h"

struct HostEndpoint {
  uint32_t address;
  uint16_t port;
};

// ---- for the socket and web layers ------------------------------------------------
// The module address of an interface and the host address that carries it;
// false while the interface is down.
bool netif_host_interface_address(WifiInterface interface, uint32_t* module_address, uint32_t* host_address);
// Where a socket of the interface binds on the host for a module port (port 0:
// the host picks one).
bool netif_host_bind_endpoint(WifiInterface interface, uint16_t module_port, HostEndpoint* out);
// The host endpoint that carries a peer the module addresses.
HostEndpoint netif_host_peer_endpoint(WifiInterface interface, uint32_t address, uint16_t port);
// The host address an outgoing socket binds before it reaches the peer's host
// address: the interface's host address for loopback peers, 0 (any) for
// peers beyond the host, whom the host's own routing reaches.
uint32_t netif_host_source_address(WifiInterface interface, uint32_t peer_host_address);
// The module's view of a host endpoint (a peer that connected or sent).
HostEndpoint netif_host_module_view(WifiInterface interface, HostEndpoint host);
// A listening service: printed on standard error and listed by the control
// command "services". Returns a slot for the close call, -1 when the table
// is full (the service still works, it is only not listed).
int32_t netif_host_service_opened(WifiInterface interface, bool tcp, uint16_t module_port, HostEndpoint host);
void netif_host_service_closed(int32_t slot);

// ---- for the Wi-Fi driver -----------------------------------------------------------
// Claims the host address for the interface's module address; false with a
// reason when no host address is free.
bool netif_host_attach(WifiInterface interface, uint32_t module_address, std::string* reason);
// A station on another module's soft AP: its address in the AP's /24 is
// carried in the host block that carries the AP (block: a /24 number), so
// the two reach each other as one subnet. The AP's lease table keeps the
// address unique; an identity block's address is claimed as well.
bool netif_host_attach_in_block(WifiInterface interface, uint32_t module_address, uint32_t block,
                                std::string* reason);
void netif_host_detach(WifiInterface interface);
// A DHCP lease from the range, chosen from the module's MAC so that it stays
// the same across joins and two modules differ; loopback leases another
// module holds are passed over. 0 when none is free.
uint32_t netif_host_dhcp_lease(WifiInterface interface, uint32_t first, uint32_t last, uint32_t gateway,
                               const uint8_t mac[6]);

// Carrying rules without claims (for tests).
bool netif_host_is_identity(uint32_t module_address);
uint16_t netif_host_port(uint16_t module_port, uint32_t host_address, uint16_t low_port_offset);
