// The access point one module interface is on, as the board plays it: the
// station's access point of the world (or, for the soft AP interface, the
// network the soft AP serves, seen from the host). For each interface that
// is up (the module's own report in the world block), frames from the
// module cross the link (its latency, jitter, rate and loss), then the
// access point answers ARP, runs the DHCP server and hands everything else
// to the uplink; frames for the module cross the link the other way.
// Faults of the control command "fault" act on the frames of the module's
// TCP connections and UDP sockets (frame_faults.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/ap/dhcp_server.h"
#include "platform/host/ap/frame.h"
#include "platform/host/ap/frame_counters.h"
#include "platform/host/ap/frame_faults.h"
#include "platform/host/ap/link_schedule.h"
#include "platform/host/ap/uplink.h"
#include "platform/host/board/poll_set.h"
#include "platform/host/radio/world.h"

constexpr uint8_t AP_STATION = 0;
constexpr uint8_t AP_SOFT_AP = 1;

// The MAC of the host's side of the soft AP's network.
constexpr uint8_t AP_SOFT_AP_PEER_MAC[6] = {0x02, 0x54, 0x41, 0xFF, 0xFF, 0xFE};

class AccessPoint {
 public:
  using ToModule = std::function<bool(uint8_t interface, const Frame& frame)>;

  AccessPoint(uint8_t interface, uint64_t seed);
  ~AccessPoint();

  // Follows the module's report (valid: the block is the running
  // firmware's): brings the interface up or down, its address, its
  // services. world may be changed (host addresses, service ports).
  void watch(WorldRegisters& world, bool valid);
  // A checked frame the module sent on this interface.
  void from_module(Frame frame, uint64_t now_us);
  // A frame the module sent that the board refuses (counted and shown).
  void refuse(const Frame& frame, FrameDrop cause);
  // Frames whose time has come: to the access point, or to the module.
  void run(uint64_t now_us, const ToModule& to_module);
  uint64_t next_due_us() const;
  void collect(PollSet& poll_set, uint32_t* timeout_ms);
  void after_poll();
  // The firmware ended: everything of the interface goes.
  void down();

  bool up() const { return up_; }
  uint32_t module_address() const { return address_; }
  uint32_t host_address() const { return host_address_; }
  const FrameCounters& counters() const { return counters_; }
  const DhcpServer& dhcp() const { return dhcp_; }

 private:
  struct Forward {
    bool udp = false;
    uint16_t module_port = 0;
    uint16_t host_port = 0;
  };

  bool world_says_up(const WorldRegisters& world, int32_t* ap) const;
  LinkSettings link_now(const WorldRegisters& world) const;
  void bring_up(const WorldRegisters& world, int32_t ap);
  void set_address(WorldRegisters& world, uint32_t address);
  void release_address(WorldRegisters& world);
  void sync_services(WorldRegisters& world);
  void at_access_point(Frame frame);
  void towards_module(Frame frame);
  void offer_to_link(LinkDirection& link, Frame frame, bool from_module, uint64_t now_us);
  void answer_dhcp(const Frame& frame, const Ipv4Packet& packet);
  bool dhcp_take(uint32_t address);
  void dhcp_drop(uint32_t address);
  void count_kind(const Frame& frame);
  void drop(const Frame& frame, bool from_module, FrameDrop cause);

  uint8_t interface_;
  WorldRegisters* world_ = nullptr;
  bool up_ = false;
  int32_t ap_ = -1;  // the station's access point
  bool link_lost_ = false;
  uint8_t ap_mac_[6] = {};
  uint8_t module_mac_[6] = {};
  bool module_mac_known_ = false;
  uint32_t address_ = 0;
  uint32_t host_address_ = 0;
  uint32_t block_ = 0;
  int claim_fd_ = -1;
  std::vector<std::pair<uint32_t, int>> lease_claims_;  // DHCP leases claimed on the host
  DhcpServer dhcp_;
  LinkDirection up_link_;    // module to access point
  LinkDirection down_link_;  // access point to module
  LinkSettings settings_;
  Uplink uplink_;
  std::vector<Forward> forwards_;
  FrameFaults faults_;
  FrameCounters counters_;
};
