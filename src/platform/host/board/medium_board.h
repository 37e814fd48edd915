// The board's side of the shared medium: membership for the board's life,
// and freeing the slots of a firmware process that ended.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/host/radio/medium.h"

// Joins the medium named in the world registers (none: nothing to do). A
// medium that cannot be joined is said on standard error, and its name is
// cleared: the module is alone in its radio world.
void medium_board_open(WorldRegisters& world);
// The board's mapping; nullptr without a medium. Once the board has left the
// medium (medium_usable), the name in the world registers is cleared.
MediumSegment* medium_board();
// A firmware process ended (reset, crash, kill): its soft AP leaves at once.
void medium_board_firmware_ended(pid_t pid);
// Leaves the medium; the last member removes it.
void medium_board_close();
