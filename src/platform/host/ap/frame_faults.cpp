/*
 * Tracks TCP connections passing the access point so that link faults can stall, half-close or
 * reset them. check runs on each frame: UDP is passed or dropped by link_fault_drops, while a TCP
 * frame joins its flow (created on a SYN), has its numbers shifted for any injected FIN, and is
 * held while the flow is stalled. look runs apart from the frames, reads each flow's fault news,
 * releases held frames and builds FIN or RST segments from the tracked next sequence numbers. The
 * table keeps at most FLOWS_MAX flows, evicting the least recently seen.
 */
#include "platform/host/ap/frame_faults.h"

#include <algorithm>

namespace {

// A connection not seen for this long is forgotten.
constexpr uint64_t FLOW_IDLE_US = 300ull * 1000000;

// Compares modulo 2^32, so seq_after(5, 0xFFFFFFF0) is true.
bool seq_after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// SYN and FIN each take one sequence number besides the data.
uint32_t seq_end(const Ipv4Packet& p) {
  uint32_t length = static_cast<uint32_t>(p.tcp_data_bytes);
  if (p.tcp_flags & TCP_SYN) ++length;
  if (p.tcp_flags & TCP_FIN) ++length;
  return p.tcp_seq + length;
}

// After an injected FIN the module's acks run shift ahead of what the peer sent, and the peer's
// sequence numbers shift behind what the module expects; both are corrected here.
void shift_fields(Frame& f, const Ipv4Packet& p, bool from_module, uint32_t shift) {
  if (shift == 0) return;
  if (from_module) {
    if (p.tcp_flags & TCP_ACK) frame_put32(&f[p.l4 + 8], p.tcp_ack - shift);
  } else {
    frame_put32(&f[p.l4 + 4], p.tcp_seq + shift);
  }
  frame_fix_checksums(f);
}

// A frame went on: a reset carries the next sequence number the other side
// expects, which frames still held have not reached. shift: what a
// half-close adds to the peer's numbers and the frame does not carry yet.
void advance(FrameFlow& flow, const Ipv4Packet& p, bool from_module, uint32_t shift) {
  if (from_module) {
    // A module_next of 0 counts as not yet known.
    if (seq_after(seq_end(p), flow.module_next) || flow.module_next == 0) flow.module_next = seq_end(p);
    return;
  }
  uint32_t end = seq_end(p) + shift;
  // peer_known is kept apart because 0 can be a real sequence number.
  if (!flow.peer_known || seq_after(end, flow.peer_next)) flow.peer_next = end;
  flow.peer_known = true;
}

}  // namespace

FrameFlow* FrameFaults::find(uint32_t module_address, uint16_t module_port, uint32_t peer_address, uint16_t peer_port) {
  for (FrameFlow& flow : flows_) {
    if (flow.module_port == module_port && flow.peer_port == peer_port && flow.module_address == module_address &&
        flow.peer_address == peer_address) {
      return &flow;
    }
  }
  return nullptr;
}

FrameFlow* FrameFaults::add(WorldFaults& faults, const Ipv4Packet& p, bool from_module, uint64_t now_us) {
  if (flows_.size() >= FLOWS_MAX) {
    auto oldest = std::min_element(flows_.begin(), flows_.end(),
                                   [](const FrameFlow& a, const FrameFlow& b) { return a.last_us < b.last_us; });
    flows_.erase(oldest);
  }
  FrameFlow flow;
  flow.module_address = from_module ? p.src : p.dst;
  flow.module_port = from_module ? p.src_port : p.dst_port;
  flow.peer_address = from_module ? p.dst : p.src;
  flow.peer_port = from_module ? p.dst_port : p.src_port;
  flow.watch.seen = faults.generation;  // faults given before it do not apply
  flow.last_us = now_us;
  flows_.push_back(std::move(flow));
  // The pointer stays valid only until flows_ changes.
  return &flows_.back();
}

FaultVerdict FrameFaults::check(Frame& f, bool from_module, WorldFaults& faults, uint64_t now_us) {
  Ipv4Packet p;
  if (!frame_ipv4(f, &p) || !p.has_ports) return FaultVerdict::PASS;
  uint16_t module_port = from_module ? p.src_port : p.dst_port;
  uint32_t peer_address = from_module ? p.dst : p.src;
  uint16_t peer_port = from_module ? p.dst_port : p.src_port;
  if (p.proto == IP_PROTO_UDP) {
    return link_fault_drops(faults, module_port, peer_address, peer_port) ? FaultVerdict::DROP : FaultVerdict::PASS;
  }
  if (p.proto != IP_PROTO_TCP) return FaultVerdict::PASS;
  uint32_t module_address = from_module ? p.src : p.dst;
  FrameFlow* flow = find(module_address, module_port, peer_address, peer_port);
  if (flow == nullptr) {
    // Only a SYN without RST starts tracking; frames of a connection not seen from its start pass
    // unchanged.
    if ((p.tcp_flags & TCP_SYN) == 0 || (p.tcp_flags & TCP_RST) != 0) return FaultVerdict::PASS;
    flow = add(faults, p, from_module, now_us);
  }
  flow->last_us = now_us;
  // The shift is applied before holding, so held frames already carry it and are advanced with a
  // shift of 0 when released.
  shift_fields(f, p, from_module, flow->shift);
  if (flow->stalled) {
    // The frame is moved into held; the caller's frame is left empty on HOLD.
    flow->held.emplace_back(from_module, std::move(f));
    return FaultVerdict::HOLD;
  }
  advance(*flow, p, from_module, flow->shift);
  // A reset ends tracking, and flow is invalid after the erase.
  if (p.tcp_flags & TCP_RST) flows_.erase(flows_.begin() + (flow - flows_.data()));
  return FaultVerdict::PASS;
}

void FrameFaults::look(WorldFaults& faults, const uint8_t module_mac[6], const uint8_t ap_mac[6], FaultFrames* out) {
  uint64_t newest_us = 0;
  // Idleness is measured against the newest flow's time, not a clock.
  for (const FrameFlow& flow : flows_) newest_us = std::max(newest_us, flow.last_us);
  for (size_t i = 0; i < flows_.size();) {
    FrameFlow& flow = flows_[i];
    LinkFaultNews news = link_fault_news(faults, flow.watch, flow.module_port, flow.peer_address, flow.peer_port);
    // The stall has ended: held frames are released in the order they came.
    if (news.stall && !news.stalled && flow.stalled) {
      flow.stalled = false;
      for (auto& held : flow.held) {
        Ipv4Packet p;
        if (frame_ipv4(held.second, &p)) advance(flow, p, held.first, 0);
        out->released.push_back(std::move(held));
      }
      flow.held.clear();
    } else if (news.stall && news.stalled) {
      flow.stalled = true;
    }
    // The FIN appears to come from the peer at peer_next; the growing shift keeps the peer's later
    // numbers and the module's acks consistent with it.
    if (news.half_close && flow.peer_known && !news.reset) {
      out->to_module.push_back(frame_build_tcp(module_mac, ap_mac, flow.peer_address, flow.peer_port,
                                               flow.module_address, flow.module_port, flow.peer_next,
                                               flow.module_next, TCP_FIN | TCP_ACK));
      flow.peer_next += 1;
      flow.shift += 1;
    }
    if (news.reset) {
      out->to_module.push_back(frame_build_tcp(module_mac, ap_mac, flow.peer_address, flow.peer_port,
                                               flow.module_address, flow.module_port, flow.peer_next,
                                               flow.module_next, TCP_RST | TCP_ACK));
      // The ack sent to the peer leaves out the shift, since the peer never sent the injected FIN.
      out->to_peer.push_back(frame_build_tcp(ap_mac, module_mac, flow.module_address, flow.module_port,
                                             flow.peer_address, flow.peer_port, flow.module_next,
                                             flow.peer_next - flow.shift, TCP_RST | TCP_ACK));
      flows_.erase(flows_.begin() + static_cast<ptrdiff_t>(i));
      continue;
    }
    // A stalled flow never expires, so its held frames are not lost.
    if (!flow.stalled && flow.last_us + FLOW_IDLE_US < newest_us) {
      flows_.erase(flows_.begin() + static_cast<ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}
