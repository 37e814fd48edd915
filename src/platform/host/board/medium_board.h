// The board's side of the shared medium: membership for the board's life,
// and freeing the slots of a firmware process that ended.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/host/radio/medium.h"

// Joins the medium named in the world registers (none: nothing to do).
bool medium_board_open(const WorldRegisters& world, std::string& error);
// The board's mapping; nullptr without a medium.
MediumSegment* medium_board();
// A firmware process ended (reset, crash, kill): its soft AP leaves at once.
void medium_board_firmware_ended(pid_t pid);
// Leaves the medium; the last member removes it.
void medium_board_close();
