// The board's frame input (the access points): any bytes as messages of the frame channel (each
// a 16-bit big-endian length, then the message), taken by the access points
// of a module whose station is joining the built-in world's OpenCafe and
// whose soft AP is up, on a link with loss and jitter, then run. ARP, DHCP,
// faults and the link see every frame; the uplink stays off (no address is
// followed), so no input reaches the host's network. Nothing may crash, and
// every message is counted once: taken or malformed.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host/ap/frame_network.h"
#include "platform/host/radio/world.h"
#include "platform/host/radio/world_link.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

WorldRegisters& world_once() {
  static std::unique_ptr<WorldRegisters> world = [] {
    auto w = std::make_unique<WorldRegisters>();
    std::string error;
    check(world_load_text(world_default_text(), "<built-in world>", *w, error));
    w->module.pid = getpid();
    w->module.sta_ap = 1;
    w->module.sta_state = STA_JOINING;
    w->module.ap_up = true;
    w->module.ap_address = 0xC0A80C65u;  // 192.168.12.101
    LinkSettings settings;
    settings.loss_hundredths = 1000;
    settings.jitter_ms = 5;
    settings.segment_bytes = 100;
    link_store(w->aps[1].link, settings);
    return w;
  }();
  return *world;
}

uint64_t counted(const std::string& netstat) {
  uint64_t total = 0;
  for (const char* key : {"OK malformed=", " sta.sent=", " ap.sent="}) {
    size_t at = netstat.find(key);
    check(at != std::string::npos);
    total += std::strtoull(netstat.c_str() + at + std::string(key).size(), nullptr, 10);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WorldRegisters& world = world_once();
  FrameNetwork network(1);
  network.follow_world(world, getpid());
  uint64_t messages = 0;
  while (size >= 2) {
    size_t length = static_cast<size_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    if (length > size) length = size;
    network.take_message(data, length);
    ++messages;
    data += length;
    size -= length;
  }
  network.run();
  check(counted(network.netstat()) == messages);
  network.firmware_ended();
  return 0;
}
