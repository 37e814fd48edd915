/*
 * Reads and builds Ethernet ARP frames and answers requests on the access point's behalf.
 * arp_answer runs a frame through arp_parse, keeps only real requests, and hands the fields to
 * arp_build with ap_mac as the sender hardware address.
 */
#include "platform/host/ap/arp_answer.h"

#include <cstring>

namespace {

constexpr uint16_t ARP_HTYPE_ETHERNET = 1;

}  // namespace

bool arp_parse(const Frame& f, ArpMessage* m) {
  if (frame_ethertype(f) != ETHERTYPE_ARP || f.size() < ARP_FRAME_BYTES) return false;
  const uint8_t* a = &f[ETH_HEADER_BYTES];
  // Only Ethernet hardware (type 1, length 6) carrying IPv4 (length 4) is accepted.
  if (frame_get16(a) != ARP_HTYPE_ETHERNET || frame_get16(a + 2) != ETHERTYPE_IPV4 || a[4] != 6 || a[5] != 4) {
    return false;
  }
  m->op = frame_get16(a + 6);
  memcpy(m->sender_mac, a + 8, 6);
  m->sender = frame_get32(a + 14);
  memcpy(m->target_mac, a + 18, 6);
  m->target = frame_get32(a + 24);
  // The fields are filled in even when the opcode is neither request nor reply.
  return m->op == ARP_REQUEST || m->op == ARP_REPLY;
}

Frame arp_build(uint16_t op, const uint8_t dst_mac[6], const uint8_t sender_mac[6], uint32_t sender,
                const uint8_t target_mac[6], uint32_t target) {
  Frame f(ARP_FRAME_BYTES, 0);
  memcpy(&f[0], dst_mac, 6);
  memcpy(&f[6], sender_mac, 6);
  frame_put16(&f[12], ETHERTYPE_ARP);
  uint8_t* a = &f[ETH_HEADER_BYTES];
  frame_put16(a, ARP_HTYPE_ETHERNET);
  frame_put16(a + 2, ETHERTYPE_IPV4);
  a[4] = 6;
  a[5] = 4;
  frame_put16(a + 6, op);
  memcpy(a + 8, sender_mac, 6);
  frame_put32(a + 14, sender);
  memcpy(a + 18, target_mac, 6);
  frame_put32(a + 24, target);
  return f;
}

bool arp_answer(const Frame& request, const uint8_t ap_mac[6], Frame* reply) {
  ArpMessage m;
  if (!arp_parse(request, &m) || m.op != ARP_REQUEST) return false;
  // The reply's sender address is the asked-for target, so the asker maps that address to ap_mac;
  // its target is the asker itself.
  if (m.sender == 0 || m.sender == m.target || m.target == 0) return false;
  *reply = arp_build(ARP_REPLY, m.sender_mac, ap_mac, m.target, m.sender_mac, m.sender);
  return true;
}
