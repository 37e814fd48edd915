// The netifs of the station and soft-AP interfaces and their frame driver.
//
// Frames go to the board as one message each on the frame channel (a
// SOCK_SEQPACKET socket): the interface byte, then the Ethernet II frame.
// A frame that the channel cannot take now is dropped, as a radio's full
// transmit queue drops it; TCP sends it again.
#include "platform/host/net/lwip/lwip_netif.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "lwip/etharp.h"
#include "lwip/ip4.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/ethernet.h"
#include "lwip/prot/ip4.h"
#include "lwip/prot/udp.h"
#include "lwip/prot/ip.h"
#include "netif/ethernet.h"
#include "platform/host/net/lwip/lwip_stack.h"
#include "platform/host/radio/world.h"

namespace {

netif s_netifs[2];
int s_frames_fd = -1;
WorldFrameCounters* s_counters = nullptr;

WorldFrameCounters& counters(int interface) { return s_counters[interface == 1 ? 1 : 0]; }

// The kind of a frame the module sends, for the counters: ARP, DHCP (UDP to
// port 67) or DNS (UDP to port 53).
void count_kind(WorldFrameCounters& c, const uint8_t* frame, size_t length) {
  if (length < SIZEOF_ETH_HDR) return;
  uint16_t type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
  if (type == ETHTYPE_ARP) {
    ++c.arp;
    return;
  }
  if (type != ETHTYPE_IP || length < SIZEOF_ETH_HDR + IP_HLEN + UDP_HLEN) return;
  const uint8_t* ip = frame + SIZEOF_ETH_HDR;
  size_t header = static_cast<size_t>(ip[0] & 0x0F) * 4;
  if (ip[9] != IP_PROTO_UDP || length < SIZEOF_ETH_HDR + header + UDP_HLEN) return;
  const uint8_t* udp = ip + header;
  uint16_t port = static_cast<uint16_t>(udp[2] << 8 | udp[3]);
  if (port == 67) ++c.dhcp;
  if (port == 53) ++c.dns;
}

err_t link_output(netif* n, pbuf* p) {
  int interface = lwip_netif_interface(n);
  WorldFrameCounters& c = counters(interface);
  uint8_t message[LWIP_FRAME_MAX + 1];
  if (p->tot_len > LWIP_FRAME_MAX) {
    ++c.dropped_malformed;
    return ERR_IF;
  }
  message[0] = static_cast<uint8_t>(interface);
  pbuf_copy_partial(p, message + 1, p->tot_len, 0);
  size_t length = p->tot_len;
  // Short frames are padded to Ethernet's minimum, as a driver does.
  if (length < 60) {
    memset(message + 1 + length, 0, 60 - length);
    length = 60;
  }
  if (s_frames_fd < 0) {
    ++c.dropped_full;
    return ERR_IF;
  }
  ssize_t sent = send(s_frames_fd, message, length + 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0) {
    ++c.dropped_full;
    return ERR_OK;  // lost on the air: the protocols above recover
  }
  ++c.sent;
  count_kind(c, message + 1, length);
  return ERR_OK;
}

// Packets for one of the module's own addresses never reach the air: they
// come straight back in, from the stack thread, as through a loopback.
constexpr size_t OWN_QUEUE = 16;
struct OwnPacket {
  pbuf* p;
  netif* n;
};
OwnPacket s_own[OWN_QUEUE];
size_t s_own_count = 0;
void (*s_wake)() = nullptr;

err_t ip_output(netif* n, pbuf* p, const ip4_addr_t* destination) {
  for (netif& own : s_netifs) {
    if (!netif_is_up(&own) || !ip4_addr_cmp(destination, netif_ip4_addr(&own))) continue;
    if (s_own_count == OWN_QUEUE) return ERR_MEM;
    pbuf* copy = pbuf_clone(PBUF_RAW, PBUF_RAM, p);
    if (copy == nullptr) return ERR_MEM;
    s_own[s_own_count++] = OwnPacket{copy, &own};
    if (s_wake != nullptr) s_wake();
    return ERR_OK;
  }
  return etharp_output(n, p, destination);
}

err_t netif_setup(netif* n) {
  n->mtu = 1500;
  n->hwaddr_len = ETH_HWADDR_LEN;
  wifi_mac_get(n->hwaddr);
  n->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET;
  n->output = ip_output;
  n->linkoutput = link_output;
  return ERR_OK;
}

}  // namespace

void lwip_netif_init_all(WorldFrameCounters* frame_counters) {
  s_counters = frame_counters;
  const char* names[2] = {"st", "ap"};
  for (int i = 0; i < 2; ++i) {
    netif* n = &s_netifs[i];
    netif_add(n, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4, nullptr, netif_setup, ethernet_input);
    n->name[0] = names[i][0];
    n->name[1] = names[i][1];
    WorldFrameCounters& c = counters(i);
    c.sent = 0;
    c.received = 0;
    c.dropped_malformed = 0;
    c.dropped_down = 0;
    c.dropped_full = 0;
    c.arp = 0;
    c.dhcp = 0;
    c.dns = 0;
  }
}

void lwip_netif_attach_channel(int frames_fd, void (*wake)()) {
  s_frames_fd = frames_fd;
  s_wake = wake;
}

void lwip_netif_deliver_own() {
  OwnPacket packets[OWN_QUEUE];
  size_t count = s_own_count;
  for (size_t i = 0; i < count; ++i) packets[i] = s_own[i];
  s_own_count = 0;
  for (size_t i = 0; i < count; ++i) {
    if (ip4_input(packets[i].p, packets[i].n) != ERR_OK) pbuf_free(packets[i].p);
  }
}

netif* lwip_netif_of(WifiInterface interface) { return &s_netifs[interface == WIFI_AP_INTERFACE ? 1 : 0]; }

netif* lwip_stack_netif(WifiInterface interface) { return lwip_netif_of(interface); }

WifiInterface lwip_netif_interface(const netif* n) { return n == &s_netifs[1] ? WIFI_AP_INTERFACE : WIFI_STA_INTERFACE; }

void lwip_stack_frame_input(const uint8_t* message, size_t length) {
  if (length < 1 + LWIP_FRAME_MIN || length > 1 + LWIP_FRAME_MAX || message[0] > 1) {
    ++counters(length > 0 ? message[0] : 0).dropped_malformed;
    return;
  }
  netif* n = &s_netifs[message[0]];
  WorldFrameCounters& c = counters(message[0]);
  if (!netif_is_up(n) || !netif_is_link_up(n)) {
    ++c.dropped_down;
    return;
  }
  size_t frame_length = length - 1;
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(frame_length), PBUF_POOL);
  if (p == nullptr) {
    ++c.dropped_full;
    return;
  }
  pbuf_take(p, message + 1, static_cast<u16_t>(frame_length));
  ++c.received;
  if (n->input(p, n) != ERR_OK) pbuf_free(p);
}

// Outgoing packets: the interface whose address is the source; without one,
// the interface whose subnet holds the destination, else the station's
// default route, else the soft AP. Also for 127.0.0.0/8, which the module's
// networks use.
extern "C" netif* tarko_lwip_route(const ip4_addr_t* src, const ip4_addr_t* dest) {
  auto usable = [](netif* n) { return netif_is_up(n) && netif_is_link_up(n) && !ip4_addr_isany_val(*netif_ip4_addr(n)); };
  for (netif& n : s_netifs) {
    if (!usable(&n)) continue;
    if (src != nullptr && !ip4_addr_isany(src) && ip4_addr_cmp(src, netif_ip4_addr(&n))) return &n;
  }
  for (netif& n : s_netifs) {
    if (usable(&n) && ip4_addr_netcmp(dest, netif_ip4_addr(&n), netif_ip4_netmask(&n))) return &n;
  }
  if (usable(&s_netifs[0])) return &s_netifs[0];
  if (usable(&s_netifs[1])) return &s_netifs[1];
  return nullptr;
}
