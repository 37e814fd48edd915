// Every frame that crosses the board goes to the packet capture.
#include "platform/host/board/frame_tap.h"

#include "platform/host/board/capture_board.h"

void board_frame_seen(uint8_t interface, bool from_module, const uint8_t* frame, size_t length, bool dropped) {
  capture_board_frame(interface, from_module, frame, length, dropped);
}
