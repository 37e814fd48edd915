// Packets of the virtual network stack: one allocation holding the record
// and its data, seen by the firmware as a chain of fragments of a fixed size
// (a TCP packet is a single fragment; a large UDP datagram has several).
#include <cstdlib>

#include "platform/host/net/net_host.h"

NetPacket* net_host_packet_new(uint16_t length, uint16_t fragment) {
  auto* packet = static_cast<NetPacket*>(std::malloc(sizeof(NetPacket) + length));
  if (packet == nullptr) return nullptr;
  packet->length = length;
  packet->fragment = fragment == 0 ? 1 : fragment;
  packet->has_sender = false;
  packet->sender_ip = 0;
  packet->sender_port = 0;
  return packet;
}

int32_t net_packet_data(NetPacket* packet, uint16_t offset, uint8_t** data, uint16_t* fragment_length,
                        uint16_t* total_length) {
  if (packet == nullptr || data == nullptr || fragment_length == nullptr || total_length == nullptr) {
    return NET_BAD_ARGUMENT;
  }
  *total_length = packet->length;
  if (offset >= packet->length) {
    *data = packet->data + packet->length;
    *fragment_length = 0;
    return offset == packet->length ? NET_SUCCESS : NET_BAD_ARGUMENT;
  }
  // The rest of the fragment that holds the offset.
  uint32_t fragment_end = (offset / packet->fragment + 1u) * packet->fragment;
  if (fragment_end > packet->length) fragment_end = packet->length;
  *data = packet->data + offset;
  *fragment_length = static_cast<uint16_t>(fragment_end - offset);
  return NET_SUCCESS;
}

int32_t net_packet_delete(NetPacket* packet) {
  if (packet == nullptr) return NET_BAD_ARGUMENT;
  std::free(packet);
  return NET_SUCCESS;
}

int32_t net_udp_packet_sender(NetPacket* packet, NetIpAddress* address, uint16_t* port) {
  if (packet == nullptr || address == nullptr || port == nullptr || !packet->has_sender) return NET_BAD_ARGUMENT;
  address->version = 4;
  address->ipv4 = packet->sender_ip;
  *port = packet->sender_port;
  return NET_SUCCESS;
}
