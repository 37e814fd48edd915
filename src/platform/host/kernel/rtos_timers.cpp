// Software timers (one timer thread), the start of the SDK's worker threads
// and the millisecond clock.
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/host/kernel/host_clock.h"
#include "platform/host/kernel/rtos_kernel.h"
#include "platform/port/rtos_workers.h"

using SteadyClock = std::chrono::steady_clock;

struct RtosTimer {
  uint32_t period_ms = 1;
  RtosTimerFunction function = nullptr;
  void* arg = nullptr;
  bool active = false;
  bool running = false;  // its function is being called right now
  bool doomed = false;   // deinit from inside its own function: free afterwards
  SteadyClock::time_point due{};
  RtosWaitList idle;
};

namespace {

// All guarded by the kernel lock.
std::vector<RtosTimer*> s_timers;
RtosThread* s_timer_thread = nullptr;
RtosWaitList s_timer_thread_wait;
uint64_t s_timer_changes = 0;
// When the sleeping timer thread wakes by itself; min() while it is not
// asleep (it looks at every timer before it sleeps again).
SteadyClock::time_point s_timer_thread_wakes = SteadyClock::time_point::min();

// The timer thread is woken only when a timer falls due before it would wake
// anyway: restarting a timer that runs while data flows (pushing it later)
// or stopping one then costs no thread switch.
void timers_changed(SteadyClock::time_point due = SteadyClock::time_point::max()) {
  ++s_timer_changes;
  if (due < s_timer_thread_wakes) s_timer_thread_wait.wake_all();
}

RtosTimer* earliest_active_timer() {
  RtosTimer* next = nullptr;
  for (RtosTimer* timer : s_timers) {
    if (timer->active && (next == nullptr || timer->due < next->due)) next = timer;
  }
  return next;
}

void run_timer(std::unique_lock<std::mutex>& lock, RtosTimer* timer, SteadyClock::time_point now) {
  const auto period = std::chrono::milliseconds(timer->period_ms);
  timer->due += period;
  if (timer->due <= now) timer->due = now + period;
  timer->running = true;
  RtosTimerFunction function = timer->function;
  void* arg = timer->arg;
  lock.unlock();
  function(arg);
  lock.lock();
  timer->running = false;
  if (timer->doomed) {
    delete timer;
    return;
  }
  timer->idle.wake_all();
}

void timer_thread(uint32_t /*arg*/) {
  std::unique_lock lock(rtos_kernel_lock());
  for (;;) {
    const auto now = SteadyClock::now();
    RtosTimer* next = earliest_active_timer();
    if (next != nullptr && next->due <= now) {
      run_timer(lock, next, now);
      continue;
    }
    uint32_t wait_ms = RTOS_WAIT_FOREVER;
    s_timer_thread_wakes = SteadyClock::time_point::max();
    if (next != nullptr) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next->due - now).count();
      wait_ms = static_cast<uint32_t>(left < 1 ? 1 : left);
      s_timer_thread_wakes = now + std::chrono::milliseconds(wait_ms);
    }
    const uint64_t seen = s_timer_changes;
    rtos_kernel_wait(lock, &s_timer_thread_wait, wait_ms, [&] { return s_timer_changes != seen; });
    s_timer_thread_wakes = SteadyClock::time_point::min();
  }
}

void ensure_timer_thread() {
  static std::once_flag once;
  std::call_once(once, [] { rtos_thread_create(&s_timer_thread, 0, "timer", timer_thread, 4096, 0); });
}

}  // namespace

// The worker threads (platform/port/rtos_workers.cpp) start once, from
// whichever thread first needs them.
void rtos_port_start_workers() {
  static std::once_flag once;
  std::call_once(once, rtos_workers_create);
}

// ---- timers ----------------------------------------------------------------------

int32_t rtos_timer_init(RtosTimer** timer, uint32_t period_ms, RtosTimerFunction function, void* arg) {
  if (timer == nullptr || function == nullptr) return RTOS_ERROR;
  ensure_timer_thread();
  auto* created = new RtosTimer();
  created->period_ms = period_ms == 0 ? 1 : period_ms;
  created->function = function;
  created->arg = arg;
  std::unique_lock lock(rtos_kernel_lock());
  s_timers.push_back(created);
  *timer = created;
  return RTOS_SUCCESS;
}

int32_t rtos_timer_start(RtosTimer* timer) {
  if (timer == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  if (!timer->active) {
    timer->active = true;
    timer->due = SteadyClock::now() + std::chrono::milliseconds(timer->period_ms);
    timers_changed(timer->due);
  }
  return RTOS_SUCCESS;
}

int32_t rtos_timer_stop(RtosTimer* timer) {
  if (timer == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  timer->active = false;
  timers_changed();
  return RTOS_SUCCESS;
}

int32_t rtos_timer_reload(RtosTimer* timer) {
  if (timer == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  timer->active = true;
  timer->due = SteadyClock::now() + std::chrono::milliseconds(timer->period_ms);
  timers_changed(timer->due);
  return RTOS_SUCCESS;
}

int32_t rtos_timer_deinit(RtosTimer* timer) {
  if (timer == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  timer->active = false;
  std::erase(s_timers, timer);
  timers_changed();
  if (timer->running && rtos_thread_is_current(s_timer_thread)) {
    timer->doomed = true;  // the timer thread frees it when the function returns
    return RTOS_SUCCESS;
  }
  rtos_kernel_wait(lock, &timer->idle, RTOS_WAIT_FOREVER, [&] { return !timer->running; });
  lock.unlock();
  delete timer;
  return RTOS_SUCCESS;
}

uint32_t rtos_time_ms() {
  static const uint64_t start_ms = host_monotonic_ms();
  return static_cast<uint32_t>(host_monotonic_ms() - start_ms);
}
