// The configuration web server's operations for the rest of the firmware:
// its state, start and stop. AT+FWEBS parses its text and calls them; the
// link routines call them directly.
#pragma once

#include "at/status.h"

// True while the configuration web server runs.
bool QVWeb_IsRunning();

// Starts the thread "AP_Sta_Mode_Webserver" on the interface of the
// profile's Wi-Fi mode; ST_OK also when it already runs or that interface is
// not up yet (the link-up routine starts it later), ST_ERROR when the thread
// cannot be created.
StatusCode QVWeb_StartServer();

// Asks the running server to end; ST_OK also when none runs, ST_ERROR when
// the server refuses.
StatusCode QVWeb_StopServer();
