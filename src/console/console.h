// Console output with message levels, and raw serial byte routines.
#pragma once

#include <cstdint>

#define QV_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))

// The arguments of "%.*s" for a fixed-size text field: its width is the
// limit, so a stored image without terminators cannot run past the field.
#define QV_TEXT_FIELD(f) static_cast<int>(sizeof(f)), (f)

void QVConsole_Print(const char* format, ...) QV_PRINTF_LIKE(1, 2);        // level >= 1
void QVConsole_PrintStatus(const char* format, ...) QV_PRINTF_LIKE(1, 2);  // level >= 2
void QVConsole_Log(const char* format, ...) QV_PRINTF_LIKE(1, 2);          // level >= 3, adds "\r\n"
void QVConsole_Trace(const char* format, ...) QV_PRINTF_LIKE(1, 2);        // level >= 3

// Create the console mutex (recursive). Prints issued before it exists run
// without it. A repeat call keeps the existing mutex.
void QVConsole_InitMutex();
// Hold the console mutex around several writes that belong together, so no
// formatted print lands between them.
void QVConsole_Lock();
void QVConsole_Unlock();

void QVConsole_PutChar(uint8_t byte);
void QVConsole_Write(const void* bytes, uint32_t length);  // one output call, no mutex
uint8_t QVConsole_GetChar();                               // blocks without limit
void QVConsole_Read(void* buffer, uint32_t length);        // exactly length bytes
// The input bytes waiting in one piece, at least one (blocks without limit);
// they stay unread until consumed.
uint32_t QVConsole_PeekInput(const uint8_t** bytes);
void QVConsole_ConsumeInput(uint32_t count);
