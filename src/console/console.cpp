// Level-filtered formatted output through one shared buffer, and the raw byte
// routines over the standard streams.
#include "console/console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/rtos.h"
#include "profile/profile.h"
#include "serial/serial.h"

namespace {

constexpr uint32_t CONSOLE_BUF_SIZE = 256;

// Minimum message level of each kind of output.
constexpr uint8_t LEVEL_OUTPUT = 1;
constexpr uint8_t LEVEL_STATUS = 2;
constexpr uint8_t LEVEL_DIAGNOSTIC = 3;

char g_console_buf[CONSOLE_BUF_SIZE];
RtosMutex* g_console_mutex = nullptr;

void console_lock() {
  if (g_console_mutex != nullptr) rtos_mutex_lock(g_console_mutex);
}

void console_unlock() {
  if (g_console_mutex != nullptr) rtos_mutex_unlock(g_console_mutex);
}

// Format into the shared buffer and write the result, cut to 255 characters.
// The caller holds the console mutex.
void format_and_write(const char* format, va_list args) {
  const int length = vsnprintf(g_console_buf, CONSOLE_BUF_SIZE, format, args);
  if (length < 0) return;
  const uint32_t shown = static_cast<uint32_t>(length) < CONSOLE_BUF_SIZE
                             ? static_cast<uint32_t>(length)
                             : CONSOLE_BUF_SIZE - 1;
  QVConsole_Write(g_console_buf, shown);
}

// Read by every printing thread while AT+MMSG may change it.
uint8_t message_level() {
  return std::atomic_ref<uint8_t>(g_profile.msg_level).load(std::memory_order_relaxed);
}

void print_from_level(uint8_t level, const char* format, va_list args) {
  if (message_level() < level) return;
  console_lock();
  format_and_write(format, args);
  console_unlock();
}

}  // namespace

void QVConsole_InitMutex() {
  if (g_console_mutex == nullptr) rtos_mutex_init(&g_console_mutex);
}

void QVConsole_Lock() { console_lock(); }
void QVConsole_Unlock() { console_unlock(); }

void QVConsole_Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_from_level(LEVEL_OUTPUT, format, args);
  va_end(args);
}

void QVConsole_PrintStatus(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_from_level(LEVEL_STATUS, format, args);
  va_end(args);
}

void QVConsole_Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  print_from_level(LEVEL_DIAGNOSTIC, format, args);
  va_end(args);
}

void QVConsole_Log(const char* format, ...) {
  if (message_level() < LEVEL_DIAGNOSTIC) return;
  console_lock();
  va_list args;
  va_start(args, format);
  format_and_write(format, args);
  va_end(args);
  // Still holding the (recursive) mutex, so the line end stays with its line.
  QVConsole_Print("\r\n");
  console_unlock();
}

void QVConsole_PutChar(uint8_t byte) { QVSerial_StdoutWrite(&byte, 1); }

// The whole block goes to the output routine at once, so it is never split
// by other output.
void QVConsole_Write(const void* bytes, uint32_t length) {
  if (length == 0) return;
  QVSerial_StdoutWrite(static_cast<const uint8_t*>(bytes), length);
}

uint8_t QVConsole_GetChar() {
  uint8_t byte = 0;
  QVSerial_StdinRead(&byte, 1);
  return byte;
}

void QVConsole_Read(void* buffer, uint32_t length) {
  QVSerial_StdinRead(static_cast<uint8_t*>(buffer), length);
}

uint32_t QVConsole_PeekInput(const uint8_t** bytes) { return QVSerial_StdinPeek(bytes); }

void QVConsole_ConsumeInput(uint32_t count) { QVSerial_StdinConsume(count); }
