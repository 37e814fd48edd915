// Monotonic clock shared by the board and the firmware process
// (both read CLOCK_MONOTONIC, so their times compare directly).
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>

inline uint64_t host_monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

inline uint64_t host_monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The board's log clock: the traffic log and the packet capture stamp with it.
inline uint64_t host_monotonic_us() { return host_monotonic_ns() / 1000u; }

// Sleeps until the monotonic clock reads at least when_ns.
inline void host_sleep_until_ns(uint64_t when_ns) {
  const timespec until{static_cast<time_t>(when_ns / 1000000000u), static_cast<long>(when_ns % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}
