// Command line reader: the main loop hands it every command-mode byte.
#pragma once

#include <cstdint>

// Consume one byte: assemble the line, run it on carriage return or repeat
// the previous line on "A/".
void QVCmd_ReadLine(uint8_t byte);

// Empty the line and forget the previous line, as at start-up.
void QVCmd_ResetReader();
