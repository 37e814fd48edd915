// The module's lwIP stack in the firmware process.
//
// lwIP runs without threads of its own (NO_SYS). One stack thread owns it:
// it reads the frames the board delivers on the frame channel, hands them to
// the interfaces' netifs and runs lwIP's timers. Every other thread calls
// into lwIP only while it holds the stack lock (LwipCall); lwIP's callbacks
// therefore run with the lock held, and they wake the threads that wait on
// a socket through condition variables on that same lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/wifi.h"

struct netif;

// The frame channel's messages: byte 0 the interface (0 station, 1 soft AP),
// then one Ethernet II frame without FCS.
constexpr size_t LWIP_FRAME_MIN = 14;
constexpr size_t LWIP_FRAME_MAX = 1514;

// A call into lwIP: holds the stack lock. At its end the stack thread looks
// at lwIP's timers again (the call may have started one).
class LwipCall {
 public:
  LwipCall();
  ~LwipCall();
  LwipCall(const LwipCall&) = delete;
  LwipCall& operator=(const LwipCall&) = delete;
  std::unique_lock<std::mutex>& lock() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Waits with the stack lock held until ready() or the deadline (monotonic
// ms; UINT64_MAX: none). True when ready() holds.
template <typename Ready>
bool lwip_wait(LwipCall& call, std::condition_variable& condition, uint64_t deadline_ms, Ready ready);

// Starts lwIP and its thread on the frame channel (once, at the firmware's
// start). Without a channel the interfaces come up but carry nothing.
void lwip_stack_start(int frames_fd);
// The netif of an interface (also before it is up).
netif* lwip_stack_netif(WifiInterface interface);
// One message from the board (interface byte + frame), stack lock held: a
// malformed one, or one for an interface that is down, is dropped and
// counted.
void lwip_stack_frame_input(const uint8_t* message, size_t length);

// Waits, for at most max_ms, until the stack holds no data for its peers
// (the HTTP server's local sockets are drained and every TCP connection's
// data acknowledged). Never blocks on a lock the caller might hold.
void lwip_stack_flush(uint32_t max_ms);

// ---- internal -----------------------------------------------------------------------------
uint64_t lwip_stack_now_ms();
void lwip_stack_wait_until(LwipCall& call, std::condition_variable& condition, uint64_t deadline_ms);

template <typename Ready>
bool lwip_wait(LwipCall& call, std::condition_variable& condition, uint64_t deadline_ms, Ready ready) {
  while (!ready()) {
    if (deadline_ms != UINT64_MAX && lwip_stack_now_ms() >= deadline_ms) return false;
    lwip_stack_wait_until(call, condition, deadline_ms);
  }
  return true;
}
