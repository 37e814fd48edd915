#include "web/web_server.h"

// The configuration web server is not part of this firmware build yet, so it
// never runs.
bool QVWeb_IsRunning() { return false; }
