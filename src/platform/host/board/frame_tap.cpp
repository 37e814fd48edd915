// No capture is taken: frames pass unseen.
#include "platform/host/board/frame_tap.h"

void board_frame_seen(uint8_t, bool, const uint8_t*, size_t, bool) {}
