/*
 * Bridges the module's frames to host sockets through two libslirp instances, each an UplinkSide
 * that implements slirp's callbacks: it keeps slirp's timers, the sockets slirp registers and the
 * poll descriptors of one pass, and passes the packets slirp emits to Uplink::deliver. send
 * translates a module frame toward the host and picks the loopback or beyond instance by the
 * translated destination; frames coming back are rewritten to the module's MACs, address and
 * ports. The event loop calls collect, which asks each slirp for descriptors and a timeout, then
 * after_poll, which hands the events back, runs due timers and re-announces the module when slirp
 * asked for it. Every public call except start does nothing while not running.
 */
#include "platform/host/ap/uplink.h"

#include <poll.h>
#include <sys/socket.h>
#include <slirp/libslirp.h>

#include <algorithm>
#include <cstring>

#include "platform/host/ap/arp_answer.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/netif_host.h"

namespace {

constexpr uint32_t SLIRP_NETWORK = 0x7F000000u;  // 127.0.0.0/30
constexpr uint32_t SLIRP_NETMASK = 0xFFFFFFFCu;
constexpr uint32_t SLIRP_HOST = 0x7F000001u;        // 127.0.0.1
constexpr uint32_t SLIRP_NAMESERVER = 0x7F000003u;  // unused: slirp's DNS is off
// Ports below this, on loopback peers, are the ones moved by the low-port offset.
constexpr uint16_t LOW_PORT_LIMIT = 1024;
// Datagrams and connections of the uplink carry at most an Ethernet MTU.
constexpr size_t UPLINK_MTU = 1500;

bool is_loopback(uint32_t address) { return (address >> 24) == 127; }

in_addr in_address(uint32_t address) {
  in_addr a{};
  // slirp takes addresses in network byte order.
  a.s_addr = htonl(address);
  return a;
}

// One timer slirp created: either a callback from timer_new or an id slirp handles itself from
// timer_new_opaque; expire_ms is -1 while not armed.
struct UplinkTimer {
  SlirpTimerId id = SLIRP_TIMER_RA;
  void* cb_opaque = nullptr;
  SlirpTimerCb cb = nullptr;
  int64_t expire_ms = -1;
};

}  // namespace

// The state of one slirp instance; its address is the opaque slirp passes back to every callback.
struct UplinkSide {
  Uplink* owner = nullptr;
  Slirp* slirp = nullptr;
  sockaddr_in outbound{};
  std::vector<pollfd> fds;
  std::vector<int> sockets;  // every socket slirp holds (it registers each)
  std::vector<std::unique_ptr<UplinkTimer>> timers;
  bool asked_for_module = false;  // slirp sent an ARP request for the module

  // slirp emits each outgoing frame here.
  static ssize_t send_packet(const void* buf, size_t len, void* opaque) {
    auto* side = static_cast<UplinkSide*>(opaque);
    Frame f(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
    // ARP frames never reach the module: they are reported as fully sent and only flagged.
    if (frame_ethertype(f) == ETHERTYPE_ARP) {
      // slirp looks for the module's MAC: it is told again after this call.
      side->asked_for_module = true;
      return static_cast<ssize_t>(len);
    }
    // Every other frame is rewritten for the module by deliver.
    side->owner->deliver(f.data(), f.size());
    return static_cast<ssize_t>(len);
  }
  static void guest_error(const char*, void*) {}
  static int64_t clock_get_ns(void*) { return static_cast<int64_t>(host_monotonic_ns()); }
  // The side owns each timer; slirp keeps the raw pointer as its handle, which stays valid as the
  // vector grows because only the unique_ptr moves.
  static void* timer_new(SlirpTimerCb cb, void* cb_opaque, void* opaque) {
    auto* side = static_cast<UplinkSide*>(opaque);
    auto timer = std::make_unique<UplinkTimer>();
    timer->cb = cb;
    timer->cb_opaque = cb_opaque;
    side->timers.push_back(std::move(timer));
    return side->timers.back().get();
  }
  static void* timer_new_opaque(SlirpTimerId id, void* cb_opaque, void* opaque) {
    auto* side = static_cast<UplinkSide*>(opaque);
    auto timer = std::make_unique<UplinkTimer>();
    timer->id = id;
    timer->cb_opaque = cb_opaque;
    side->timers.push_back(std::move(timer));
    return side->timers.back().get();
  }
  // An unknown handle is ignored.
  static void timer_free(void* timer, void* opaque) {
    auto* side = static_cast<UplinkSide*>(opaque);
    for (auto it = side->timers.begin(); it != side->timers.end(); ++it) {
      if (it->get() == timer) {
        side->timers.erase(it);
        return;
      }
    }
  }
  // expire_ms is compared with host_monotonic_ms in run_timers and collect.
  static void timer_mod(void* timer, int64_t expire_ms, void*) { static_cast<UplinkTimer*>(timer)->expire_ms = expire_ms; }
  // reset_on_close searches these sockets.
  static void register_poll_fd(int fd, void* opaque) { static_cast<UplinkSide*>(opaque)->sockets.push_back(fd); }
  static void unregister_poll_fd(int fd, void* opaque) {
    auto& sockets = static_cast<UplinkSide*>(opaque)->sockets;
    sockets.erase(std::remove(sockets.begin(), sockets.end(), fd), sockets.end());
  }
  static void notify(void*) {}

  // The returned index is slirp's handle for get_revents; fds is cleared each collect, so indexes
  // restart at 0 every pass.
  static int add_poll(int fd, int events, void* opaque) {
    auto* side = static_cast<UplinkSide*>(opaque);
    short wanted = 0;
    if (events & SLIRP_POLL_IN) wanted |= POLLIN;
    if (events & SLIRP_POLL_OUT) wanted |= POLLOUT;
    if (events & SLIRP_POLL_PRI) wanted |= POLLPRI;
    side->fds.push_back(pollfd{fd, wanted, 0});
    return static_cast<int>(side->fds.size() - 1);
  }
  // An index outside this pass's descriptors reports no events.
  static int get_revents(int index, void* opaque) {
    auto* side = static_cast<UplinkSide*>(opaque);
    if (index < 0 || static_cast<size_t>(index) >= side->fds.size()) return 0;
    short got = side->fds[index].revents;
    int events = 0;
    if (got & POLLIN) events |= SLIRP_POLL_IN;
    if (got & POLLOUT) events |= SLIRP_POLL_OUT;
    if (got & POLLPRI) events |= SLIRP_POLL_PRI;
    if (got & POLLERR) events |= SLIRP_POLL_ERR;
    if (got & POLLHUP) events |= SLIRP_POLL_HUP;
    return events;
  }

  // A timer is disarmed before its callback, so one that rearms itself keeps its new time; the
  // index loop re-reads the size, so a callback may add timers.
  void run_timers() {
    int64_t now_ms = static_cast<int64_t>(host_monotonic_ms());
    for (size_t i = 0; i < timers.size(); ++i) {
      UplinkTimer* timer = timers[i].get();
      if (timer->expire_ms < 0 || timer->expire_ms > now_ms) continue;
      timer->expire_ms = -1;
      if (timer->cb != nullptr) {
        timer->cb(timer->cb_opaque);
      } else {
        slirp_handle_timer(slirp, timer->id, timer->cb_opaque);
      }
    }
  }
};

namespace {

// In SlirpCb field order; the slot before timer_new_opaque is left null.
const SlirpCb SLIRP_CALLBACKS = {
    UplinkSide::send_packet,      UplinkSide::guest_error,      UplinkSide::clock_get_ns,
    UplinkSide::timer_new,        UplinkSide::timer_free,       UplinkSide::timer_mod,
    UplinkSide::register_poll_fd, UplinkSide::unregister_poll_fd, UplinkSide::notify,
    nullptr,                      UplinkSide::timer_new_opaque,
};

// Null when slirp_new fails; the caller then stops both instances.
std::unique_ptr<UplinkSide> make_side(Uplink* owner, uint32_t outbound_address) {
  auto side = std::make_unique<UplinkSide>();
  side->owner = owner;
  SlirpConfig config{};
  config.version = 4;
  config.in_enabled = true;
  config.vnetwork = in_address(SLIRP_NETWORK);
  config.vnetmask = in_address(SLIRP_NETMASK);
  config.vhost = in_address(SLIRP_HOST);
  config.vnameserver = in_address(SLIRP_NAMESERVER);
  config.vdhcp_start = in_address(SLIRP_NAMESERVER);
  config.if_mtu = UPLINK_MTU;
  config.if_mru = UPLINK_MTU;
  config.disable_dns = true;
  config.disable_dhcp = true;
  // With no outbound address slirp's sockets leave by the host's routing; the address is kept in
  // the side, not on the stack, so the pointer given to slirp_new stays valid while the side
  // exists.
  if (outbound_address != 0) {
    side->outbound.sin_family = AF_INET;
    side->outbound.sin_addr = in_address(outbound_address);
    config.outbound_addr = &side->outbound;
  }
  // side.get() is the opaque handed to every callback; the unique_ptr keeps that address fixed.
  side->slirp = slirp_new(&config, &SLIRP_CALLBACKS, side.get());
  if (side->slirp == nullptr) return nullptr;
  return side;
}

}  // namespace

Uplink::Uplink() = default;
Uplink::~Uplink() { stop(); }

bool Uplink::start(const UplinkConfig& config, std::string& error) {
  // A restart drops both old instances, with their forwardings and connections.
  stop();
  config_ = config;
  loopback_ = make_side(this, config.host_address);
  beyond_ = make_side(this, 0);
  // If either instance fails, both are stopped and the uplink stays not running.
  if (loopback_ == nullptr || beyond_ == nullptr) {
    error = "cannot start the uplink";
    stop();
    return false;
  }
  // slirp learns the module's MAC before any frame of the module reaches it.
  seed_arp(*loopback_);
  seed_arp(*beyond_);
  running_ = true;
  return true;
}

// An unchanged MAC does nothing; a new one is stored and re-announced only while running, since
// start announces whatever is stored.
void Uplink::set_module_mac(const uint8_t mac[6]) {
  if (memcmp(config_.module_mac, mac, 6) == 0) return;
  memcpy(config_.module_mac, mac, 6);
  if (!running_) return;
  seed_arp(*loopback_);
  seed_arp(*beyond_);
}

void Uplink::stop() {
  for (auto* side : {&loopback_, &beyond_}) {
    // slirp is cleaned up while the side it calls back into still exists.
    if (*side != nullptr && (*side)->slirp != nullptr) slirp_cleanup((*side)->slirp);
    side->reset();
  }
  running_ = false;
}

// slirp learns the module's MAC from a gratuitous announcement, so it never
// needs to ask (the access point answers for its stations).
void Uplink::seed_arp(UplinkSide& side) {
  static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A request whose sender and target address are both the module's, to broadcast.
  Frame announce = arp_build(ARP_REQUEST, broadcast, config_.module_mac, config_.module_address, broadcast,
                             config_.module_address);
  // Cleared before the input, so a later request from slirp is seen again.
  side.asked_for_module = false;
  slirp_input(side.slirp, announce.data(), static_cast<int>(announce.size()));
}

void Uplink::translate_to_host(Frame& f, bool* loopback) const {
  Ipv4Packet p;
  *loopback = false;
  if (!frame_ipv4(f, &p)) return;
  uint32_t dst = p.dst;
  uint16_t port = p.dst_port;
  if (config_.block != 0 && (dst >> 8) == (config_.module_address >> 8)) dst = config_.block << 8 | (dst & 0xFF);
  *loopback = is_loopback(dst);
  if (*loopback && p.has_ports) port = netif_host_port(port, dst, config_.low_port_offset);
  // Nothing changed: the frame and its checksums are left alone.
  if (dst == p.dst && port == p.dst_port) return;
  frame_set_dst(f, p, dst, port);
  frame_fix_checksums(f);
}

void Uplink::translate_to_module(Frame& f) const {
  // The MACs are rewritten on every frame long enough for them, IPv4 or not: to the module, from
  // the access point.
  if (f.size() >= ETH_HEADER_BYTES) {
    memcpy(&f[0], config_.module_mac, 6);
    memcpy(&f[6], config_.ap_mac, 6);
  }
  Ipv4Packet p;
  if (!frame_ipv4(f, &p)) return;
  uint32_t src = p.src;
  uint16_t port = p.src_port;
  uint16_t offset = config_.low_port_offset;
  // Undoes the port shift: offset 10000 turns source port 10053 into 53; only ports in offset to
  // offset+1023 are moved, and the sum is computed in int, so it cannot wrap.
  if (offset != 0 && is_loopback(src) && p.has_ports && port >= offset && port < offset + LOW_PORT_LIMIT) {
    port = static_cast<uint16_t>(port - offset);
  }
  if (config_.block != 0 && (src >> 8) == config_.block) src = (config_.module_address & 0xFFFFFF00u) | (src & 0xFF);
  if (src == p.src && port == p.src_port) return;
  frame_set_src(f, p, src, port);
  frame_fix_checksums(f);
}

void Uplink::deliver(const uint8_t* data, size_t length) {
  // A copy, since the buffer is slirp's.
  Frame f(data, data + length);
  translate_to_module(f);
  if (config_.deliver) config_.deliver(std::move(f));
}

void Uplink::send(Frame f) {
  if (!running_) return;
  bool loopback = false;
  translate_to_host(f, &loopback);
  UplinkSide& side = loopback ? *loopback_ : *beyond_;
  slirp_input(side.slirp, f.data(), static_cast<int>(f.size()));
  // slirp asked for the module during this input, so it is told again.
  if (side.asked_for_module) seed_arp(side);
}

bool Uplink::forward(bool udp, uint16_t host_port, uint16_t module_port) {
  if (!running_) return false;
  // The listening socket belongs to the loopback instance at the module's host address;
  // slirp_add_hostfwd returns 0 on success.
  return slirp_add_hostfwd(loopback_->slirp, udp ? 1 : 0, in_address(config_.host_address), host_port,
                           in_address(config_.module_address), module_port) == 0;
}

void Uplink::unforward(bool udp, uint16_t host_port) {
  if (!running_) return;
  slirp_remove_hostfwd(loopback_->slirp, udp ? 1 : 0, in_address(config_.host_address), host_port);
}

void Uplink::reset_on_close(uint32_t peer_address, uint16_t peer_port) {
  if (!running_) return;
  // The peer as the host sees it: the module's view of a loopback peer of a
  // host forwarding is slirp's host, so only its port tells it then.
  Frame probe = frame_build_tcp(config_.ap_mac, config_.module_mac, config_.module_address, 1, peer_address, peer_port,
                                0, 0, TCP_RST);
  bool loopback = false;
  translate_to_host(probe, &loopback);
  Ipv4Packet p;
  if (!frame_ipv4(probe, &p)) return;
  // When the peer translates to slirp's host, a socket to any loopback address with that port
  // matches.
  bool any_loopback_peer = p.dst == SLIRP_HOST;
  for (UplinkSide* side : {loopback_.get(), beyond_.get()}) {
    for (int fd : side->sockets) {
      int type = 0;
      socklen_t length = sizeof type;
      // Only connected stream sockets can be reset.
      if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) continue;
      sockaddr_in peer{};
      length = sizeof peer;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
      uint32_t address = ntohl(peer.sin_addr.s_addr);
      if (ntohs(peer.sin_port) != p.dst_port) continue;
      if (address != p.dst && !(any_loopback_peer && is_loopback(address))) continue;
      // A zero linger timeout makes the later close send RST instead of FIN.
      linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
  }
}

void Uplink::collect(PollSet& poll_set, uint32_t* timeout_ms) {
  if (!running_) return;
  for (UplinkSide* side : {loopback_.get(), beyond_.get()}) {
    // Rebuilt each pass so the indexes slirp gets match this pass's descriptors.
    side->fds.clear();
    slirp_pollfds_fill(side->slirp, timeout_ms, UplinkSide::add_poll, side);
    for (size_t i = 0; i < side->fds.size(); ++i) {
      // The events of each descriptor are stored where get_revents reads them in after_poll.
      poll_set.add(side->fds[i].fd, side->fds[i].events, [side, i](short revents) { side->fds[i].revents = revents; });
    }
    int64_t now_ms = static_cast<int64_t>(host_monotonic_ms());
    for (const auto& timer : side->timers) {
      if (timer->expire_ms < 0) continue;
      int64_t wait = timer->expire_ms > now_ms ? timer->expire_ms - now_ms : 0;
      // The shared timeout only ever drops, to the soonest armed timer of either instance; an
      // overdue timer gives 0.
      if (wait < *timeout_ms) *timeout_ms = static_cast<uint32_t>(wait);
    }
  }
}

void Uplink::after_poll() {
  if (!running_) return;
  for (UplinkSide* side : {loopback_.get(), beyond_.get()}) {
    // Zero marks the poll as having no error; slirp reads each descriptor's events through
    // get_revents.
    slirp_pollfds_poll(side->slirp, 0, UplinkSide::get_revents, side);
    side->run_timers();
    // slirp may have asked for the module while handling events or timers.
    if (side->asked_for_module) seed_arp(*side);
  }
}
