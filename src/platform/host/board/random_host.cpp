// The random number generator of the virtual board: the kernel's.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "platform/random.h"

int32_t board_random(void* buffer, uint32_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = getrandom(bytes + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    done += static_cast<size_t>(got);
  }
  return 0;
}
