// The world file loader: any bytes as a world file. A file is loaded or
// refused with "FILE:LINE: reason", never more access points than the table.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host/radio/world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto world = std::make_unique<WorldRegisters>();
  std::string error;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (world_load_text(text, "w.toml", *world, error)) {
    if (world->ap_count > WORLD_AP_MAX) std::abort();
    return 0;
  }
  // "w.toml:" LINE ": " reason
  size_t digits = error.find_first_not_of("0123456789", 7);
  if (error.rfind("w.toml:", 0) != 0 || digits == 7 || error.compare(digits, 2, ": ") != 0) std::abort();
  return 0;
}
