// Where the module's sockets live on the host: each interface is carried by
// its own loopback address (127.0.0.1 while its address is not on loopback);
// ports are the module's ports.
#include "platform/host/host_log.h"
#include "platform/host/net_host.h"

namespace {

bool is_loopback(uint32_t address) { return (address >> 24) == 127; }

bool host_address(WifiInterface interface, uint32_t* address) {
  if (!wifi_interface_is_up(interface)) return false;
  uint32_t module = 0;
  if (wifi_interface_address(interface, &module) != WIFI_SUCCESS) return false;
  *address = is_loopback(module) ? module : 0x7F000001u;
  return true;
}

}  // namespace

bool net_host_bind_endpoint(WifiInterface interface, uint16_t module_port, NetEndpoint* out) {
  uint32_t address = 0;
  if (!host_address(interface, &address)) return false;
  *out = NetEndpoint{address, module_port};
  return true;
}

NetEndpoint net_host_peer_endpoint(WifiInterface, uint32_t address, uint16_t port) {
  return NetEndpoint{address, port};
}

uint32_t net_host_source_address(WifiInterface interface, uint32_t peer_host_address) {
  uint32_t address = 0;
  if (!is_loopback(peer_host_address) || !host_address(interface, &address)) return 0;
  return address;
}

NetEndpoint net_host_module_view(WifiInterface, NetEndpoint host) { return host; }

int32_t net_host_service_opened(WifiInterface, bool tcp, uint16_t module_port, NetEndpoint host) {
  host_log("%s port %u listens at %u.%u.%u.%u:%u", tcp ? "tcp" : "udp", module_port, host.address >> 24,
           (host.address >> 16) & 0xFF, (host.address >> 8) & 0xFF, host.address & 0xFF, host.port);
  return -1;
}

void net_host_service_closed(int32_t) {}
