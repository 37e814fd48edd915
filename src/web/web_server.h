// Control of the configuration web server.
#pragma once

// True while the configuration web server runs.
bool QVWeb_IsRunning();
