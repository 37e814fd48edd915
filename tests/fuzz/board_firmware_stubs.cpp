// The firmware's routines that the board's sources name, for the fuzz
// targets that drive the board alone: the board itself never runs them.
#include <cstdint>
#include <cstdlib>

void application_start() { std::abort(); }
int32_t QVPlatform_Init() { std::abort(); }
void QVSerial_Init() { std::abort(); }
void QVConsole_Trace(const char*, ...) {}
void QVConsole_PrintStatus(const char*, ...) {}
