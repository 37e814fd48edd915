// The weather on the module's links, firmware side: the conditions of the
// link an interface is on (its access point's or the soft AP's), the delay
// and loss they give, the faults the board asks for, and the TCP relay that
// carries every connection of the module through its link.
//
// Every TCP connection of the module runs through a relay thread
// (link_relay_host.cpp): the firmware's socket is one end of a socket pair,
// the relay holds the host connection to the peer and moves bytes both ways
// with the link's latency, jitter (never reordering the stream), rate and
// segmenting, and acts on stall, reset and half-close faults. Datagrams (UDP,
// DNS, ping) take the delay and the loss of the link in their own calls.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/host/net/netif_host.h"
#include "platform/host/radio/world_link.h"
#include "platform/wifi.h"

// The current conditions of the interface's link; loss_hundredths already
// holds the loss of a weak signal. A clear link while the interface is down.
LinkSettings link_host_settings(WifiInterface interface);

// One-way delay of one packet in microseconds: latency, plus or minus up to
// the jitter (never below 0).
uint64_t link_host_delay_us(const LinkSettings& settings);
// Whether one datagram is lost to the link's loss.
bool link_host_lost(const LinkSettings& settings);
uint64_t link_host_now_us();

// Time a piece of bytes takes on a link of rate_kbps: the pacing of one
// direction, carried from piece to piece. Returns the time the piece may go
// (microseconds, monotonic); an idle link starts afresh.
struct LinkPacer {
  uint64_t free_at_us = 0;
  uint64_t take(uint64_t now_us, uint32_t bytes, uint32_t rate_kbps);
};

// Starts watching at the newest fault: older faults do not apply.
void link_host_fault_watch(LinkFaultWatch& watch);
// Faults newer than the last look that match the connection (module's local
// port, peer as the module sees it); counts each as a hit.
LinkFaultNews link_host_fault_news(LinkFaultWatch& watch, uint16_t module_port, HostEndpoint module_peer);
// Whether a "drop N" fault takes this datagram (and counts it down).
bool link_host_fault_drops(uint16_t module_port, HostEndpoint module_peer);

// ---- TCP relay (link_relay_host.cpp) ---------------------------------------------------
struct LinkRelay;

struct LinkRelayEnds {
  int module_fd = -1;  // the firmware's side: a non-blocking stream socket
  std::shared_ptr<LinkRelay> relay;
};
// Puts the connected host socket fd (which the relay takes over) on the
// interface's link; module_port and module_peer name the connection for
// faults. False when no relay could be made: fd stays the caller's.
bool link_relay_start(WifiInterface interface, int fd, uint16_t module_port, HostEndpoint module_peer,
                      LinkRelayEnds* ends);
// True once the connection was reset (by the peer or by a fault): the
// firmware's side then reports an error instead of an orderly close.
bool link_relay_was_reset(const LinkRelay& relay);
// Delay before a connection attempt goes out and after it is answered: one
// way each (SYN out, SYN-ACK back).
void link_host_handshake_delay(WifiInterface interface, int wake_fd);

// ---- datagrams -------------------------------------------------------------------------
// Sends the datagram after the link's delay and pacing from a sender thread
// (a copy of fd is kept until then). False: send it now yourself.
bool link_host_send_later(WifiInterface interface, int fd, uint32_t host_address, uint16_t host_port,
                          const void* data, uint32_t length);
// When a datagram that arrived at arrival_us may reach the firmware.
uint64_t link_host_receive_due_us(WifiInterface interface, uint64_t arrival_us, uint32_t bytes);
