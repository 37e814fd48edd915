// Control commands of the function button, the SPI link and the boot
// loader's update mode (rows of the table in control_commands.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

class Board;

constexpr const char* CONTROL_BUTTON_USAGE = "button [press | release | presses N [GAP_MS [HOLD_MS]]]";
constexpr const char* CONTROL_UPDATE_USAGE = "update [leave]";

std::string control_button(Board& board, const std::vector<std::string_view>& args);
std::string control_spi(Board& board, const std::vector<std::string_view>& args);
std::string control_update(Board& board, const std::vector<std::string_view>& args);
