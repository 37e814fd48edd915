// The module's stack input: frames from the board, as the frame channel
// delivers them, into the lwIP netifs. The station interface is up at
// 10.0.0.2/24 with a TCP server on port 5000 that takes every client and a
// UDP socket on port 5000; the soft AP is down, so its frames are counted and
// dropped. Malformed frames must be dropped and counted, never crash.
//
// Input: a list of messages, each a 2-byte big-endian length and that many
// bytes (byte 0 the interface, then the Ethernet frame); lwIP's timers run
// between messages.
#include <cstdint>
#include <cstring>

#include "lwip/init.h"
#include "lwip/netif.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"
#include "platform/host/net/lwip/lwip_netif.h"
#include "platform/host/net/lwip/lwip_stack.h"
#include "platform/host/radio/world.h"

namespace {

WorldFrameCounters s_counters[2];

err_t take_data(void*, tcp_pcb* pcb, pbuf* p, err_t) {
  if (p == nullptr) {
    tcp_close(pcb);
    return ERR_OK;
  }
  tcp_recved(pcb, p->tot_len);
  // Answer with what came, so the send path runs too.
  if (tcp_sndbuf(pcb) >= p->tot_len && p->len == p->tot_len) tcp_write(pcb, p->payload, p->len, TCP_WRITE_FLAG_COPY);
  pbuf_free(p);
  return ERR_OK;
}

err_t take_client(void*, tcp_pcb* pcb, err_t error) {
  if (error != ERR_OK || pcb == nullptr) return ERR_VAL;
  tcp_recv(pcb, take_data);
  return ERR_OK;
}

void take_datagram(void*, udp_pcb* pcb, pbuf* p, const ip_addr_t* address, u16_t port) {
  udp_sendto(pcb, p, address, port);
  pbuf_free(p);
}

bool set_up() {
  lwip_init();
  lwip_netif_init_all(s_counters);
  netif* station = lwip_netif_of(WIFI_STA_INTERFACE);
  ip4_addr_t address, netmask, gateway;
  IP4_ADDR(&address, 10, 0, 0, 2);
  IP4_ADDR(&netmask, 255, 255, 255, 0);
  IP4_ADDR(&gateway, 10, 0, 0, 1);
  netif_set_addr(station, &address, &netmask, &gateway);
  netif_set_up(station);
  netif_set_link_up(station);
  tcp_pcb* server = tcp_new();
  tcp_bind(server, IP4_ADDR_ANY, 5000);
  tcp_pcb* listener = tcp_listen(server);
  tcp_accept(listener, take_client);
  udp_pcb* datagrams = udp_new();
  udp_bind(datagrams, IP4_ADDR_ANY, 5000);
  udp_recv(datagrams, take_datagram, nullptr);
  return true;
}

}  // namespace

int32_t wifi_mac_get(uint8_t mac[6]) {
  const uint8_t module[6] = {0x02, 0x54, 0x41, 0x10, 0x00, 0x01};
  memcpy(mac, module, 6);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  while (size >= 2) {
    size_t length = static_cast<size_t>(data[0] << 8 | data[1]);
    data += 2;
    size -= 2;
    if (length > size) length = size;
    lwip_stack_frame_input(data, length);
    lwip_netif_deliver_own();
    sys_check_timeouts();
    data += length;
    size -= length;
  }
  return 0;
}
