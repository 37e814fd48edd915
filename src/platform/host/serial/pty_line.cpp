// Kept apart from other terminal code: the kernel's termios2 structure and
// the C library's termios cannot share a translation unit.
#include "platform/host/serial/pty_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool pty_host_frame(int master_fd, const UartFrame& assumed, UartFrame& host) {
  termios2 settings{};
  if (master_fd < 0 || ioctl(master_fd, TCGETS2, &settings) != 0) return false;
  host = assumed;
  host.baud = settings.c_ospeed;
  host.line_baud = settings.c_ospeed;
  host.stop_halves = (settings.c_cflag & CSTOPB) != 0 ? 4 : 2;
  host.hw_flow = (settings.c_cflag & CRTSCTS) != 0;
  return true;
}

void pty_set_initial_rate(int master_fd, uint32_t baud) {
  termios2 settings{};
  if (ioctl(master_fd, TCGETS2, &settings) != 0) return;
  settings.c_cflag = (settings.c_cflag & ~CBAUD) | BOTHER;
  settings.c_ospeed = baud;
  settings.c_ispeed = baud;
  ioctl(master_fd, TCSETS2, &settings);
}
