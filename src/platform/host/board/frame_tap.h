// Every frame that crosses the board for the module's interfaces, in either
// direction, is shown here once (a packet capture listens). interface: 0
// station, 1 soft AP; from_module: the module sent it; dropped: the link
// lost it (reported once, on the sender's side) or the board refused it.
#pragma once

#include <cstddef>
#include <cstdint>

void board_frame_seen(uint8_t interface, bool from_module, const uint8_t* frame, size_t length, bool dropped);
