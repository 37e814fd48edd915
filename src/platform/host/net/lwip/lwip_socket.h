// What the lwIP sockets share: the interfaces' addresses, deadlines and the
// listing of listening services.
#pragma once

#include <cstdint>

#include "lwip/ip4_addr.h"
#include "platform/host/net/lwip/lwip_stack.h"
#include "platform/net.h"
#include "platform/wifi.h"

// The interface's address (stack lock held); false while it is down.
bool lwip_socket_interface_address(WifiInterface interface, ip4_addr_t* address);
struct tcp_pcb;
// A new connection's settings (stack lock held): no Nagle (the firmware
// gathers bytes itself), and a first retransmission time-out of 1 s.
void lwip_socket_tune_tcp(tcp_pcb* pcb);
// Absolute deadline of a time-out; NET_WAIT_FOREVER gives UINT64_MAX.
uint64_t lwip_socket_deadline(uint32_t timeout_ms);
// A listening service of the module, listed for the board (netif_host.h);
// the slot for the close call.
int32_t lwip_socket_service_opened(WifiInterface interface, bool tcp, uint16_t port);
void lwip_socket_service_closed(int32_t slot);
