// A short busy wait before blocking. On the MCU a thread that an interrupt
// makes ready runs at once; a host thread that has gone to sleep takes tens
// of microseconds to wake, which caps a stream that hands a small ring back
// and forth between two threads. Waits that are usually short therefore
// look again for a moment, giving way to other threads, before they sleep.
#pragma once

#include <sched.h>

#include <cstdint>
#include <ctime>

constexpr int64_t HOST_SPIN_NS = 50 * 1000;

// True once ready() holds, false when HOST_SPIN_NS passed first.
template <typename Ready>
bool host_spin_until(Ready ready) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (ready()) return true;
    sched_yield();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t elapsed = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    if (elapsed > HOST_SPIN_NS) return ready();
  }
}
