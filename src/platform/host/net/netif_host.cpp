// Host addresses that carry the module's interfaces, their claims, and the
// mapping of module addresses and ports to host ones (rules in netif_host.h).
#include "platform/host/net/netif_host.h"

#include <mutex>

#include "platform/host/host_log.h"
#include "platform/host/net/host_claim.h"
#include "platform/host/radio/world.h"

namespace {

constexpr uint32_t IDENTITY_LAST = 0x7F7FFFFFu;  // 127.127.255.255
// Module ports below this are shifted by the low-port offset when they are carried on loopback.
constexpr uint16_t LOW_PORT_LIMIT = 1024;

// How one interface is carried on the host; each claim_fd and lease_fd is owned here and is -1
// when nothing is held.
struct Carrier {
  bool up = false;
  uint32_t module_address = 0;
  uint32_t host_address = 0;
  uint32_t block = 0;  // /24 number of a mapped block, 0 for an identity address
  int claim_fd = -1;
  // A loopback lease claimed before its interface comes up.
  uint32_t leased = 0;
  int lease_fd = -1;
};

std::mutex s_lock;
// Slot 1 is the AP and slot 0 every other interface, as carrier() picks.
Carrier s_carriers[2];

Carrier& carrier(WifiInterface interface) { return s_carriers[interface == WIFI_AP_INTERFACE ? 1 : 0]; }

int claim_address(uint32_t address) { return host_claim_address(address); }

void release(int& fd) { host_claim_release(fd); }

bool is_loopback(uint32_t address) { return (address >> 24) == 127; }

uint16_t low_port_offset() { return world().low_port_offset; }

const char* interface_name(WifiInterface interface) { return interface == WIFI_AP_INTERFACE ? "AP" : "STA"; }

}  // namespace

bool netif_host_is_identity(uint32_t module_address) {
  return is_loopback(module_address) && module_address <= IDENTITY_LAST && module_address != 0x7F000000u;
}

uint16_t netif_host_port(uint16_t module_port, uint32_t host_address, uint16_t offset) {
  if (module_port == 0 || module_port >= LOW_PORT_LIMIT || !is_loopback(host_address)) return module_port;
  return static_cast<uint16_t>(module_port + offset);
}

uint32_t netif_host_dhcp_lease(WifiInterface interface, uint32_t first, uint32_t last, uint32_t gateway,
                               const uint8_t mac[6]) {
  std::lock_guard<std::mutex> lock(s_lock);
  Carrier& c = carrier(interface);
  // Dropping the previous lease claim first lets the same address be picked again for this
  // interface.
  release(c.lease_fd);
  c.leased = 0;
  // Non-identity candidates are accepted without a claim because a mapped block carries them; an
  // identity candidate must be claimed, and that claim waits in lease_fd for netif_host_attach to
  // adopt.
  return host_lease_pick(first, last, gateway, mac, [&c](uint32_t candidate) {
    if (!netif_host_is_identity(candidate)) return true;  // carried by a mapped block
    int fd = claim_address(candidate);
    if (fd < 0) return false;  // another module holds it
    c.leased = candidate;
    c.lease_fd = fd;
    return true;
  });
}

bool netif_host_attach(WifiInterface interface, uint32_t module_address, std::string* reason) {
  uint8_t mac[6] = {};
  wifi_mac_get(mac);
  std::lock_guard<std::mutex> lock(s_lock);
  Carrier& c = carrier(interface);
  release(c.claim_fd);
  c.up = false;
  c.module_address = module_address;
  c.block = 0;
  // Takes over the lease's claim instead of claiming again, and clears lease_fd so the descriptor
  // has a single owner.
  if (c.leased == module_address && c.lease_fd >= 0) {
    c.claim_fd = c.lease_fd;
    c.lease_fd = -1;
    c.leased = 0;
  } else if (netif_host_is_identity(module_address)) {
    c.claim_fd = claim_address(module_address);
    if (c.claim_fd < 0) {
      host_log("%s address %s is held by another module; it is carried by a mapped block", interface_name(interface),
               world_address_text(module_address).c_str());
    }
  }
  if (c.claim_fd >= 0) {
    c.host_address = module_address;
  } else {
    // Reached for non-identity addresses and for identity addresses another module holds.
    if (!host_claim_block(module_address, mac, &c.block, &c.claim_fd)) {
      *reason = "no free host address";
      return false;
    }
    c.host_address = (c.block << 8) | (module_address & 0xFF);
  }
  c.up = true;
  if (c.host_address == module_address) {
    host_log("%s address %s (a host address)", interface_name(interface), world_address_text(module_address).c_str());
  } else {
    host_log("%s address %s is carried by host address %s", interface_name(interface),
             world_address_text(module_address).c_str(), world_address_text(c.host_address).c_str());
  }
  return true;
}

bool netif_host_attach_in_block(WifiInterface interface, uint32_t module_address, uint32_t block,
                                std::string* reason) {
  std::lock_guard<std::mutex> lock(s_lock);
  Carrier& c = carrier(interface);
  release(c.claim_fd);
  release(c.lease_fd);
  // Resets both claims and the lease together, unlike netif_host_attach, which keeps a pending
  // lease.
  c = Carrier{};
  uint32_t host_address = (block << 8) | (module_address & 0xFF);
  // When the block is the module's own /24 the address is carried as itself and claimed, and
  // c.block stays 0, so peers and views are not rewritten.
  if (host_address == module_address) {
    c.claim_fd = claim_address(module_address);
    if (c.claim_fd < 0) {
      *reason = "address in use";
      return false;
    }
  } else {
    c.block = block;
  }
  c.module_address = module_address;
  c.host_address = host_address;
  c.up = true;
  host_log("%s address %s is carried by host address %s (the access point's block)", interface_name(interface),
           world_address_text(module_address).c_str(), world_address_text(host_address).c_str());
  return true;
}

void netif_host_detach(WifiInterface interface) {
  std::lock_guard<std::mutex> lock(s_lock);
  Carrier& c = carrier(interface);
  release(c.claim_fd);
  release(c.lease_fd);
  c = Carrier{};
}

bool netif_host_interface_address(WifiInterface interface, uint32_t* module_address, uint32_t* host_address) {
  std::lock_guard<std::mutex> lock(s_lock);
  const Carrier& c = carrier(interface);
  if (!c.up) return false;
  if (module_address != nullptr) *module_address = c.module_address;
  if (host_address != nullptr) *host_address = c.host_address;
  return true;
}

bool netif_host_bind_endpoint(WifiInterface interface, uint16_t module_port, HostEndpoint* out) {
  uint32_t host = 0;
  // False while the interface is down; out is then left untouched.
  if (!netif_host_interface_address(interface, nullptr, &host)) return false;
  out->address = host;
  out->port = netif_host_port(module_port, host, low_port_offset());
  return true;
}

HostEndpoint netif_host_peer_endpoint(WifiInterface interface, uint32_t address, uint16_t port) {
  HostEndpoint endpoint{address, port};
  {
    std::lock_guard<std::mutex> lock(s_lock);
    const Carrier& c = carrier(interface);
    if (c.up && c.block != 0 && (address >> 8) == (c.module_address >> 8)) {
      endpoint.address = (c.block << 8) | (address & 0xFF);
    }
  }
  endpoint.port = netif_host_port(port, endpoint.address, low_port_offset());
  return endpoint;
}

uint32_t netif_host_source_address(WifiInterface interface, uint32_t peer_host_address) {
  // Peers off loopback get 0, so the host's routing picks the source.
  if (!is_loopback(peer_host_address)) return 0;
  uint32_t host = 0;
  return netif_host_interface_address(interface, nullptr, &host) ? host : 0;
}

HostEndpoint netif_host_module_view(WifiInterface interface, HostEndpoint host) {
  HostEndpoint view = host;
  uint16_t offset = low_port_offset();
  // Reverses the port shift: with offset 8000, host port 8080 becomes module port 80, and ports
  // outside [8000, 9024) stay as they are.
  if (offset != 0 && is_loopback(host.address) && host.port >= offset && host.port < offset + LOW_PORT_LIMIT) {
    view.port = static_cast<uint16_t>(host.port - offset);
  }
  std::lock_guard<std::mutex> lock(s_lock);
  const Carrier& c = carrier(interface);
  if (c.up && c.block != 0 && (host.address >> 8) == c.block) {
    view.address = (c.module_address & 0xFFFFFF00u) | (host.address & 0xFF);
  }
  return view;
}

int32_t netif_host_service_opened(WifiInterface interface, bool tcp, uint16_t module_port, HostEndpoint host) {
  uint32_t module_address = 0;
  // The result is ignored; for an interface that is down the logged module address stays 0.
  netif_host_interface_address(interface, &module_address, nullptr);
  host_log("%s %s:%u listens at %s:%u", tcp ? "tcp" : "udp", world_address_text(module_address).c_str(),
           module_port, world_address_text(host.address).c_str(), host.port);
  // The returned slot is what netif_host_service_closed later releases.
  return world_service_open(world().module, interface, tcp, module_port, host.address, host.port);
}

void netif_host_service_closed(int32_t slot) { world_service_close(world().module, slot); }
