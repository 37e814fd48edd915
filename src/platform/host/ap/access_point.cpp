/*
 * Simulates the access point behind one module interface, driven by the world block: watch brings
 * the interface up or down, gives the module's address a host address, and turns the module's
 * listening services into host forwardings. Frames from the module pass from_module (MAC learning,
 * MSS clamp, faults) and then up_link_'s delay; run delivers them to at_access_point, which
 * answers ARP and DHCP and passes the rest to uplink_. Frames from uplink_, DHCP and ARP replies,
 * and fault frames go through towards_module or straight to down_link_, and run hands due ones to
 * the module. world_, settings_ and module_mac_ are shared by both directions and refreshed only
 * by watch.
 */
#include "platform/host/ap/access_point.h"

#include <algorithm>
#include <cstring>

#include "platform/host/ap/arp_answer.h"
#include "platform/host/board/frame_tap.h"
#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/host_claim.h"
#include "platform/host/net/netif_host.h"
#include "platform/host/radio/world_link.h"

namespace {

// Used only to count DNS frames in count_kind.
constexpr uint16_t DNS_PORT = 53;
// The smallest MSS a segment_bytes setting clamps to: below it a stack's
// headers would outweigh its data.
constexpr uint16_t MSS_MIN = 64;

// Bit 0 of the first byte is the group bit, so this is true for broadcast and for multicast MACs
// alike.
bool is_broadcast_mac(const uint8_t* mac) { return (mac[0] & 1) != 0; }

bool is_broadcast_or_multicast(uint32_t address) {
  return address == 0xFFFFFFFFu || (address >> 28) == 0xE || (address & 0xFF) == 0xFF;
}

uint64_t ap_now_us() { return host_monotonic_ns() / 1000; }

const char* interface_label(uint8_t interface) { return interface == AP_SOFT_AP ? "AP" : "STA"; }

}  // namespace

// down_link_'s seed is the same seed XORed with a constant, so the two directions are not seeded
// alike.
AccessPoint::AccessPoint(uint8_t interface, uint64_t seed)
    : interface_(interface), up_link_(seed), down_link_(seed ^ 0x9E3779B97F4A7C15ull) {}

AccessPoint::~AccessPoint() { host_claim_release(claim_fd_); }

// The soft AP is up when the module reports it up with an address; the station is up while
// joining, up or lost and its AP index lies below ap_count. STA_LOST still counts as up, so the
// address and leases survive; watch sets link_lost_ instead.
bool AccessPoint::world_says_up(const WorldRegisters& w, int32_t* ap) const {
  const WorldModule& m = w.module;
  if (interface_ == AP_SOFT_AP) {
    *ap = -1;
    return m.ap_up && m.ap_address != 0;
  }
  uint8_t state = m.sta_state;
  int32_t joined = m.sta_ap;
  *ap = joined;
  return (state == STA_JOINING || state == STA_UP || state == STA_LOST) && joined >= 0 &&
         static_cast<uint32_t>(joined) < w.ap_count;
}

// Loss is totalled with the joined AP's RSSI for the station and with 0 for the soft AP; a station
// without an AP gets default settings.
LinkSettings AccessPoint::link_now(const WorldRegisters& w) const {
  if (interface_ == AP_SOFT_AP) {
    LinkSettings settings = link_settings(w.softap_link);
    settings.loss_hundredths = link_total_loss_hundredths(settings, 0);
    return settings;
  }
  if (ap_ < 0) return LinkSettings{};
  const WorldAp& ap = w.aps[ap_];
  LinkSettings settings = link_settings(ap.link);
  settings.loss_hundredths = link_total_loss_hundredths(settings, ap.rssi);
  return settings;
}

// The soft AP's DHCP server stays unconfigured; at_access_point answers DHCP on the station only.
// The station takes the AP's BSSID as its MAC and serves leases from the AP's network with its
// gateway as server.
void AccessPoint::bring_up(const WorldRegisters& w, int32_t ap) {
  up_ = true;
  ap_ = ap;
  if (interface_ == AP_SOFT_AP) {
    memcpy(ap_mac_, AP_SOFT_AP_PEER_MAC, 6);
    return;
  }
  const WorldAp& joined = w.aps[ap];
  memcpy(ap_mac_, joined.bssid, 6);
  DhcpPool pool;
  pool.network = joined.network;
  pool.server = joined.network.gateway;
  dhcp_.configure(pool);
}

// Releases the address only when a world block was seen. Clearing the DHCP server drops each
// lease's claim through dhcp_drop; remaining claims go next. Forgetting the module MAC makes the
// next watch aim frames at broadcast again.
void AccessPoint::down() {
  if (world_ != nullptr && address_ != 0) release_address(*world_);
  dhcp_.clear([this](uint32_t address) { dhcp_drop(address); });
  for (auto& claim : lease_claims_) host_claim_release(claim.second);
  lease_claims_.clear();
  up_ = false;
  ap_ = -1;
  link_lost_ = false;
  module_mac_known_ = false;
  up_link_.clear();
  down_link_.clear();
  faults_.clear();
}

// The DHCP server's check before it leases an address. Addresses outside identity mapping need no
// claim. An address already held by a lease, or by the module's own claim, is accepted again.
// false makes the server refuse the address.
bool AccessPoint::dhcp_take(uint32_t address) {
  if (!netif_host_is_identity(address)) return true;  // a mapped block carries it
  for (const auto& claim : lease_claims_) {
    if (claim.first == address) return true;
  }
  if (address == address_ && claim_fd_ >= 0 && host_address_ == address) return true;
  int fd = host_claim_address(address);
  if (fd < 0) return false;  // another module holds it
  lease_claims_.emplace_back(address, fd);
  return true;
}

// Releases only the first claim for the address; unknown addresses are ignored.
void AccessPoint::dhcp_drop(uint32_t address) {
  for (auto it = lease_claims_.begin(); it != lease_claims_.end(); ++it) {
    if (it->first != address) continue;
    host_claim_release(it->second);
    lease_claims_.erase(it);
    return;
  }
}

// The module's address is carried by a host address: its own when it is on
// loopback and free (a DHCP lease's claim passes over), else a mapped block.
void AccessPoint::set_address(WorldRegisters& w, uint32_t address) {
  // Drops the old address first, with its forwards, uplink and claim.
  if (address_ != 0) release_address(w);
  address_ = address;
  block_ = 0;
  // A lease claim for this address becomes the address's own claim and leaves lease_claims_, so it
  // is not claimed twice and a later dhcp_drop cannot release it.
  for (auto it = lease_claims_.begin(); it != lease_claims_.end(); ++it) {
    if (it->first != address) continue;
    claim_fd_ = it->second;
    lease_claims_.erase(it);
    break;
  }
  if (claim_fd_ < 0 && netif_host_is_identity(address)) {
    claim_fd_ = host_claim_address(address);
    if (claim_fd_ < 0) {
      host_log("%s address %s is held by another module; it is carried by a mapped block", interface_label(interface_),
               world_address_text(address).c_str());
    }
  }
  if (claim_fd_ >= 0) {
    host_address_ = address;
    host_log("%s address %s (a host address)", interface_label(interface_), world_address_text(address).c_str());
  } else if (host_claim_block(address, module_mac_, &block_, &claim_fd_)) {
    host_address_ = block_ << 8 | (address & 0xFF);
    host_log("%s address %s is carried by host address %s", interface_label(interface_),
             world_address_text(address).c_str(), world_address_text(host_address_).c_str());
  } else {
    host_log("%s address %s: no free host address", interface_label(interface_), world_address_text(address).c_str());
    // Leaving address_ at 0 makes the next watch call retry, since its address then differs from
    // address_.
    address_ = 0;
    return;
  }
  (interface_ == AP_SOFT_AP ? w.module.ap_host_address : w.module.sta_host_address) = host_address_;
  UplinkConfig config;
  config.module_address = address_;
  memcpy(config.module_mac, module_mac_, 6);
  memcpy(config.ap_mac, ap_mac_, 6);
  config.host_address = host_address_;
  config.block = block_;
  config.low_port_offset = w.low_port_offset;
  // Frames from the uplink go through towards_module, so they meet the same down check, MSS clamp,
  // faults and link as any frame for the module.
  config.deliver = [this](Frame f) { towards_module(std::move(f)); };
  std::string error;
  if (!uplink_.start(config, error)) host_log("%s: %s", interface_label(interface_), error.c_str());
}

void AccessPoint::release_address(WorldRegisters& w) {
  for (const Forward& forward : forwards_) uplink_.unforward(forward.udp, forward.host_port);
  forwards_.clear();
  uplink_.stop();
  host_claim_release(claim_fd_);
  address_ = 0;
  host_address_ = 0;
  block_ = 0;
  (void)w;
}

// Listening services of the module become host forwardings at its host
// address; the board prints each and fills in its host endpoint.
void AccessPoint::sync_services(WorldRegisters& w) {
  // Existing forwards keep their host port; a new one gets a port from netif_host_port. A forward
  // that fails stays out of wanted and is tried again on the next call; forwards no longer wanted
  // are removed after the loop. Each kept service gets its host endpoint written back.
  std::vector<Forward> wanted;
  for (WorldService& service : w.module.services) {
    uint8_t proto = service.proto;
    if ((proto != SERVICE_TCP && proto != SERVICE_UDP) || service.interface != interface_) continue;
    if (service.module_port == 0 || !uplink_.running()) continue;
    Forward forward{proto == SERVICE_UDP, service.module_port, 0};
    bool known = false;
    for (const Forward& existing : forwards_) {
      if (existing.udp == forward.udp && existing.module_port == forward.module_port) {
        forward = existing;
        known = true;
      }
    }
    if (!known) {
      forward.host_port = netif_host_port(forward.module_port, host_address_, w.low_port_offset);
      if (!uplink_.forward(forward.udp, forward.host_port, forward.module_port)) {
        host_log("%s %s:%u cannot listen at %s:%u", forward.udp ? "udp" : "tcp", world_address_text(address_).c_str(),
                 forward.module_port, world_address_text(host_address_).c_str(), forward.host_port);
        continue;
      }
      host_log("%s %s:%u listens at %s:%u", forward.udp ? "udp" : "tcp", world_address_text(address_).c_str(),
               forward.module_port, world_address_text(host_address_).c_str(), forward.host_port);
    }
    service.host_address = host_address_;
    service.host_port = forward.host_port;
    wanted.push_back(forward);
  }
  for (const Forward& existing : forwards_) {
    bool kept = false;
    for (const Forward& forward : wanted) kept = kept || (forward.udp == existing.udp && forward.module_port == existing.module_port);
    if (!kept) uplink_.unforward(existing.udp, existing.host_port);
  }
  forwards_ = std::move(wanted);
}

// Runs each time the world block is read; settings_ is refreshed each call, so link changes take
// effect on the next frame.
void AccessPoint::watch(WorldRegisters& w, bool valid) {
  world_ = &w;
  int32_t ap = -1;
  bool says_up = valid && world_says_up(w, &ap);
  // A station that joins a different AP is taken down and brought up afresh.
  if (up_ && (!says_up || ap != ap_)) down();
  if (!says_up) return;
  if (!up_) bring_up(w, ap);
  settings_ = link_now(w);
  link_lost_ = interface_ == AP_STATION && w.module.sta_state == STA_LOST;
  // The address: the one the module reports once it is up (static
  // settings), else the lease the DHCP server acknowledged.
  uint32_t reported = interface_ == AP_SOFT_AP ? w.module.ap_address.load()
                      : w.module.sta_state == STA_UP ? w.module.sta_address.load()
                                                     : 0;
  uint32_t address = reported;
  // A lease can be looked up only once the module's MAC is known.
  if (address == 0 && module_mac_known_) address = dhcp_.lease_of(module_mac_);
  // Until the module's first frame shows its MAC, frames for it go to the
  // broadcast address (its stack takes them by their IP address).
  if (!module_mac_known_) memset(module_mac_, 0xFF, 6);
  // A zero address never clears one already set; only down or another address replaces it.
  if (address != 0 && address != address_) set_address(w, address);
  sync_services(w);
}

// DHCP counts UDP to the server port; DNS counts any protocol to port 53.
void AccessPoint::count_kind(const Frame& f) {
  uint16_t type = frame_ethertype(f);
  if (type == ETHERTYPE_ARP) {
    ++counters_.arp;
    return;
  }
  Ipv4Packet p;
  if (type != ETHERTYPE_IPV4 || !frame_ipv4(f, &p) || !p.has_ports) return;
  if (p.proto == IP_PROTO_UDP && p.dst_port == DHCP_SERVER_PORT) ++counters_.dhcp;
  if (p.dst_port == DNS_PORT) ++counters_.dns;
}

// The frame is still shown, marked as dropped.
void AccessPoint::drop(const Frame& f, bool from_module, FrameDrop cause) {
  ++counters_.dropped[cause];
  board_frame_seen(interface_, from_module, f.data(), f.size(), true);
}

// Counted as sent as well as dropped, like frames that fail inside from_module.
void AccessPoint::refuse(const Frame& f, FrameDrop cause) {
  ++counters_.sent;
  drop(f, true, cause);
}

// Counted as sent before any check, so sent covers dropped frames too.
void AccessPoint::from_module(Frame f, uint64_t now_us) {
  ++counters_.sent;
  count_kind(f);
  if (!up_ || link_lost_) {
    drop(f, true, DROP_DOWN);
    return;
  }
  // Bytes 6 to 11 are the source MAC; only the first non-group source is learned.
  if (!is_broadcast_mac(&f[6]) && !module_mac_known_) {
    memcpy(module_mac_, &f[6], 6);
    module_mac_known_ = true;
    uplink_.set_module_mac(module_mac_);
  }
  Ipv4Packet p;
  bool ipv4 = frame_ethertype(f) == ETHERTYPE_IPV4;
  if (ipv4 && !frame_ipv4(f, &p)) {
    drop(f, true, DROP_MALFORMED);
    return;
  }
  if (ipv4 && settings_.segment_bytes > 0) {
    // A segment_bytes of 0 disables clamping; values below MSS_MIN clamp to it, e.g. 40 gives 64.
    frame_clamp_mss(f, p, static_cast<uint16_t>(std::max<uint32_t>(settings_.segment_bytes, MSS_MIN)));
  }
  if (world_ != nullptr) {
    FaultVerdict verdict = faults_.check(f, true, world_->faults, now_us);
    if (verdict == FaultVerdict::DROP) {
      drop(f, true, DROP_FAULT);
      return;
    }
    // A held frame stays with faults_ until run gets it back among the released frames.
    if (verdict == FaultVerdict::HOLD) return;
  }
  offer_to_link(up_link_, std::move(f), true, now_us);
}

// A frame from the module is shown once queued; a frame for the module is shown only when run
// delivers it.
void AccessPoint::offer_to_link(LinkDirection& link, Frame f, bool from_module, uint64_t now_us) {
  LinkOffer offer = link.offer(f, settings_, now_us);
  if (offer == LinkOffer::QUEUED) {
    // The module sends a frame when it leaves it; it receives one only when
    // the link delivers it (run), after the link's delay.
    if (from_module) board_frame_seen(interface_, true, f.data(), f.size(), false);
    return;
  }
  drop(f, from_module, offer == LinkOffer::LOST ? DROP_LOSS : DROP_QUEUE);
}

// Frames arrive here from the uplink, DHCP and ARP replies, so the link time is read from the
// clock rather than passed in.
void AccessPoint::towards_module(Frame f) {
  if (!up_ || link_lost_) {
    drop(f, false, DROP_DOWN);
    return;
  }
  Ipv4Packet p;
  if (frame_ethertype(f) == ETHERTYPE_IPV4 && frame_ipv4(f, &p) && settings_.segment_bytes > 0) {
    frame_clamp_mss(f, p, static_cast<uint16_t>(std::max<uint32_t>(settings_.segment_bytes, MSS_MIN)));
  }
  if (world_ != nullptr) {
    FaultVerdict verdict = faults_.check(f, false, world_->faults, 0);
    if (verdict == FaultVerdict::DROP) {
      drop(f, false, DROP_FAULT);
      return;
    }
    if (verdict == FaultVerdict::HOLD) return;
  }
  offer_to_link(down_link_, std::move(f), false, ap_now_us());
}

void AccessPoint::answer_dhcp(const Frame& f, const Ipv4Packet& p) {
  std::vector<uint8_t> reply;
  uint8_t type = 0;
  const uint8_t* message = &f[p.l4 + 8];
  size_t length = p.l4_bytes - 8;
  bool answered = dhcp_.answer(
      message, length, [this](uint32_t address) { return dhcp_take(address); },
      [this](uint32_t address) { dhcp_drop(address); }, &reply, &type);
  if (!answered) return;
  if (!module_mac_known_) {
    memcpy(module_mac_, &f[6], 6);
    module_mac_known_ = true;
  }
  uint32_t server = dhcp_.pool().server;
  towards_module(frame_build_udp(&f[6], ap_mac_, server, DHCP_SERVER_PORT, 0xFFFFFFFFu, DHCP_CLIENT_PORT,
                                 reply.data(), reply.size()));
}

// A frame from the module reached the access point.
void AccessPoint::at_access_point(Frame f) {
  if (frame_ethertype(f) == ETHERTYPE_ARP) {
    Frame reply;
    if (arp_answer(f, ap_mac_, &reply)) towards_module(std::move(reply));
    return;
  }
  Ipv4Packet p;
  // Frames that are neither ARP nor IPv4 are discarded without a count.
  if (!frame_ipv4(f, &p)) return;
  if (interface_ == AP_STATION && p.proto == IP_PROTO_UDP && p.has_ports && p.dst_port == DHCP_SERVER_PORT &&
      p.l4_bytes > 8) {
    answer_dhcp(f, p);
    return;
  }
  // Counted as unrouted when the destination is broadcast or multicast or no uplink runs.
  if (is_broadcast_or_multicast(p.dst) || !uplink_.running()) {
    ++counters_.dropped[DROP_UNROUTED];
    return;
  }
  uplink_.send(std::move(f));
}

// Frames from faults: those for the peer pass as if sent by the module, with the uplink told to
// reset on their destination; those for the module join down_link_; released ones return to their
// own direction's link.
void AccessPoint::run(uint64_t now_us, const ToModule& to_module) {
  if (world_ != nullptr && up_) {
    FaultFrames out;
    faults_.look(world_->faults, module_mac_, ap_mac_, &out);
    for (Frame& f : out.to_peer) {
      Ipv4Packet p;
      if (frame_ipv4(f, &p)) uplink_.reset_on_close(p.dst, p.dst_port);
      at_access_point(std::move(f));
    }
    for (Frame& f : out.to_module) offer_to_link(down_link_, std::move(f), false, now_us);
    for (auto& [from_module, f] : out.released) {
      offer_to_link(from_module ? up_link_ : down_link_, std::move(f), from_module, now_us);
    }
  }
  Frame f;
  while (up_link_.take_due(now_us, &f)) at_access_point(std::move(f));
  // A false from to_module counts the frame as dropped for a busy module.
  while (down_link_.take_due(now_us, &f)) {
    if (to_module(interface_, f)) {
      ++counters_.received;
      board_frame_seen(interface_, false, f.data(), f.size(), false);
    } else {
      drop(f, false, DROP_BUSY);
    }
  }
}

// The earlier of the two directions' next due times.
uint64_t AccessPoint::next_due_us() const { return std::min(up_link_.next_due_us(), down_link_.next_due_us()); }

// collect adds the uplink's descriptors before a poll; after_poll must follow it.
void AccessPoint::collect(PollSet& poll_set, uint32_t* timeout_ms) { uplink_.collect(poll_set, timeout_ms); }

void AccessPoint::after_poll() { uplink_.after_poll(); }
