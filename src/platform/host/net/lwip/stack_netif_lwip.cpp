// The interfaces' IP set-up on lwIP: static addresses on the netif, or
// lwIP's DHCP client, whose exchange the board's access point answers.
#include <unistd.h>

#include <condition_variable>

#include "lwip/dhcp.h"
#include "lwip/dns.h"
#include "lwip/etharp.h"
#include "lwip/netif.h"
#include "lwip/timeouts.h"
#include "platform/host/net/lwip/lwip_stack.h"
#include "platform/host/net/lwip/service_bridge_lwip.h"
#include "platform/host/net/stack_netif.h"
#include "platform/host/radio/world.h"

namespace {

// Gap between the two gratuitous ARPs sent by stack_netif_announce.
constexpr uint32_t ANNOUNCE_AGAIN_MS = 200;
// Poll interval of stack_netif_wait_carried; usleep gets it in microseconds, 5 * 1000 = 5000.
constexpr uint32_t CARRIED_POLL_MS = 5;

// Notified by dhcp_status whenever the netif's status changes; stack_netif_dhcp waits on it.
std::condition_variable s_dhcp_changed;

// Host-order value to lwIP's network-order address; value_of does the reverse.
ip4_addr_t ip4(uint32_t value) {
  ip4_addr_t a;
  ip4_addr_set_u32(&a, lwip_htonl(value));
  return a;
}

uint32_t value_of(const ip4_addr_t* a) { return lwip_ntohl(ip4_addr_get_u32(a)); }

void dhcp_status(netif*) { s_dhcp_changed.notify_all(); }

}  // namespace

void net_stack_attach(int frames_fd) { lwip_stack_start(frames_fd); }

bool stack_netif_on_frames() { return true; }

// Clears the addresses, brings the netif and its link up, and runs DHCP until an address is
// supplied. On time-out it releases DHCP and takes the netif down. On success the lease is filled
// in host order. Only the station interface becomes the default route.
bool stack_netif_dhcp(WifiInterface interface, uint32_t timeout_ms, StackLease* lease) {
  LwipCall call;
  netif* n = lwip_stack_netif(interface);
  netif_set_addr(n, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4);
  netif_set_up(n);
  netif_set_link_up(n);
  netif_set_status_callback(n, dhcp_status);
  if (dhcp_start(n) != ERR_OK) return false;
  // This is an absolute time on the stack's clock; a timeout_ms of 0 gives a deadline that has
  // already passed.
  uint64_t deadline = lwip_stack_now_ms() + timeout_ms;
  // The netif's status callback tells when the lease's address is set.
  if (!lwip_wait(call, s_dhcp_changed, deadline, [n] { return dhcp_supplied_address(n) != 0; })) {
    dhcp_release_and_stop(n);
    netif_set_down(n);
    return false;
  }
  lease->address = value_of(netif_ip4_addr(n));
  lease->netmask = value_of(netif_ip4_netmask(n));
  lease->gateway = value_of(netif_ip4_gw(n));
  if (interface == WIFI_STA_INTERFACE) netif_set_default(n);
  return true;
}

// The board carries the interface on the host (host_block is its business).
bool stack_netif_up(WifiInterface interface, const StackLease& lease, uint32_t, std::string*) {
  LwipCall call;
  netif* n = lwip_stack_netif(interface);
  // When DHCP already holds this exact address, DHCP keeps running; otherwise DHCP stops and the
  // lease is set as a static address.
  if (dhcp_supplied_address(n) && value_of(netif_ip4_addr(n)) == lease.address) return true;
  dhcp_stop(n);
  ip4_addr_t address = ip4(lease.address), netmask = ip4(lease.netmask), gateway = ip4(lease.gateway);
  netif_set_addr(n, &address, &netmask, &gateway);
  netif_set_up(n);
  netif_set_link_up(n);
  if (interface == WIFI_STA_INTERFACE) netif_set_default(n);
  return true;
}

namespace {

// Runs both directly and as an lwIP timer. An interface that is down or has no address sends
// nothing.
void announce(void* arg) {
  auto* n = static_cast<netif*>(arg);
  if (netif_is_up(n) && !ip4_addr_isany_val(*netif_ip4_addr(n))) etharp_gratuitous(n);
}

}  // namespace

// Twice, a moment apart, as hosts announce an address (RFC 5227): the board
// may read the interface's state just after the first.
void stack_netif_announce(WifiInterface interface) {
  LwipCall call;
  netif* n = lwip_stack_netif(interface);
  announce(n);
  // Dropping any pending second announcement first keeps at most one of them queued, however often
  // this is called.
  sys_untimeout(announce, n);
  sys_timeout(ANNOUNCE_AGAIN_MS, announce, n);
}

// Polls without the stack lock. It returns when the board reports a host address for the
// interface, or when max_ms has passed; the caller cannot tell which.
void stack_netif_wait_carried(WifiInterface interface, uint32_t max_ms) {
  const WorldModule& module = world().module;
  const std::atomic<uint32_t>& host = interface == WIFI_AP_INTERFACE ? module.ap_host_address : module.sta_host_address;
  const uint64_t deadline = lwip_stack_now_ms() + max_ms;
  while (host.load() == 0 && lwip_stack_now_ms() < deadline) usleep(CARRIED_POLL_MS * 1000);
}

void net_stack_flush(uint32_t max_ms) { lwip_stack_flush(max_ms); }

// Undoes stack_netif_up and stack_netif_dhcp: releases DHCP, takes the link and the netif down,
// and clears the addresses.
void stack_netif_down(WifiInterface interface) {
  LwipCall call;
  netif* n = lwip_stack_netif(interface);
  dhcp_release_and_stop(n);
  netif_set_link_down(n);
  netif_set_down(n);
  netif_set_addr(n, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4);
}

// The descriptor returned is the bridge's local listening socket, or -1.
int stack_service_listen(WifiInterface interface, uint16_t port, int backlog) {
  return lwip_bridge_listen(interface, port, backlog);
}

void stack_service_close(int fd) { lwip_bridge_close_listener(fd); }
