// ARP on the access point's side of the link. The access point answers a
// request for any address but the asker's own with its MAC: the gateway and
// the DNS servers are its own services, every other address of the subnet
// is reached through it (its uplink carries other modules and host programs
// alike). A probe (sender 0.0.0.0) and a gratuitous announcement (sender =
// target) are never answered, so the module's address conflict check passes.
#pragma once

#include <cstdint>

#include "platform/host/ap/frame.h"

constexpr size_t ARP_FRAME_BYTES = ETH_HEADER_BYTES + 28;
constexpr uint16_t ARP_REQUEST = 1;
constexpr uint16_t ARP_REPLY = 2;

// An Ethernet/IPv4 ARP message, checked; false for anything else.
struct ArpMessage {
  uint16_t op = 0;
  uint8_t sender_mac[6] = {};
  uint32_t sender = 0;
  uint8_t target_mac[6] = {};
  uint32_t target = 0;
};
bool arp_parse(const Frame& f, ArpMessage* message);
Frame arp_build(uint16_t op, const uint8_t dst_mac[6], const uint8_t sender_mac[6], uint32_t sender,
                const uint8_t target_mac[6], uint32_t target);

// The access point's answer to a frame from the module (ap_mac: the access
// point's MAC); false when it gives none.
bool arp_answer(const Frame& request, const uint8_t ap_mac[6], Frame* reply);
