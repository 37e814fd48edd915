// The board's end of the frame channel to the firmware process, and the
// access points of the module's two interfaces.
//
// Before each firmware start the board makes a SOCK_SEQPACKET socket pair
// and hands one end to the firmware (FIRMWARE_FRAMES_FD). One message is one
// frame: byte 0 the interface (0 station, 1 soft AP), then an Ethernet II
// frame of 14 to 1514 bytes without FCS. Anything else is dropped and
// counted. Firmware to board: frames the module sends; board to firmware:
// frames it receives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/ap/access_point.h"
#include "platform/host/board/poll_set.h"
#include "platform/host/radio/world.h"

constexpr size_t FRAME_MESSAGE_MAX = 1 + ETH_FRAME_MAX;

enum class FrameMessageCheck { OK, SHORT, LONG, INTERFACE, ETHERTYPE };
// Checks one message of the channel: its length, its interface byte and its
// EtherType (IPv4 or ARP).
FrameMessageCheck frame_message_check(const uint8_t* message, size_t length);

class FrameNetwork {
 public:
  explicit FrameNetwork(uint64_t seed = 0);

  // The board's end of a new firmware's channel (taken over), or -1.
  void firmware_started(int fd);
  // The firmware ended: the channel closes, every interface goes down.
  void firmware_ended();
  bool active() const { return fd_ >= 0; }

  // The board's event loop (the world block is read each pass).
  void collect(PollSet& poll_set, WorldRegisters& world, pid_t firmware_pid);
  void after_poll();
  // How long the loop may sleep before frames are due (microseconds).
  int64_t wait_us() const;

  // Follows the module's report in the world block (each pass of collect).
  void follow_world(WorldRegisters& world, pid_t firmware_pid);
  // The message of one channel read (for tests and fuzzing, without a socket).
  void take_message(const uint8_t* message, size_t length);
  // Sends what is due now.
  void run();

  // "OK malformed=N sta=up|down sta.sent=N ... ap=up|down ap.sent=N ..."
  std::string netstat() const;
  const AccessPoint& interface(uint8_t index) const { return *aps_[index]; }

 private:
  void read_frames();
  bool write_frame(uint8_t interface, const Frame& frame);

  int fd_ = -1;
  std::unique_ptr<AccessPoint> aps_[2];
  WorldRegisters* world_ = nullptr;
  uint64_t malformed_ = 0;  // messages with a bad length or interface byte
  uint32_t uplink_timeout_ms_ = UINT32_MAX;
};
