// Software timers (one timer thread), the two SDK worker threads with their
// timed events, and the millisecond clock.
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/host/board/firmware_host.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/kernel/rtos_kernel.h"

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

struct RtosTimedEvent {
  RtosTimer* timer = nullptr;
  RtosWorker worker = RTOS_NETWORKING_WORKER;
  RtosEventFunction function = nullptr;
  void* arg = nullptr;
};

namespace {

// All guarded by the kernel lock.
std::vector<RtosTimer*> g_timers;
RtosThread* g_timer_thread = nullptr;
RtosWaitList g_timer_thread_wait;
uint64_t g_timer_changes = 0;
// When the sleeping timer thread wakes by itself; min() while it is not
// asleep (it looks at every timer before it sleeps again).
SteadyClock::time_point g_timer_thread_wakes = SteadyClock::time_point::min();

// The timer thread is woken only when a timer falls due before it would wake
// anyway: restarting a timer that runs while data flows (pushing it later)
// or stopping one then costs no thread switch.
void timers_changed(SteadyClock::time_point due = SteadyClock::time_point::max()) {
  ++g_timer_changes;
  if (due < g_timer_thread_wakes) g_timer_thread_wait.wake_all();
}

RtosTimer* earliest_active_timer() {
  RtosTimer* next = nullptr;
  for (RtosTimer* timer : g_timers) {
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
    g_timer_thread_wakes = SteadyClock::time_point::max();
    if (next != nullptr) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next->due - now).count();
      wait_ms = static_cast<uint32_t>(left < 1 ? 1 : left);
      g_timer_thread_wakes = now + std::chrono::milliseconds(wait_ms);
    }
    const uint64_t seen = g_timer_changes;
    rtos_kernel_wait(lock, &g_timer_thread_wait, wait_ms, [&] { return g_timer_changes != seen; });
    g_timer_thread_wakes = SteadyClock::time_point::min();
  }
}

void ensure_timer_thread() {
  static std::once_flag once;
  std::call_once(once, [] { rtos_thread_create(&g_timer_thread, 0, "timer", timer_thread, 4096, 0); });
}

// ---- worker threads ------------------------------------------------------------

struct WorkerMessage {
  RtosEventFunction function;
  void* arg;
};

struct Worker {
  const char* name;
  uint8_t priority;
  uint32_t stack_size;
  uint32_t queue_depth;
  RtosQueue* queue;
  RtosThread* thread;
};

Worker g_workers[] = {
    {"Networking worker", 3, 6144, 15, nullptr, nullptr},
    {"Hardware IO worker", 5, 512, 10, nullptr, nullptr},
};

void worker_thread(uint32_t index) {
  Worker& worker = g_workers[index];
  for (;;) {
    WorkerMessage message{};
    if (rtos_queue_pop(worker.queue, &message, RTOS_WAIT_FOREVER) == RTOS_SUCCESS) {
      message.function(message.arg);
    }
  }
}

void timed_event_fire(void* arg) {
  auto* event = static_cast<RtosTimedEvent*>(arg);
  rtos_worker_send(event->worker, event->function, event->arg, 0);
}

}  // namespace

void rtos_host_start_workers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (uint32_t index = 0; index < sizeof g_workers / sizeof g_workers[0]; ++index) {
      Worker& worker = g_workers[index];
      rtos_queue_init(&worker.queue, worker.name, sizeof(WorkerMessage), worker.queue_depth);
      rtos_thread_create(&worker.thread, worker.priority, worker.name, worker_thread, worker.stack_size,
                         index);
    }
  });
}

int32_t rtos_worker_send(RtosWorker worker, RtosEventFunction function, void* arg, uint32_t timeout_ms) {
  if (worker > RTOS_HARDWARE_IO_WORKER || function == nullptr) return RTOS_ERROR;
  rtos_host_start_workers();
  WorkerMessage message{function, arg};
  return rtos_queue_push(g_workers[worker].queue, &message, timeout_ms);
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
  g_timers.push_back(created);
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
  std::erase(g_timers, timer);
  timers_changed();
  if (timer->running && rtos_thread_is_current(g_timer_thread)) {
    timer->doomed = true;  // the timer thread frees it when the function returns
    return RTOS_SUCCESS;
  }
  rtos_kernel_wait(lock, &timer->idle, RTOS_WAIT_FOREVER, [&] { return !timer->running; });
  lock.unlock();
  delete timer;
  return RTOS_SUCCESS;
}

// ---- timed events on the workers ---------------------------------------------------

int32_t rtos_timed_event_register(RtosTimedEvent** event, RtosWorker worker, RtosEventFunction function,
                                  uint32_t period_ms, void* arg) {
  if (event == nullptr || function == nullptr || worker > RTOS_HARDWARE_IO_WORKER) return RTOS_ERROR;
  rtos_host_start_workers();
  auto* created = new RtosTimedEvent();
  created->worker = worker;
  created->function = function;
  created->arg = arg;
  if (rtos_timer_init(&created->timer, period_ms, timed_event_fire, created) != RTOS_SUCCESS) {
    delete created;
    return RTOS_ERROR;
  }
  rtos_timer_start(created->timer);
  *event = created;
  return RTOS_SUCCESS;
}

int32_t rtos_timed_event_deregister(RtosTimedEvent* event) {
  if (event == nullptr) return RTOS_ERROR;
  rtos_timer_deinit(event->timer);
  delete event;
  return RTOS_SUCCESS;
}

int32_t rtos_timed_event_stop(RtosTimedEvent* event) {
  return event == nullptr ? RTOS_ERROR : rtos_timer_stop(event->timer);
}

int32_t rtos_timed_event_start(RtosTimedEvent* event) {
  return event == nullptr ? RTOS_ERROR : rtos_timer_start(event->timer);
}

int32_t rtos_timed_event_reload(RtosTimedEvent* event) {
  return event == nullptr ? RTOS_ERROR : rtos_timer_reload(event->timer);
}

uint32_t rtos_time_ms() {
  static const uint64_t start_ms = host_monotonic_ms();
  return static_cast<uint32_t>(host_monotonic_ms() - start_ms);
}
