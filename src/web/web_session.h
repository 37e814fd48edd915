// Login sessions of the configuration pages. A successful login opens a
// session with a random 128-bit token, which the login answer's script puts
// into the browser's cookie "s2wsid"; the browser then sends it with every
// request. The pages that change settings, restart the module, start WPS,
// save GPIOs or start the firmware update serve only a request whose cookie
// names a live session. A session ends 30 minutes after its last use, when
// a fifth session replaces the one used longest ago, and at every restart.
#pragma once

#include <cstdint>

#include "platform/http.h"

constexpr uint32_t WEB_SESSION_TOKEN_BYTES = 16;
constexpr uint32_t WEB_SESSION_TOKEN_TEXT = 2 * WEB_SESSION_TOKEN_BYTES + 1;
constexpr uint32_t WEB_SESSION_SLOTS = 4;
constexpr uint32_t WEB_SESSION_IDLE_MS = 30u * 60u * 1000u;

// Opens a session; its token as hexadecimal text. False when the random
// source fails (no session is opened).
bool web_session_open(char token[WEB_SESSION_TOKEN_TEXT]);

// True when the request being served carries the token of a live session;
// the session's idle time starts again.
bool web_session_check(HttpStream* stream);

// The guard of the protected pages: true for a logged-in browser. Otherwise
// it writes the refusal (a "Fail:Login is required" fragment whose script
// clears the browser's login mark and opens the login page) and returns
// false; the caller then changes nothing.
bool QVWeb_RequireLogin(HttpStream* stream);

// Ends every session.
void web_session_close_all();
