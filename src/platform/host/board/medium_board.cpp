#include "platform/host/board/medium_board.h"

#include "platform/host/host_log.h"

namespace {

std::string s_name;
MediumSegment* s_medium = nullptr;
WorldRegisters* s_world = nullptr;  // the board's world, whose medium name the firmware reads

}  // namespace

void medium_board_open(WorldRegisters& world) {
  if (world.medium[0] == '\0') return;
  s_name = world.medium;
  s_world = &world;
  std::string error;
  s_medium = medium_open(s_name, true, &error);
  if (s_medium == nullptr) {
    host_log("%s; the module is alone in its radio world", error.c_str());
    world.medium[0] = '\0';
    return;
  }
  host_log("medium %s (soft AP heard at %d dBm)", s_name.c_str(), world.medium_rssi);
}

MediumSegment* medium_board() {
  // A board that left the medium says so to its firmware.
  if (s_medium != nullptr && !medium_usable(*s_medium)) s_world->medium[0] = '\0';
  return s_medium;
}

void medium_board_firmware_ended(pid_t pid) {
  MediumSegment* medium = medium_board();
  if (medium != nullptr && pid > 0) medium_forget_owner(*medium, pid);
}

void medium_board_close() {
  if (s_medium == nullptr) return;
  medium_close(s_name, s_medium);
  s_medium = nullptr;
}
