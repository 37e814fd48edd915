// Ethernet II frames as the module's driver hands them to the board (no FCS),
// and the few IPv4, ARP, UDP and TCP fields the access point model reads and
// rewrites. Addresses and ports are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t ETH_HEADER_BYTES = 14;
constexpr size_t ETH_FRAME_MIN = 14;
constexpr size_t ETH_FRAME_MAX = 1514;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t ETHERTYPE_ARP = 0x0806;
constexpr uint8_t IP_PROTO_ICMP = 1;
constexpr uint8_t IP_PROTO_TCP = 6;
constexpr uint8_t IP_PROTO_UDP = 17;
constexpr uint8_t TCP_FIN = 0x01;
constexpr uint8_t TCP_SYN = 0x02;
constexpr uint8_t TCP_RST = 0x04;
constexpr uint8_t TCP_ACK = 0x10;

using Frame = std::vector<uint8_t>;

inline uint16_t frame_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t frame_get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
inline void frame_put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void frame_put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline uint16_t frame_ethertype(const Frame& f) { return f.size() >= ETH_HEADER_BYTES ? frame_get16(&f[12]) : 0; }

// An IPv4 packet inside a frame, checked: header length, total length within
// the frame. l4 is the offset of the transport header, l4_bytes its length
// with the payload; ports and TCP fields are read when the header is whole
// and the packet is not a later fragment.
struct Ipv4Packet {
  size_t ip = ETH_HEADER_BYTES;
  size_t l4 = 0;
  size_t l4_bytes = 0;
  uint8_t proto = 0;
  uint32_t src = 0;
  uint32_t dst = 0;
  bool has_ports = false;
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint8_t tcp_flags = 0;
  uint32_t tcp_seq = 0;
  uint32_t tcp_ack = 0;
  size_t tcp_data_bytes = 0;
};
bool frame_ipv4(const Frame& f, Ipv4Packet* packet);

// Internet checksum over bytes, starting from a partial sum.
uint16_t frame_checksum(const uint8_t* data, size_t length, uint32_t sum = 0);
// Recomputes the IPv4 header checksum and the TCP or UDP checksum (a UDP
// checksum of 0, "none", stays 0) after a field was rewritten.
void frame_fix_checksums(Frame& f);

// Rewrites an address or port of an IPv4 frame (checksums are left to
// frame_fix_checksums).
void frame_set_src(Frame& f, const Ipv4Packet& packet, uint32_t address, uint16_t port);
void frame_set_dst(Frame& f, const Ipv4Packet& packet, uint32_t address, uint16_t port);

// A new frame: Ethernet header, IPv4 header (TTL 64, no options) and the
// given transport bytes, with both checksums set.
Frame frame_build_ipv4(const uint8_t dst_mac[6], const uint8_t src_mac[6], uint32_t src, uint32_t dst,
                       uint8_t proto, const uint8_t* l4, size_t l4_bytes);
// A new frame carrying one UDP datagram.
Frame frame_build_udp(const uint8_t dst_mac[6], const uint8_t src_mac[6], uint32_t src, uint16_t src_port,
                      uint32_t dst, uint16_t dst_port, const uint8_t* data, size_t length);
// A bare TCP segment (no options, no data) with the given flags.
Frame frame_build_tcp(const uint8_t dst_mac[6], const uint8_t src_mac[6], uint32_t src, uint16_t src_port,
                      uint32_t dst, uint16_t dst_port, uint32_t seq, uint32_t ack, uint8_t flags);

// Lowers the MSS option of a TCP SYN to at most mss; true when it changed.
bool frame_clamp_mss(Frame& f, const Ipv4Packet& packet, uint16_t mss);
