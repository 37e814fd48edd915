// Fake random number generator for unit tests (see fake_random.h).
#include "fakes/fake_random.h"

#include <atomic>

namespace {
std::atomic<uint8_t> g_next{0};
std::atomic<bool> g_fail{false};
}  // namespace

void fake_random_reset() {
  g_next = 0;
  g_fail = false;
}

void fake_random_set_next(uint8_t first) { g_next = first; }
void fake_random_fail(bool fail) { g_fail = fail; }

int32_t board_random(void* buffer, uint32_t length) {
  if (g_fail) return 1;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < length; i++) bytes[i] = g_next++;
  return 0;
}
