// The radio world on the board's side: loading it before the first firmware
// start, and the control commands that show and change it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/board/board_options.h"
#include "platform/host/board/board_registers.h"

class Board;

// Loads --world (or the built-in world) into the registers and settles the
// low-port offset; false with "FILE:LINE: reason" in error.
bool world_board_setup(const BoardOptions& options, BoardRegisters& registers, std::string& error);

using WorldControlArgs = std::vector<std::string_view>;
std::string control_world(Board& board, const WorldControlArgs& args);
std::string control_ap(Board& board, const WorldControlArgs& args);
std::string control_assoc(Board& board, const WorldControlArgs& args);
std::string control_services(Board& board, const WorldControlArgs& args);

constexpr const char* CONTROL_AP_USAGE = "ap AP [in|out|rssi DBM|wps pbc|pin [MS]|wps close] (AP: index or BSSID)";
