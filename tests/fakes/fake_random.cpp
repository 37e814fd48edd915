// Fake random number generator for unit tests (see fake_random.h).
#include "fakes/fake_random.h"

#include <atomic>

namespace {
std::atomic<uint8_t> s_next{0};
std::atomic<bool> s_fail{false};
}  // namespace

void fake_random_reset() {
  s_next = 0;
  s_fail = false;
}

void fake_random_set_next(uint8_t first) { s_next = first; }
void fake_random_fail(bool fail) { s_fail = fail; }

int32_t board_random(void* buffer, uint32_t length) {
  if (s_fail) return 1;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // s_next is a uint8_t, so bytes wrap: starting at 254 with length 4 fills 254, 255, 0, 1, and
  // the next call starts at 2.
  for (uint32_t i = 0; i < length; i++) bytes[i] = s_next++;
  return 0;
}
