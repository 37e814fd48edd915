// Shared pieces of the lwIP sockets.
#include "platform/host/net/lwip/lwip_socket.h"

#include "lwip/netif.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "platform/host/radio/world.h"

bool lwip_socket_interface_address(WifiInterface interface, ip4_addr_t* address) {
  netif* n = lwip_stack_netif(interface);
  if (!netif_is_up(n) || ip4_addr_isany_val(*netif_ip4_addr(n))) return false;
  if (address != nullptr) ip4_addr_copy(*address, *netif_ip4_addr(n));
  return true;
}

// lwIP starts with 3 s; 1 s is RFC 6298's first time-out. The deviation
// starts there too, and the round trips measured then shrink it (to three
// ticks of the slow timer, 600 ms, on a link with no delay).
void lwip_socket_tune_tcp(tcp_pcb* pcb) {
  tcp_nagle_disable(pcb);
  constexpr s16_t FIRST_RTO_TICKS = 1000 / TCP_SLOW_INTERVAL;
  pcb->rto = FIRST_RTO_TICKS;
  pcb->sv = FIRST_RTO_TICKS;
}

uint64_t lwip_socket_deadline(uint32_t timeout_ms) {
  if (timeout_ms == NET_WAIT_FOREVER) return UINT64_MAX;
  return lwip_stack_now_ms() + timeout_ms;
}

// The board forwards the host address's port to the module's port, prints
// the service and fills in its host endpoint.
int32_t lwip_socket_service_opened(WifiInterface interface, bool tcp, uint16_t port) {
  return world_service_open(world().module, interface, tcp, port, 0, 0);
}

void lwip_socket_service_closed(int32_t slot) { world_service_close(world().module, slot); }
