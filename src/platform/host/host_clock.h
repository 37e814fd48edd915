// Monotonic millisecond clock shared by the board and the firmware process
// (both read CLOCK_MONOTONIC, so their times compare directly).
#pragma once

#include <cstdint>
#include <ctime>

inline uint64_t host_monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}
