// A listening Unix stream socket at a path, for the board's control and SPI
// sockets.
#pragma once

#include <string>

// Non-blocking, close-on-exec. A socket left behind by an earlier run is
// replaced; any other file at path stays and makes the call fail. Returns
// the descriptor, or -1 with a message naming what (e.g. "control socket").
int unix_listen(const std::string& path, int backlog, const char* what, std::string& error);
