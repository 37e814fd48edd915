/* lwIP's compiler and platform definitions for the module's stack on Linux. */
#ifndef TARKO_LWIP_ARCH_CC_H
#define TARKO_LWIP_ARCH_CC_H

#include <stdio.h>
#include <stdlib.h>

#define LWIP_ERRNO_INCLUDE <errno.h>
#define LWIP_TIMEVAL_PRIVATE 0
#define BYTE_ORDER LITTLE_ENDIAN

#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
    printf x;                 \
  } while (0)
/* An assertion of lwIP is a fault of the firmware: stop the process, whose
 * end the board reports. */
#define LWIP_PLATFORM_ASSERT(x)                                                     \
  do {                                                                              \
    fprintf(stderr, "tarko310-sim: lwIP assertion \"%s\" at %s:%d\n", x, __FILE__, \
            __LINE__);                                                              \
    abort();                                                                        \
  } while (0)

#endif
