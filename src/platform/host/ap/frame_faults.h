// The faults of the control command "fault" on frames. The module's TCP
// connections are followed from their SYN (the next sequence number each
// side sends), so a fault can act on the connections open when it is given:
// - stall: the connection's frames are held both ways; resume lets them go
//   on in their order;
// - reset: an RST goes to the module and one to the peer;
// - halfclose: the module gets a FIN after what is on its way to it (the
//   peer is not told); the sequence numbers are shifted by the FIN's one from
//   then on, so the module's close still reaches the peer;
// - drop N: the next N matching UDP datagrams, either way, are lost.
// Connections are matched as the module sees them: its local port, the peer.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/host/ap/frame.h"
#include "platform/host/radio/world.h"
#include "platform/host/radio/world_link.h"

struct FrameFlow {
  uint32_t module_address = 0;
  uint16_t module_port = 0;
  uint32_t peer_address = 0;
  uint16_t peer_port = 0;
  LinkFaultWatch watch;
  uint32_t module_next = 0;  // the next sequence number each side sends
  uint32_t peer_next = 0;
  bool peer_known = false;
  bool stalled = false;
  uint32_t shift = 0;  // the FIN a half-close added
  uint64_t last_us = 0;
  std::vector<std::pair<bool, Frame>> held;  // (from the module, frame) while stalled
};

enum class FaultVerdict { PASS, HOLD, DROP };

struct FaultFrames {
  std::vector<Frame> to_module;                 // RST, FIN
  std::vector<Frame> to_peer;                   // RST
  std::vector<std::pair<bool, Frame>> released; // held frames a resume let go
};

class FrameFaults {
 public:
  static constexpr size_t FLOWS_MAX = 256;

  // A frame between the module and its access point, before the link; it
  // may be rewritten (a half-closed connection), held or dropped.
  FaultVerdict check(Frame& frame, bool from_module, WorldFaults& faults, uint64_t now_us);
  // Acts on faults given since the last look.
  void look(WorldFaults& faults, const uint8_t module_mac[6], const uint8_t ap_mac[6], FaultFrames* out);
  void clear() { flows_.clear(); }
  size_t flows() const { return flows_.size(); }

 private:
  FrameFlow* find(uint32_t module_address, uint16_t module_port, uint32_t peer_address, uint16_t peer_port);
  FrameFlow* add(WorldFaults& faults, const Ipv4Packet& packet, bool from_module, uint64_t now_us);

  std::vector<FrameFlow> flows_;
};
