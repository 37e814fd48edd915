// lwIP's clock and random numbers (lwIP calls them with the stack lock held).
#include <random>

#include "lwip/sys.h"
#include "platform/host/kernel/host_clock.h"

extern "C" u32_t sys_now(void) { return static_cast<u32_t>(host_monotonic_ms()); }

extern "C" unsigned int tarko_lwip_random(void) {
  static std::mt19937 generator{std::random_device{}()};
  return static_cast<unsigned int>(generator());
}
