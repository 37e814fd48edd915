// Placeholder until the socket channel table is built: no channel can be open
// yet, so closing all of them has nothing to do. The socket service replaces
// this file with the real routine.
#include "net/socket_channels.h"

int32_t QVNetwork_CloseAllSCList() { return 0; }
