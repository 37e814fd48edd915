// The board's packet capture (--pcap, --pcap-max, the control commands
// "capture FILE" and "capture stop"): one capture at a time, of every frame
// the module sends or receives (frame_tap.h). It lives in the board, so a
// capture runs on across resets of the firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Board;

constexpr const char* CONTROL_CAPTURE_USAGE = "capture [FILE | stop]";

// The bound of every capture file (0: none; see capture_file.h).
void capture_board_set_max_bytes(uint64_t max_bytes);
// The module's MAC, as the firmware will use it: at start-up and before each
// firmware start.
void capture_board_set_mac(const uint8_t mac[6]);
// A frame seen by the board (frame_tap.h), stamped with the board's clock.
void capture_board_frame(uint8_t interface, bool from_module, const uint8_t* frame, size_t length, bool dropped);
bool capture_board_start(const std::string& path, std::string& error);
void capture_board_stop();

std::string control_capture(Board& board, const std::vector<std::string_view>& args);
