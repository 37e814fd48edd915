// The access point's DHCP server: leases from the network's range by the
// lease rule of the world (a hash of the client's MAC picks the first
// candidate, so a module gets the same address at every join; addresses
// another module holds are passed over), the network's netmask, gateway and
// DNS servers. It answers DISCOVER with OFFER, REQUEST with ACK (or NAK for
// an address it did not offer) and forgets a lease on RELEASE or DECLINE.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/host/radio/world.h"

constexpr uint16_t DHCP_SERVER_PORT = 67;
constexpr uint16_t DHCP_CLIENT_PORT = 68;
constexpr uint32_t DHCP_LEASE_SECONDS = 86400;

enum DhcpMessageType : uint8_t {
  DHCP_DISCOVER = 1,
  DHCP_OFFER = 2,
  DHCP_REQUEST = 3,
  DHCP_DECLINE = 4,
  DHCP_ACK = 5,
  DHCP_NAK = 6,
  DHCP_RELEASE = 7,
  DHCP_INFORM = 8,
};

// What the server needs of the network; server is its own address (the
// gateway's).
struct DhcpPool {
  WorldNetwork network;
  uint32_t server = 0;
};

// A client message, read far enough to answer it.
struct DhcpRequest {
  uint8_t type = 0;
  uint32_t xid = 0;
  uint16_t flags = 0;
  uint32_t ciaddr = 0;
  uint8_t chaddr[6] = {};
  uint32_t requested = 0;  // option 50
  uint32_t server_id = 0;  // option 54
};
bool dhcp_parse(const uint8_t* data, size_t length, DhcpRequest* request);

struct DhcpLease {
  uint8_t mac[6] = {};
  uint32_t address = 0;
  bool bound = false;  // acknowledged, not only offered
};

class DhcpServer {
 public:
  static constexpr size_t LEASES_MAX = 16;
  // Whether a candidate may be leased now; it claims the address for the
  // lease when it says yes.
  using Take = std::function<bool(uint32_t address)>;
  // Told when a lease ends (released, declined, replaced).
  using Drop = std::function<void(uint32_t address)>;

  // A new network: leases of the old one are forgotten.
  void configure(const DhcpPool& pool);
  const DhcpPool& pool() const { return pool_; }
  // The reply to one client message (the UDP payload); false when there is none.
  bool answer(const uint8_t* data, size_t length, const Take& take, const Drop& drop, std::vector<uint8_t>* reply,
              uint8_t* reply_type);
  // The lease of a client; 0 when it has none.
  uint32_t lease_of(const uint8_t mac[6]) const;
  void clear(const Drop& drop);

 private:
  DhcpLease* find(const uint8_t mac[6]);
  uint32_t offer_for(const uint8_t mac[6], uint32_t requested, const Take& take, const Drop& drop);
  bool in_range(uint32_t address) const;
  bool held_by_other(uint32_t address, const uint8_t mac[6]) const;
  void forget(DhcpLease* lease, const Drop& drop);
  std::vector<uint8_t> build(const DhcpRequest& request, uint8_t type, uint32_t yiaddr) const;

  DhcpPool pool_;
  DhcpLease leases_[LEASES_MAX];
};
