// AT+MMCUPS: MCU power saving for a given time. A timed event on the
// hardware-I/O worker ends the period and deregisters itself, so it fires once.
//
// A second AT+MMCUPS=1 while a period runs restarts it: the running event is
// deregistered and a new one is registered with the new time, so power
// saving ends Time ms after the latest command. AT+MMCUPS=0 changes nothing.
//
// The event handler (worker thread) and the command (application thread)
// meet under s_powersave_lock. Each registration carries a generation
// number; a handler whose generation is no longer current belongs to an
// event the command has already replaced and does nothing. Whoever takes
// the event out of s_powersave_event deregisters it, exactly once, outside
// the lock.
#include <cstdint>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/board.h"
#include "platform/rtos.h"

namespace {

constexpr uint32_t TIME_MIN_MS = 100;
constexpr uint32_t TIME_MAX_MS = 3600000;

RtosMutex* s_powersave_lock = nullptr;  // created by the first AT+MMCUPS=1
RtosTimedEvent* s_powersave_event = nullptr;
uint32_t s_powersave_generation = 0;

void* generation_arg(uint32_t generation) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(generation));
}

int32_t powersave_period_end(void* arg) {
  rtos_mutex_lock(s_powersave_lock);
  RtosTimedEvent* event = nullptr;
  if (generation_arg(s_powersave_generation) == arg) {
    event = s_powersave_event;
    s_powersave_event = nullptr;
  }
  if (event) {
    QVConsole_Log("Disable Power Save Mode");
    board_mcu_powersave(false);
  }
  rtos_mutex_unlock(s_powersave_lock);
  if (event) rtos_timed_event_deregister(event);
  return 0;
}

// Powers down and (re)starts the period; false when no event could be set.
bool start_powersave_period(uint32_t time_ms) {
  if (!s_powersave_lock && rtos_mutex_init(&s_powersave_lock) != RTOS_SUCCESS) {
    s_powersave_lock = nullptr;
    return false;
  }
  rtos_mutex_lock(s_powersave_lock);
  RtosTimedEvent* previous = s_powersave_event;
  s_powersave_event = nullptr;
  const uint32_t generation = ++s_powersave_generation;
  QVConsole_Log("Enable Power Save Mode");
  board_mcu_powersave(true);
  RtosTimedEvent* event = nullptr;
  const bool registered =
      rtos_timed_event_register(&event, RTOS_HARDWARE_IO_WORKER, powersave_period_end, time_ms,
                                generation_arg(generation)) == RTOS_SUCCESS;
  // Without an event nothing would ever end the period.
  if (registered) s_powersave_event = event;
  else board_mcu_powersave(false);
  rtos_mutex_unlock(s_powersave_lock);
  if (previous) rtos_timed_event_deregister(previous);
  return registered;
}

}  // namespace

QV_HANDLER(MMCUPS) {
  (void)name;
  (void)name_len;
  char* cursor = args;
  const char* action_text = next_token(&cursor);
  uint32_t action = 0;
  if (!action_text || parse_decimal(action_text, &action) != 0 || action > 1) {
    return ST_INVALID_INPUT;
  }
  if (action == 0) return ST_OK;
  const char* time_text = next_token(&cursor);
  uint32_t time_ms = 0;
  if (!time_text || parse_decimal(time_text, &time_ms) != 0 || time_ms < TIME_MIN_MS ||
      time_ms > TIME_MAX_MS) {
    return ST_INVALID_INPUT;
  }
  return start_powersave_period(time_ms) ? ST_OK : ST_ERROR;
}
