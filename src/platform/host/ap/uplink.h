// The access point's uplink to the host: user-mode networking (libslirp),
// the way emulators bridge a guest's frames to the host's sockets.
//
// Two slirp instances carry one interface: one for destinations on this
// host's loopback, whose sockets leave from the module's host address (so a
// host program sees the module at the address it reaches it at), and one for
// destinations beyond the host, whose sockets leave from the host's own
// address by its routing (a socket bound to a loopback address reaches no
// other network). Listening services of the module are host forwardings of
// the loopback instance at the module's host address.
//
// Frames are translated on the way, statelessly and both ways: a peer in the
// module's /24 that a mapped block carries (127.P.Q.x for a.b.c.x), and ports
// below 1024 of loopback peers at the low-port offset (a DNS server known at
// A:53 is asked at A:10053). slirp's own virtual network, 127.0.0.0/30 with
// its host at 127.0.0.1, holds no world address, so every other destination
// passes through slirp unchanged; a host program on loopback that connects to
// a module service is seen by the module as 127.0.0.1 (slirp shows every
// loopback peer as its host), with its own port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/ap/frame.h"
#include "platform/host/board/poll_set.h"

struct UplinkConfig {
  uint32_t module_address = 0;
  uint8_t module_mac[6] = {};
  uint8_t ap_mac[6] = {};      // frames reach the module from the access point
  uint32_t host_address = 0;   // carries the module's address on the host
  uint32_t block = 0;          // /24 number of a mapped block, 0 for none
  uint16_t low_port_offset = 0;
  std::function<void(Frame)> deliver;  // a frame for the module
};

struct UplinkSide;

class Uplink {
 public:
  Uplink();
  ~Uplink();
  Uplink(const Uplink&) = delete;
  Uplink& operator=(const Uplink&) = delete;

  bool start(const UplinkConfig& config, std::string& error);
  // The module's MAC, once its first frame shows it.
  void set_module_mac(const uint8_t mac[6]);
  void stop();
  bool running() const { return running_; }
  const UplinkConfig& config() const { return config_; }

  // An IPv4 frame from the module for a destination beyond the access point.
  void send(Frame frame);
  // Makes a module service reachable at host_address:host_port; false when
  // the host refuses that address and port.
  bool forward(bool udp, uint16_t host_port, uint16_t module_port);
  void unforward(bool udp, uint16_t host_port);
  // The host connection to a peer (as the module sees it) is to end with a
  // reset: slirp closes its sockets gracefully, so the socket is told to
  // reset on close before the module's RST reaches slirp.
  void reset_on_close(uint32_t peer_address, uint16_t peer_port);

  // The board's event loop: descriptors to watch, then their events.
  void collect(PollSet& poll_set, uint32_t* timeout_ms);
  void after_poll();

  // Module view of a frame from the host side, and the host side of a frame
  // from the module (the translations above); for tests.
  void translate_to_host(Frame& frame, bool* loopback) const;
  void translate_to_module(Frame& frame) const;

 private:
  friend struct UplinkSide;
  void deliver(const uint8_t* data, size_t length);
  void seed_arp(UplinkSide& side);

  UplinkConfig config_;
  bool running_ = false;
  std::unique_ptr<UplinkSide> loopback_;
  std::unique_ptr<UplinkSide> beyond_;
};
