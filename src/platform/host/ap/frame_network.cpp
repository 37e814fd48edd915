/*
 * Moves frames between the firmware's channel socket and two access points, one per interface
 * byte. Messages read from the socket are checked, then handed without their first byte to the
 * access point that byte names; frames the access points make due are written back with the byte
 * in front. Each loop pass follows the world block, runs the access points, gathers their
 * descriptors and uplink timeout, and registers the channel for reading; after the poll the access
 * points handle their events and run again. wait_us joins the uplink timeout with the earliest
 * frame due at either access point.
 */
#include "platform/host/ap/frame_network.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/host/board/frame_tap.h"
#include "platform/host/kernel/host_clock.h"

namespace {

// Frames read in one pass of the loop, at most, so the other descriptors
// are not starved by a flood.
constexpr int READS_PER_PASS = 256;

// The host's monotonic clock in microseconds; the same time base is given to the access points and
// compared with their next_due_us.
uint64_t now_us() { return host_monotonic_ns() / 1000; }

}  // namespace

FrameMessageCheck frame_message_check(const uint8_t* message, size_t length) {
  // The interface byte plus at least ETH_FRAME_MIN frame bytes, so the EtherType read below lies
  // inside the message.
  if (length < 1 + ETH_FRAME_MIN) return FrameMessageCheck::SHORT;
  if (length > FRAME_MESSAGE_MAX) return FrameMessageCheck::LONG;
  // Bounding the interface byte here is what keeps the later aps_[message[0]] lookups inside the
  // two access points.
  if (message[0] > AP_SOFT_AP) return FrameMessageCheck::INTERFACE;
  // The EtherType sits at frame bytes 12 and 13, after the two MACs; the +1 skips the interface
  // byte.
  uint16_t type = frame_get16(message + 1 + 12);
  if (type != ETHERTYPE_IPV4 && type != ETHERTYPE_ARP) return FrameMessageCheck::ETHERTYPE;
  return FrameMessageCheck::OK;
}

FrameNetwork::FrameNetwork(uint64_t seed) {
  // Each access point gets its own seed: board seed 0 gives 1 and 2, seed 5 gives 11 and 12.
  for (uint8_t i = 0; i < 2; ++i) aps_[i] = std::make_unique<AccessPoint>(i, seed * 2 + i + 1);
}

void FrameNetwork::firmware_started(int fd) {
  // A new channel replaces any old one, which is closed and whose interfaces go down first.
  firmware_ended();
  fd_ = fd;
}

void FrameNetwork::firmware_ended() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  for (auto& ap : aps_) ap->down();
}

void FrameNetwork::take_message(const uint8_t* message, size_t length) {
  FrameMessageCheck check = frame_message_check(message, length);
  // ETHERTYPE is only returned once length and interface byte passed, so the access point can
  // count the frame as refused instead of malformed.
  if (check == FrameMessageCheck::ETHERTYPE) {
    aps_[message[0]]->refuse(Frame(message + 1, message + length), DROP_ETHERTYPE);
    return;
  }
  if (check != FrameMessageCheck::OK) {
    // SHORT, LONG and INTERFACE all land in the one counter netstat shows.
    ++malformed_;
    return;
  }
  aps_[message[0]]->from_module(Frame(message + 1, message + length), now_us());
}

void FrameNetwork::read_frames() {
  uint8_t message[FRAME_MESSAGE_MAX + 1];
  // Messages left unread stay in the socket, and poll reports it readable again next pass.
  for (int i = 0; i < READS_PER_PASS; ++i) {
    // One more byte than a frame may have: a longer message shows as
    // truncated and is refused whole.
    ssize_t got = recv(fd_, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
    // Any error but an interruption, EAGAIN on an empty socket included, ends the pass.
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (got == 0) return;  // the firmware closed its end
    // With MSG_TRUNC a sequenced-packet recv returns the message's real length even when it
    // exceeds the buffer; the min keeps the length to the buffer, and a buffer-sized message then
    // fails the check as LONG.
    take_message(message, std::min(static_cast<size_t>(got), sizeof message));
  }
}

bool FrameNetwork::write_frame(uint8_t interface, const Frame& frame) {
  if (fd_ < 0) return false;
  uint8_t message[FRAME_MESSAGE_MAX];
  // The same 14 to 1514 byte range the channel allows; it also keeps the copy inside message.
  if (frame.size() < ETH_FRAME_MIN || frame.size() > ETH_FRAME_MAX) return false;
  message[0] = interface;
  std::copy(frame.begin(), frame.end(), message + 1);
  // True only when the whole message went out; a full socket fails at once instead of blocking,
  // and a closed peer raises no SIGPIPE.
  return send(fd_, message, frame.size() + 1, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size() + 1);
}

void FrameNetwork::run() {
  uint64_t now = now_us();
  for (auto& ap : aps_) {
    // The access points write through this lambda, never touching the socket themselves.
    ap->run(now, [this](uint8_t interface, const Frame& frame) { return write_frame(interface, frame); });
  }
}

void FrameNetwork::follow_world(WorldRegisters& world, pid_t firmware_pid) {
  world_ = &world;
  // The module's report counts only when it carries this firmware's pid; no firmware (pid 0 or
  // less) or another pid marks it not valid.
  bool valid = firmware_pid > 0 && world.module.pid == firmware_pid;
  for (auto& ap : aps_) ap->watch(world, valid);
}

void FrameNetwork::collect(PollSet& poll_set, WorldRegisters& world, pid_t firmware_pid) {
  if (fd_ < 0) return;
  follow_world(world, firmware_pid);
  run();
  // Reset each pass so the access points can only lower it to their uplinks' soonest timeout;
  // UINT32_MAX means none.
  uplink_timeout_ms_ = UINT32_MAX;
  for (auto& ap : aps_) ap->collect(poll_set, &uplink_timeout_ms_);
  poll_set.add(fd_, POLLIN, [this](short) { read_frames(); });
}

void FrameNetwork::after_poll() {
  if (fd_ < 0) return;
  for (auto& ap : aps_) ap->after_poll();
  // Runs again so frames that the poll's events made due go out in this same pass.
  run();
}

int64_t FrameNetwork::wait_us() const {
  if (fd_ < 0) return INT64_MAX;
  // Milliseconds become microseconds; UINT32_MAX stays unbounded.
  int64_t wait = uplink_timeout_ms_ == UINT32_MAX ? INT64_MAX : static_cast<int64_t>(uplink_timeout_ms_) * 1000;
  uint64_t now = now_us();
  for (const auto& ap : aps_) {
    uint64_t due = ap->next_due_us();
    if (due == UINT64_MAX) continue;
    // An overdue frame gives 0, so the loop does not sleep; due 1500 with now 1200 gives 300.
    wait = std::min<int64_t>(wait, due > now ? static_cast<int64_t>(due - now) : 0);
  }
  return wait;
}

std::string FrameNetwork::netstat() const {
  std::string text = "OK malformed=" + std::to_string(malformed_);
  text += frame_counters_text("sta", aps_[0]->up(), aps_[0]->counters());
  text += frame_counters_text("ap", aps_[1]->up(), aps_[1]->counters());
  return text;
}
