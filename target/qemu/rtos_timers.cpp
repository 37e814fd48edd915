// Periodic software timers, run by one timer thread, and the start of the
// SDK's two worker threads.
#include <cstdlib>

#include "kernel.h"
#include "kernel_port.h"
#include "platform/port/rtos_workers.h"
#include "platform/rtos.h"

using namespace kernel;

struct RtosTimer {
  uint32_t period_ms;
  RtosTimerFunction function;
  void* arg;
  uint32_t due;     // tick of the next call
  bool active;
  bool running;     // its function is being called right now
  bool doomed;      // deinit from inside its own function: freed afterwards
  RtosTimer* next;  // every timer
};

namespace {

constexpr uint8_t TIMER_PRIORITY = 0;
constexpr uint32_t TIMER_STACK = 1024;

RtosTimer* s_timers = nullptr;
RtosThread* s_timer_thread = nullptr;
uint8_t s_timers_changed;  // wait object of the timer thread

bool due_by(uint32_t due, uint32_t now) { return static_cast<int32_t>(now - due) >= 0; }

RtosTimer* earliest_active() {
  RtosTimer* next = nullptr;
  for (RtosTimer* t = s_timers; t != nullptr; t = t->next) {
    if (t->active && (next == nullptr || static_cast<int32_t>(t->due - next->due) < 0)) next = t;
  }
  return next;
}

void unlink(RtosTimer* timer) {
  for (RtosTimer** link = &s_timers; *link != nullptr; link = &(*link)->next) {
    if (*link == timer) {
      *link = timer->next;
      return;
    }
  }
}

// Calls the due timers, then sleeps until the earliest is due or a timer
// changes.
void timer_thread(uint32_t) {
  for (;;) {
    RtosTimer* run = nullptr;
    {
      Critical critical;
      const uint32_t now = g_ticks;
      RtosTimer* next = earliest_active();
      if (next != nullptr && due_by(next->due, now)) {
        next->due += next->period_ms;
        if (due_by(next->due, now)) next->due = now + next->period_ms;
        next->running = true;
        run = next;
      } else {
        const Deadline until = next == nullptr ? Deadline{false, 0} : Deadline{true, next->due};
        port_block(&s_timers_changed, until);
        continue;
      }
    }
    run->function(run->arg);
    Critical critical;
    run->running = false;
    if (run->doomed) std::free(run);
  }
}

void timers_changed() { wake_one(&s_timers_changed, RTOS_SUCCESS); }

}  // namespace

// The worker threads (platform/port/rtos_workers.cpp): their creation skips
// those that exist.
void rtos_port_start_workers() { rtos_workers_create(); }

// ---- timers ------------------------------------------------------------------------

int32_t rtos_timer_init(RtosTimer** timer, uint32_t period_ms, RtosTimerFunction function, void* arg) {
  if (timer == nullptr || function == nullptr) return RTOS_ERROR;
  if (s_timer_thread == nullptr &&
      rtos_thread_create(&s_timer_thread, TIMER_PRIORITY, "timer", timer_thread, TIMER_STACK, 0) != RTOS_SUCCESS) {
    return RTOS_ERROR;
  }
  auto* created = static_cast<RtosTimer*>(std::calloc(1, sizeof(RtosTimer)));
  if (created == nullptr) return RTOS_ERROR;
  created->period_ms = period_ms == 0 ? 1 : period_ms;
  created->function = function;
  created->arg = arg;
  Critical critical;
  created->next = s_timers;
  s_timers = created;
  *timer = created;
  return RTOS_SUCCESS;
}

int32_t rtos_timer_start(RtosTimer* timer) {
  if (timer == nullptr) return RTOS_ERROR;
  Critical critical;
  if (!timer->active) {
    timer->active = true;
    timer->due = g_ticks + timer->period_ms;
    timers_changed();
  }
  return RTOS_SUCCESS;
}

int32_t rtos_timer_stop(RtosTimer* timer) {
  if (timer == nullptr) return RTOS_ERROR;
  Critical critical;
  timer->active = false;
  return RTOS_SUCCESS;
}

int32_t rtos_timer_reload(RtosTimer* timer) {
  if (timer == nullptr) return RTOS_ERROR;
  Critical critical;
  timer->active = true;
  timer->due = g_ticks + timer->period_ms;
  timers_changed();
  return RTOS_SUCCESS;
}

int32_t rtos_timer_deinit(RtosTimer* timer) {
  if (timer == nullptr) return RTOS_ERROR;
  {
    Critical critical;
    timer->active = false;
    unlink(timer);
    if (timer->running && rtos_thread_is_current(s_timer_thread)) {
      timer->doomed = true;  // the timer thread frees it when the function returns
      return RTOS_SUCCESS;
    }
  }
  // From another thread: wait until a call under way has ended.
  while (timer->running) rtos_delay_ms(1);
  std::free(timer);
  return RTOS_SUCCESS;
}
