// UDP sockets of the socket seam on lwIP's raw API.
//
// Datagrams that arrive wait in the record's queue (a few, as an MCU keeps
// a few packets) until the firmware receives them; more are dropped, as a
// stack out of packets drops them. A datagram becomes one packet seen as
// fragments of 1472 bytes, the data of the first IP fragment of a large
// datagram, so the firmware, which takes only the first fragment, gets what
// an MCU stack would give it.
#include <cstring>

#include "lwip/udp.h"
#include "platform/host/net/lwip/lwip_socket.h"
#include "platform/host/net/net_host.h"

struct NetUdpSocket {
  NetHandle handle;
  WifiInterface interface = WIFI_STA_INTERFACE;
  udp_pcb* pcb = nullptr;
  std::condition_variable changed;
  NetPacket* queue[8] = {};
  uint32_t first = 0;
  uint32_t count = 0;
  bool shut = false;  // shut down (or deleted by another thread): receives fail
  int32_t service = -1;
};

namespace {

constexpr uint32_t UDP_SOCKETS = 32;
constexpr uint32_t QUEUE_MAX = 8;

NetUdpSocket s_sockets[UDP_SOCKETS];
uint32_t s_next_socket = 0;

NetUdpSocket* record(NetUdpSocket* socket) { return net_host_record(s_sockets, socket); }

void on_datagram(void* arg, udp_pcb*, pbuf* p, const ip_addr_t* address, u16_t port) {
  auto* s = static_cast<NetUdpSocket*>(arg);
  if (s == nullptr || s->shut || s->count == QUEUE_MAX) {
    pbuf_free(p);
    return;
  }
  NetPacket* packet = net_host_packet_new(p->tot_len, NET_UDP_FRAGMENT_DATA);
  if (packet == nullptr) {
    pbuf_free(p);
    return;
  }
  pbuf_copy_partial(p, packet->data, p->tot_len, 0);
  pbuf_free(p);
  packet->has_sender = true;
  packet->sender_ip = lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(address)));
  packet->sender_port = port;
  s->queue[(s->first + s->count) % QUEUE_MAX] = packet;
  ++s->count;
  s->changed.notify_all();
}

void drop_queue(NetUdpSocket* s) {
  while (s->count > 0) {
    net_packet_delete(s->queue[s->first]);
    s->first = (s->first + 1) % QUEUE_MAX;
    --s->count;
  }
  s->first = 0;
}

}  // namespace

int32_t net_udp_create(NetUdpSocket** socket, uint16_t port, WifiInterface interface, uint16_t* bound_port) {
  if (socket == nullptr) return NET_BAD_ARGUMENT;
  *socket = nullptr;
  int32_t index = net_host_handle_claim(UDP_SOCKETS, &s_next_socket,
                                        [](uint32_t i) -> NetHandle& { return s_sockets[i].handle; });
  if (index < 0) return NET_NO_RESOURCES;
  NetUdpSocket* s = &s_sockets[index];
  int32_t result = NET_SUCCESS;
  {
    LwipCall call;
    ip4_addr_t address;
    udp_pcb* pcb = nullptr;
    ip_addr_t local;
    if (!lwip_socket_interface_address(interface, &address)) {
      result = WIFI_NOT_UP;
    } else if ((pcb = udp_new_ip_type(IPADDR_TYPE_V4)) == nullptr) {
      result = NET_NO_RESOURCES;
    } else if (ip_addr_copy_from_ip4(local, address), udp_bind(pcb, &local, port) != ERR_OK) {
      udp_remove(pcb);
      result = NET_ERROR;
    } else {
      s->interface = interface;
      s->pcb = pcb;
      s->first = s->count = 0;
      s->shut = false;
      udp_recv(pcb, on_datagram, s);
      if (bound_port != nullptr) *bound_port = pcb->local_port;
      s->service = lwip_socket_service_opened(interface, false, pcb->local_port);
      *socket = s;
    }
  }
  if (result != NET_SUCCESS) {
    // Give the claimed record back.
    *socket = nullptr;
    net_host_handle_retire(s->handle);
  }
  return result;
}

int32_t net_udp_receive(NetUdpSocket* socket, NetPacket** packet, uint32_t timeout_ms) {
  NetUdpSocket* s = record(socket);
  NetUse<NetUdpSocket> use(s);
  if (!use.valid() || packet == nullptr) return NET_BAD_ARGUMENT;
  *packet = nullptr;
  LwipCall call;
  if (!lwip_wait(call, s->changed, lwip_socket_deadline(timeout_ms), [s] { return s->count > 0 || s->shut; })) {
    return NET_TIMEOUT;
  }
  if (s->shut) return NET_NOT_CONNECTED;
  *packet = s->queue[s->first];
  s->first = (s->first + 1) % QUEUE_MAX;
  --s->count;
  return NET_SUCCESS;
}

int32_t net_udp_send(NetUdpSocket* socket, const NetIpAddress& address, uint16_t port, const void* data,
                     uint16_t length) {
  NetUdpSocket* s = record(socket);
  NetUse<NetUdpSocket> use(s);
  if (!use.valid() || address.version != 4 || port == 0 || (data == nullptr && length != 0)) {
    return NET_BAD_ARGUMENT;
  }
  LwipCall call;
  if (s->shut || s->pcb == nullptr) return NET_NOT_CONNECTED;
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, length, PBUF_RAM);
  if (p == nullptr) return NET_NO_RESOURCES;
  pbuf_take(p, data, length);
  ip_addr_t peer;
  ip_addr_set_ip4_u32_val(peer, lwip_htonl(address.ipv4));
  err_t error = udp_sendto(s->pcb, p, &peer, port);
  pbuf_free(p);
  // A datagram lost on its way (no ARP answer yet, a full channel) is not
  // the sender's failure, as on a real stack.
  if (error == ERR_RTE) return NET_ERROR;
  if (error == ERR_MEM) return NET_NO_RESOURCES;
  return NET_SUCCESS;
}

int32_t net_udp_shutdown(NetUdpSocket* socket) {
  NetUdpSocket* s = record(socket);
  NetUse<NetUdpSocket> use(s);
  if (!use.valid()) return NET_BAD_ARGUMENT;
  LwipCall call;
  s->shut = true;
  s->changed.notify_all();
  return NET_SUCCESS;
}

int32_t net_udp_delete(NetUdpSocket* socket) {
  NetUdpSocket* s = record(socket);
  if (s == nullptr) return NET_BAD_ARGUMENT;
  NetDeleter deleter = net_host_deleter(s->handle);
  if (deleter == NetDeleter::INVALID) return NET_BAD_ARGUMENT;
  // Another thread only ends the waits; the owner frees the record.
  if (deleter == NetDeleter::OTHER) return net_udp_shutdown(s);
  {
    LwipCall call;
    s->shut = true;
    s->changed.notify_all();
  }
  net_host_handle_retire(s->handle);
  LwipCall call;
  lwip_socket_service_closed(s->service);
  s->service = -1;
  if (s->pcb != nullptr) udp_remove(s->pcb);
  s->pcb = nullptr;
  drop_queue(s);
  return NET_SUCCESS;
}
