/*
 * Parses DHCP client messages and answers them from a fixed table of LEASES_MAX lease slots, keyed
 * by client hardware address, where a slot with address 0 is empty. answer dispatches on the
 * message type: DISCOVER and REQUEST both go through offer_for, which returns the client's slot or
 * fills a free or unbound one, asking Take before an address is used. forget ends a lease and
 * reports its address through Drop. build writes the reply with the options of the pool set by
 * configure.
 */
#include "platform/host/ap/dhcp_server.h"

#include <cstring>

#include "platform/host/ap/frame.h"
#include "platform/host/net/host_claim.h"

namespace {

constexpr size_t BOOTP_BYTES = 236;
constexpr uint32_t DHCP_MAGIC = 0x63825363;
constexpr uint8_t BOOTREQUEST = 1;
constexpr uint8_t BOOTREPLY = 2;
constexpr uint8_t OPTION_PAD = 0;
constexpr uint8_t OPTION_NETMASK = 1;
constexpr uint8_t OPTION_ROUTER = 3;
constexpr uint8_t OPTION_DNS = 6;
constexpr uint8_t OPTION_REQUESTED = 50;
constexpr uint8_t OPTION_LEASE_TIME = 51;
constexpr uint8_t OPTION_TYPE = 53;
constexpr uint8_t OPTION_SERVER_ID = 54;
constexpr uint8_t OPTION_END = 255;

bool mac_is_zero(const uint8_t mac[6]) {
  static const uint8_t zero[6] = {};
  return memcmp(mac, zero, 6) == 0;
}

void put_option(std::vector<uint8_t>& out, uint8_t code, const uint32_t* values, size_t count) {
  out.push_back(code);
  out.push_back(static_cast<uint8_t>(4 * count));
  for (size_t i = 0; i < count; ++i) {
    uint8_t bytes[4];
    frame_put32(bytes, values[i]);
    out.insert(out.end(), bytes, bytes + 4);
  }
}

}  // namespace

bool dhcp_parse(const uint8_t* data, size_t length, DhcpRequest* r) {
  // Needs op BOOTREQUEST, Ethernet hardware type 1 with length 6, and room for the 236-byte fixed
  // part plus the 4-byte magic cookie.
  if (length < BOOTP_BYTES + 4 || data[0] != BOOTREQUEST || data[1] != 1 || data[2] != 6) return false;
  if (frame_get32(data + BOOTP_BYTES) != DHCP_MAGIC) return false;
  *r = DhcpRequest{};
  r->xid = frame_get32(data + 4);
  r->flags = frame_get16(data + 10);
  r->ciaddr = frame_get32(data + 12);
  memcpy(r->chaddr, data + 28, 6);
  size_t at = BOOTP_BYTES + 4;
  while (at < length) {
    uint8_t code = data[at];
    if (code == OPTION_END) break;
    if (code == OPTION_PAD) {
      ++at;
      continue;
    }
    // An option whose length byte runs past the end rejects the whole message.
    if (at + 2 > length || at + 2 + data[at + 1] > length) return false;
    uint8_t size = data[at + 1];
    const uint8_t* value = data + at + 2;
    if (code == OPTION_TYPE && size == 1) r->type = value[0];
    if (code == OPTION_REQUESTED && size == 4) r->requested = frame_get32(value);
    if (code == OPTION_SERVER_ID && size == 4) r->server_id = frame_get32(value);
    // Unknown options and known ones of the wrong size are skipped by their length byte.
    at += 2 + size;
  }
  // A message without option 53 fails here, as its type stays 0; INFORM passes the check.
  return r->type >= DHCP_DISCOVER && r->type <= DHCP_INFORM && !mac_is_zero(r->chaddr);
}

void DhcpServer::configure(const DhcpPool& pool) {
  pool_ = pool;
  // Old leases are wiped without calling Drop.
  for (DhcpLease& lease : leases_) lease = DhcpLease{};
}

void DhcpServer::clear(const Drop& drop) {
  for (DhcpLease& lease : leases_) forget(&lease, drop);
}

DhcpLease* DhcpServer::find(const uint8_t mac[6]) {
  for (DhcpLease& lease : leases_) {
    if (lease.address != 0 && memcmp(lease.mac, mac, 6) == 0) return &lease;
  }
  return nullptr;
}

uint32_t DhcpServer::lease_of(const uint8_t mac[6]) const {
  for (const DhcpLease& lease : leases_) {
    if (lease.address != 0 && memcmp(lease.mac, mac, 6) == 0) return lease.address;
  }
  return 0;
}

bool DhcpServer::in_range(uint32_t address) const {
  const WorldNetwork& n = pool_.network;
  uint8_t low = address & 0xFF;
  // The last byte is checked on its own whatever the netmask: an address ending in .0 or .255 is
  // never leased.
  return address >= n.dhcp_first && address <= n.dhcp_last && address != n.gateway && low != 0 && low != 255;
}

bool DhcpServer::held_by_other(uint32_t address, const uint8_t mac[6]) const {
  for (const DhcpLease& lease : leases_) {
    if (lease.address == address && memcmp(lease.mac, mac, 6) != 0) return true;
  }
  return false;
}

void DhcpServer::forget(DhcpLease* lease, const Drop& drop) {
  if (lease->address != 0 && drop) drop(lease->address);
  *lease = DhcpLease{};
}

// The client's lease, else a new one: the address it asks for when that
// one is free, else the lease rule's choice.
uint32_t DhcpServer::offer_for(const uint8_t mac[6], uint32_t requested, const Take& take, const Drop& drop) {
  DhcpLease* lease = find(mac);
  // An existing lease is returned as it is, whatever address is requested and without asking Take
  // again.
  if (lease != nullptr) return lease->address;
  DhcpLease* slot = nullptr;
  for (DhcpLease& candidate : leases_) {
    if (candidate.address == 0) {
      slot = &candidate;
      break;
    }
  }
  // The scan goes in table order; when every slot is bound, nothing is offered.
  if (slot == nullptr) {
    // Full: the oldest offer that was never taken up makes room.
    for (DhcpLease& candidate : leases_) {
      if (!candidate.bound) {
        // Drop hears of the evicted address before the slot is reused.
        forget(&candidate, drop);
        slot = &candidate;
        break;
      }
    }
    if (slot == nullptr) return 0;
  }
  // Addresses leased to another client here are passed over before Take is asked, so Take only
  // claims addresses this table does not hold.
  auto usable = [&](uint32_t address) { return !held_by_other(address, mac) && take(address); };
  uint32_t address = 0;
  // A requested address counts only when it lies in the range and is usable; otherwise
  // host_lease_pick chooses from the range.
  if (requested != 0 && in_range(requested) && usable(requested)) {
    address = requested;
  } else {
    const WorldNetwork& n = pool_.network;
    address = host_lease_pick(n.dhcp_first, n.dhcp_last, n.gateway, mac, usable);
  }
  // When no address was found, an evicted slot stays empty.
  if (address == 0) return 0;
  memcpy(slot->mac, mac, 6);
  slot->address = address;
  // A new lease is only an offer until a REQUEST binds it.
  slot->bound = false;
  return address;
}

std::vector<uint8_t> DhcpServer::build(const DhcpRequest& request, uint8_t type, uint32_t yiaddr) const {
  std::vector<uint8_t> out(BOOTP_BYTES, 0);
  out[0] = BOOTREPLY;
  out[1] = 1;
  out[2] = 6;
  frame_put32(&out[4], request.xid);
  frame_put16(&out[10], request.flags);
  // yiaddr at offset 16; siaddr at 20 is the server's address except in a NAK.
  frame_put32(&out[16], yiaddr);
  frame_put32(&out[20], type == DHCP_NAK ? 0 : pool_.server);
  memcpy(&out[28], request.chaddr, 6);
  uint8_t magic[4];
  frame_put32(magic, DHCP_MAGIC);
  out.insert(out.end(), magic, magic + 4);
  out.push_back(OPTION_TYPE);
  out.push_back(1);
  out.push_back(type);
  put_option(out, OPTION_SERVER_ID, &pool_.server, 1);
  if (type != DHCP_NAK) {
    const WorldNetwork& n = pool_.network;
    uint32_t lease_time = DHCP_LEASE_SECONDS;
    put_option(out, OPTION_LEASE_TIME, &lease_time, 1);
    put_option(out, OPTION_NETMASK, &n.netmask, 1);
    // Without a gateway the router option is left out.
    if (n.gateway != 0) put_option(out, OPTION_ROUTER, &n.gateway, 1);
    if (n.dns_count > 0) put_option(out, OPTION_DNS, n.dns, n.dns_count);
  }
  out.push_back(OPTION_END);
  // Padded to the 300 bytes of a BOOTP message, as many clients expect.
  if (out.size() < 300) out.resize(300, 0);
  return out;
}

bool DhcpServer::answer(const uint8_t* data, size_t length, const Take& take, const Drop& drop,
                        std::vector<uint8_t>* reply, uint8_t* reply_type) {
  DhcpRequest request;
  if (!dhcp_parse(data, length, &request)) return false;
  const uint8_t* mac = request.chaddr;
  uint8_t type = 0;
  uint32_t address = 0;
  switch (request.type) {
    case DHCP_DISCOVER:
      address = offer_for(mac, request.requested, take, drop);
      if (address == 0) return false;  // no free address: the client hears nothing
      type = DHCP_OFFER;
      break;
    case DHCP_REQUEST: {
      // A REQUEST naming another server ends any pending offer here and gets no answer.
      if (request.server_id != 0 && request.server_id != pool_.server) {
        // The client took another server's offer.
        if (DhcpLease* lease = find(mac); lease != nullptr && !lease->bound) forget(lease, drop);
        return false;
      }
      // A renewing client gives no option 50, so its current address in ciaddr stands in.
      uint32_t wanted = request.requested != 0 ? request.requested : request.ciaddr;
      address = offer_for(mac, wanted, take, drop);
      // For example, a client holding .10 that asks for .20 gets .10 back from offer_for and so a
      // NAK, but its bound lease is kept; only an unbound offer is forgotten.
      if (address == 0 || address != wanted) {
        if (DhcpLease* lease = find(mac); lease != nullptr && !lease->bound) forget(lease, drop);
        type = DHCP_NAK;
        address = 0;
        break;
      }
      // offer_for has just returned or filled this client's slot, so find cannot come back null
      // here.
      find(mac)->bound = true;
      type = DHCP_ACK;
      break;
    }
    case DHCP_RELEASE:
    case DHCP_DECLINE:
      if (DhcpLease* lease = find(mac); lease != nullptr) forget(lease, drop);
      return false;
    default:
      // INFORM and the server-side types get no reply.
      return false;
  }
  *reply = build(request, type, address);
  *reply_type = type;
  return true;
}
