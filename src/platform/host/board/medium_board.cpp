#include "platform/host/board/medium_board.h"

#include "platform/host/host_log.h"

namespace {

std::string g_name;
MediumSegment* g_medium = nullptr;

}  // namespace

bool medium_board_open(const WorldRegisters& world, std::string& error) {
  if (world.medium[0] == '\0') return true;
  g_name = world.medium;
  g_medium = medium_open(g_name, true, &error);
  if (g_medium == nullptr) return false;
  host_log("medium %s (soft AP heard at %d dBm)", g_name.c_str(), world.medium_rssi);
  return true;
}

MediumSegment* medium_board() { return g_medium; }

void medium_board_firmware_ended(pid_t pid) {
  if (g_medium != nullptr && pid > 0) medium_forget_owner(*g_medium, pid);
}

void medium_board_close() {
  if (g_medium == nullptr) return;
  medium_close(g_name, g_medium);
  g_medium = nullptr;
}
