#include "platform/host/board/medium_board.h"

#include "platform/host/host_log.h"

namespace {

std::string s_name;
MediumSegment* s_medium = nullptr;

}  // namespace

bool medium_board_open(const WorldRegisters& world, std::string& error) {
  if (world.medium[0] == '\0') return true;
  s_name = world.medium;
  s_medium = medium_open(s_name, true, &error);
  if (s_medium == nullptr) return false;
  host_log("medium %s (soft AP heard at %d dBm)", s_name.c_str(), world.medium_rssi);
  return true;
}

MediumSegment* medium_board() { return s_medium; }

void medium_board_firmware_ended(pid_t pid) {
  if (s_medium != nullptr && pid > 0) medium_forget_owner(*s_medium, pid);
}

void medium_board_close() {
  if (s_medium == nullptr) return;
  medium_close(s_name, s_medium);
  s_medium = nullptr;
}
