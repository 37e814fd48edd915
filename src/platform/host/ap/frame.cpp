/*
 * Reads the IPv4 header and transport ports of Ethernet frames, recomputes checksums, rewrites
 * addresses and builds new IPv4, UDP and TCP frames. frame_ipv4 yields the offsets in Ipv4Packet
 * that the setters and frame_clamp_mss work from. frame_fix_checksums parses the frame again
 * itself, so it must run after any rewrite; each builder fills its headers and calls it last.
 */
#include "platform/host/ap/frame.h"

#include <cstring>

namespace {

constexpr size_t IPV4_HEADER_MIN = 20;
constexpr size_t UDP_HEADER_BYTES = 8;
constexpr size_t TCP_HEADER_MIN = 20;
constexpr uint8_t TCP_OPTION_END = 0;
constexpr uint8_t TCP_OPTION_NOP = 1;
constexpr uint8_t TCP_OPTION_MSS = 2;

// Each address is added as two 16-bit halves, then the protocol and the transport length;
// frame_checksum folds the carries.
uint32_t pseudo_header_sum(const Ipv4Packet& p) {
  uint32_t sum = 0;
  sum += p.src >> 16;
  sum += p.src & 0xFFFF;
  sum += p.dst >> 16;
  sum += p.dst & 0xFFFF;
  sum += p.proto;
  sum += static_cast<uint32_t>(p.l4_bytes);
  return sum;
}

// Offset of the checksum within each transport header: 16 for TCP, 6 for UDP, 2 for ICMP.
size_t checksum_field(const Ipv4Packet& p) {
  if (p.proto == IP_PROTO_TCP) return p.l4 + 16;
  if (p.proto == IP_PROTO_UDP) return p.l4 + 6;
  return p.l4 + 2;  // ICMP
}

}  // namespace

bool frame_ipv4(const Frame& f, Ipv4Packet* p) {
  if (frame_ethertype(f) != ETHERTYPE_IPV4 || f.size() < ETH_HEADER_BYTES + IPV4_HEADER_MIN) return false;
  const uint8_t* ip = &f[ETH_HEADER_BYTES];
  if ((ip[0] >> 4) != 4) return false;
  // The header length counts 32-bit words: 0x45 gives 5 words, 20 bytes.
  size_t header = static_cast<size_t>(ip[0] & 0x0F) * 4;
  size_t total = frame_get16(ip + 2);
  // Bytes past the IPv4 total length, such as Ethernet padding, are allowed and ignored.
  if (header < IPV4_HEADER_MIN || total < header || ETH_HEADER_BYTES + total > f.size()) return false;
  *p = Ipv4Packet{};
  p->proto = ip[9];
  p->src = frame_get32(ip + 12);
  p->dst = frame_get32(ip + 16);
  p->l4 = ETH_HEADER_BYTES + header;
  p->l4_bytes = total - header;
  // A zero fragment offset means the transport header is in this packet; whole also needs the
  // more-fragments bit clear, while the don't-fragment bit is ignored.
  bool first_fragment = (frame_get16(ip + 6) & 0x1FFF) == 0;
  bool whole = (frame_get16(ip + 6) & 0x3FFF) == 0;
  const uint8_t* l4 = &f[p->l4];
  if (first_fragment && p->proto == IP_PROTO_UDP && p->l4_bytes >= UDP_HEADER_BYTES) {
    p->has_ports = true;
  } else if (first_fragment && p->proto == IP_PROTO_TCP && p->l4_bytes >= TCP_HEADER_MIN) {
    size_t offset = static_cast<size_t>(l4[12] >> 4) * 4;
    // A TCP data offset below 20 bytes or past the packet rejects the whole packet.
    if (offset < TCP_HEADER_MIN || offset > p->l4_bytes) return false;
    p->has_ports = true;
    p->tcp_seq = frame_get32(l4 + 4);
    p->tcp_ack = frame_get32(l4 + 8);
    p->tcp_flags = l4[13];
    // The payload length is only trusted when the packet is not fragmented.
    p->tcp_data_bytes = whole ? p->l4_bytes - offset : 0;
  }
  if (p->has_ports) {
    p->src_port = frame_get16(l4);
    p->dst_port = frame_get16(l4 + 2);
  }
  return true;
}

uint16_t frame_checksum(const uint8_t* data, size_t length, uint32_t sum) {
  // Big-endian 16-bit words; an odd last byte is added as the high byte of a word.
  for (size_t i = 0; i + 1 < length; i += 2) sum += frame_get16(data + i);
  if (length & 1) sum += static_cast<uint32_t>(data[length - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void frame_fix_checksums(Frame& f) {
  Ipv4Packet p;
  if (!frame_ipv4(f, &p)) return;
  uint8_t* ip = &f[p.ip];
  // The field is zeroed so the old value is not summed.
  frame_put16(ip + 10, 0);
  frame_put16(ip + 10, frame_checksum(ip, p.l4 - p.ip));
  bool whole = (frame_get16(ip + 6) & 0x3FFF) == 0;
  if (!whole) return;  // a fragment's transport checksum covers bytes it lacks
  size_t field = checksum_field(p);
  // A transport header too short to hold its checksum field is left alone.
  if (field + 2 > p.l4 + p.l4_bytes) return;
  if (p.proto == IP_PROTO_UDP && frame_get16(&f[field]) == 0) return;
  frame_put16(&f[field], 0);
  uint32_t initial = p.proto == IP_PROTO_ICMP ? 0 : pseudo_header_sum(p);
  uint16_t sum = frame_checksum(&f[p.l4], p.l4_bytes, initial);
  // A computed 0 goes out as 0xFFFF, since 0 in UDP means no checksum.
  if (p.proto == IP_PROTO_UDP && sum == 0) sum = 0xFFFF;
  frame_put16(&f[field], sum);
}

void frame_set_src(Frame& f, const Ipv4Packet& p, uint32_t address, uint16_t port) {
  frame_put32(&f[p.ip + 12], address);
  if (p.has_ports) frame_put16(&f[p.l4], port);
}

void frame_set_dst(Frame& f, const Ipv4Packet& p, uint32_t address, uint16_t port) {
  frame_put32(&f[p.ip + 16], address);
  if (p.has_ports) frame_put16(&f[p.l4 + 2], port);
}

Frame frame_build_ipv4(const uint8_t dst_mac[6], const uint8_t src_mac[6], uint32_t src, uint32_t dst,
                       uint8_t proto, const uint8_t* l4, size_t l4_bytes) {
  Frame f(ETH_HEADER_BYTES + IPV4_HEADER_MIN + l4_bytes, 0);
  memcpy(&f[0], dst_mac, 6);
  memcpy(&f[6], src_mac, 6);
  frame_put16(&f[12], ETHERTYPE_IPV4);
  uint8_t* ip = &f[ETH_HEADER_BYTES];
  // Version 4 with a 5-word header; identification, flags and offset stay zero.
  ip[0] = 0x45;
  frame_put16(ip + 2, static_cast<uint16_t>(IPV4_HEADER_MIN + l4_bytes));
  ip[8] = 64;
  ip[9] = proto;
  frame_put32(ip + 12, src);
  frame_put32(ip + 16, dst);
  if (l4_bytes > 0) memcpy(ip + IPV4_HEADER_MIN, l4, l4_bytes);
  frame_fix_checksums(f);
  return f;
}

Frame frame_build_udp(const uint8_t dst_mac[6], const uint8_t src_mac[6], uint32_t src, uint16_t src_port,
                      uint32_t dst, uint16_t dst_port, const uint8_t* data, size_t length) {
  std::vector<uint8_t> udp(UDP_HEADER_BYTES + length);
  frame_put16(&udp[0], src_port);
  frame_put16(&udp[2], dst_port);
  frame_put16(&udp[4], static_cast<uint16_t>(udp.size()));
  // Left non-zero so frame_fix_checksums computes it rather than treating it as no checksum.
  frame_put16(&udp[6], 0xFFFF);  // any non-zero value: recomputed below
  if (length > 0) memcpy(&udp[UDP_HEADER_BYTES], data, length);
  return frame_build_ipv4(dst_mac, src_mac, src, dst, IP_PROTO_UDP, udp.data(), udp.size());
}

Frame frame_build_tcp(const uint8_t dst_mac[6], const uint8_t src_mac[6], uint32_t src, uint16_t src_port,
                      uint32_t dst, uint16_t dst_port, uint32_t seq, uint32_t ack, uint8_t flags) {
  uint8_t tcp[TCP_HEADER_MIN] = {};
  frame_put16(tcp, src_port);
  frame_put16(tcp + 2, dst_port);
  frame_put32(tcp + 4, seq);
  frame_put32(tcp + 8, ack);
  // Data offset of 5 words, the header without options.
  tcp[12] = (TCP_HEADER_MIN / 4) << 4;
  tcp[13] = flags;
  return frame_build_ipv4(dst_mac, src_mac, src, dst, IP_PROTO_TCP, tcp, sizeof tcp);
}

bool frame_clamp_mss(Frame& f, const Ipv4Packet& p, uint16_t mss) {
  if (p.proto != IP_PROTO_TCP || !p.has_ports || (p.tcp_flags & TCP_SYN) == 0) return false;
  // The option area ends at the TCP data offset, which frame_ipv4 checked against the packet
  // length.
  size_t end = p.l4 + static_cast<size_t>(f[p.l4 + 12] >> 4) * 4;
  size_t at = p.l4 + TCP_HEADER_MIN;
  while (at < end) {
    uint8_t kind = f[at];
    if (kind == TCP_OPTION_END) break;
    if (kind == TCP_OPTION_NOP) {
      ++at;
      continue;
    }
    // A malformed option length stops the scan with the frame unchanged.
    if (at + 1 >= end || f[at + 1] < 2 || at + f[at + 1] > end) break;
    if (kind == TCP_OPTION_MSS && f[at + 1] == 4) {
      // The option is only lowered: with mss 1400, 1460 becomes 1400 and 1360 stays.
      if (frame_get16(&f[at + 2]) <= mss) return false;
      frame_put16(&f[at + 2], mss);
      frame_fix_checksums(f);
      return true;
    }
    at += f[at + 1];
  }
  return false;
}
