// Fake kernel services for unit tests (see fake_rtos.h).
#include "fakes/fake_rtos.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Record of one created thread, never freed: id is the std thread running its entry at that moment
// and goes back to a default id when the entry returns.
struct RtosThread {
  FakeThreadInfo info;
  std::thread worker;
  std::thread::id id;
  bool started = false;
};

struct RtosSemaphore {
  std::mutex lock;
  std::condition_variable changed;
  uint32_t count = 0;
};

// Recursive mutex: depth counts nested locks by owner, and depth 0 means free whatever owner still
// holds.
struct RtosMutex {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;
  uint32_t depth = 0;
};

// Bounded queue holding each message as its own copy of message_size bytes; changed is notified
// after every push and every pop, so both kinds of waiter wake.
struct RtosQueue {
  std::mutex lock;
  std::condition_variable changed;
  uint32_t message_size = 0;
  uint32_t depth = 0;
  std::deque<std::vector<uint8_t>> messages;
};

// Only running decides whether fake_rtos_fire_timers calls function; period_ms is kept for
// inspection.
struct RtosTimer {
  uint32_t period_ms;
  RtosTimerFunction function;
  void* arg;
  bool running = false;
};

// Running from registration, unlike a timer; worker is stored but never used to run function.
struct RtosTimedEvent {
  RtosWorker worker;
  RtosEventFunction function;
  uint32_t period_ms;
  void* arg;
  bool running = true;
};

namespace {

struct WorkerCall {
  RtosEventFunction function;
  void* arg;
};

// Guards the lists of threads, timers, events, mutexes and worker calls; callbacks run after it is
// released, so they may create more objects without deadlock.
std::mutex s_state_lock;
std::atomic<uint32_t> s_now_ms{0};
bool s_real_threads = false;
// Never destroyed: thread records stay reachable after the tests, as the
// core keeps only some of their handles.
std::vector<RtosThread*>& s_threads = *new std::vector<RtosThread*>;
std::vector<RtosTimer*> s_timers;
std::vector<RtosTimedEvent*> s_events;
std::deque<WorkerCall> s_worker_calls;
bool s_single_threaded = false;
bool (*s_idle)() = nullptr;
std::vector<RtosMutex*> s_mutexes;
std::deque<RtosThread*> s_pending;  // created, not yet started (single-threaded)
uint32_t s_thread_depth = 0;        // > 0 while a created thread runs
bool s_in_idle = false;
uint32_t s_thread_expiries = 0;     // timed waits expired in the running thread
// A created thread's expired timed waits are counted over its whole run: the first 64 return a
// time-out, and the 65th throws FakeWaitForever and parks it.
constexpr uint32_t THREAD_EXPIRIES_MAX = 64;

// Starts the created threads, each until it returns or parks.
void run_pending_threads() {
  // Threads created by a running thread join the same deque and start in this loop, in creation
  // order. Each run saves and restores the caller's expiry count, so a nested thread's expiries
  // never count against the thread that started it; any exception other than FakeWaitForever
  // restores that state and propagates.
  while (!s_pending.empty()) {
    RtosThread* thread = s_pending.front();
    s_pending.pop_front();
    const uint32_t expiries = s_thread_expiries;
    s_thread_depth++;
    s_thread_expiries = 0;
    thread->id = std::this_thread::get_id();
    try {
      thread->info.entry(thread->info.arg);
    } catch (const FakeWaitForever&) {
      // Parked: it never runs again.
    } catch (...) {
      thread->id = std::thread::id();
      s_thread_depth--;
      s_thread_expiries = expiries;
      throw;
    }
    thread->id = std::thread::id();
    s_thread_depth--;
    s_thread_expiries = expiries;
  }
}

// A wait in single-threaded mode (see fake_rtos.h); runs without the
// object's lock whatever may change the state waited for.
template <typename Ready>
bool wait_single(std::unique_lock<std::mutex>& lock, uint32_t timeout_ms, Ready ready) {
  // Each pass starts any pending threads and, if none were pending, lets the idle hook try, but
  // only from the main thread and not from inside the hook. Any progress means ready is checked
  // again; otherwise the wait fails at once: a wait without time-out throws, and a timed one adds
  // its full time-out to the clock. So a 100 ms wait with a hook returning false returns false and
  // leaves the clock 100 ms later.
  while (!ready()) {
    lock.unlock();
    bool changed = !s_pending.empty();
    run_pending_threads();
    if (!changed && s_thread_depth == 0 && !s_in_idle && s_idle != nullptr) {
      // The hook's own waits do not call it again.
      s_in_idle = true;
      try {
        changed = s_idle();
      } catch (...) {
        s_in_idle = false;
        throw;
      }
      s_in_idle = false;
    }
    lock.lock();
    if (changed) continue;
    if (timeout_ms == RTOS_WAIT_FOREVER) throw FakeWaitForever{};
    // Only created threads count expiries; a timed wait on the main thread can expire any number
    // of times.
    if (s_thread_depth > 0 && ++s_thread_expiries > THREAD_EXPIRIES_MAX) throw FakeWaitForever{};
    s_now_ms += timeout_ms;
    return false;
  }
  return true;
}

// Wait on cv until ready() or the time-out; an expired wait moves the clock.
template <typename Ready>
bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeout_ms,
              Ready ready) {
  if (s_single_threaded) return wait_single(lock, timeout_ms, ready);
  if (timeout_ms == RTOS_WAIT_FOREVER) {
    cv.wait(lock, ready);
    return true;
  }
  // A timed wait really blocks up to timeout_ms; the clock moves only on expiry, so a wait
  // satisfied after 40 ms of a 100 ms time-out leaves it unchanged.
  if (cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) return true;
  s_now_ms += timeout_ms;
  return false;
}

}  // namespace

// Threads, timers, events and mutexes survive a reset. Only in single-threaded mode are mutex
// depths zeroed and unstarted threads dropped, so a mutex left locked by a run ended with
// FakeWaitForever is free again; owner keeps its old value, which depth 0 makes irrelevant.
void fake_rtos_reset() {
  std::lock_guard<std::mutex> guard(s_state_lock);
  s_now_ms = 0;
  s_real_threads = false;
  s_worker_calls.clear();
  if (!s_single_threaded) return;
  for (RtosMutex* mutex : s_mutexes) mutex->depth = 0;
  s_pending.clear();
}

void fake_rtos_set_single_threaded(bool on, bool (*idle)()) {
  s_single_threaded = on;
  s_idle = idle;
}

bool fake_rtos_single_threaded() { return s_single_threaded; }

void fake_rtos_wait_single(bool ready) {
  if (!ready) throw FakeWaitForever{};
}

void fake_rtos_set_time_ms(uint32_t now) { s_now_ms = now; }
void fake_rtos_advance_ms(uint32_t ms) { s_now_ms += ms; }
void fake_rtos_set_real_threads(bool on) { s_real_threads = on; }

uint32_t fake_rtos_thread_count() {
  std::lock_guard<std::mutex> guard(s_state_lock);
  return static_cast<uint32_t>(s_threads.size());
}

FakeThreadInfo fake_rtos_thread(uint32_t index) {
  std::lock_guard<std::mutex> guard(s_state_lock);
  return s_threads.at(index)->info;
}

// Does not check whether the entry already ran or was started; s_threads.at throws
// std::out_of_range for an index past the count.
void fake_rtos_run_thread(uint32_t index) {
  RtosThread* thread;
  {
    std::lock_guard<std::mutex> guard(s_state_lock);
    thread = s_threads.at(index);
  }
  thread->id = std::this_thread::get_id();
  thread->info.entry(thread->info.arg);
  thread->id = std::thread::id();
}

// Always succeeds and records the thread, copying name, with null becoming empty. In
// single-threaded mode it is queued to start at the creator's next sleep or wait; with real
// threads on instead, its entry starts at once on a std::thread; otherwise it waits for
// fake_rtos_run_thread.
int32_t rtos_thread_create(RtosThread** thread, uint8_t priority, const char* name,
                           RtosThreadEntry entry, uint32_t stack_size, uint32_t arg) {
  auto* record = new RtosThread;
  record->info = FakeThreadInfo{name ? name : "", priority, stack_size, entry, arg};
  {
    std::lock_guard<std::mutex> guard(s_state_lock);
    s_threads.push_back(record);
    if (s_single_threaded) s_pending.push_back(record);
    if (s_real_threads && !s_single_threaded) {
      record->started = true;
      record->worker = std::thread([record] {
        record->id = std::this_thread::get_id();
        record->info.entry(record->info.arg);
      });
    }
  }
  *thread = record;
  return RTOS_SUCCESS;
}

int32_t rtos_thread_delete(RtosThread* thread) {
  // A running std::thread cannot be terminated; it is left to finish.
  if (thread && thread->worker.joinable()) {
    // Called from the worker itself, it detaches, since joining one's own thread throws
    // std::system_error; called from elsewhere, the join blocks until the entry returns.
    if (thread->worker.get_id() == std::this_thread::get_id()) thread->worker.detach();
    else thread->worker.join();
  }
  return RTOS_SUCCESS;
}

bool rtos_thread_is_current(const RtosThread* thread) {
  return thread && thread->id == std::this_thread::get_id();
}

int32_t rtos_thread_join(RtosThread* thread) {
  if (thread && thread->worker.joinable() &&
      thread->worker.get_id() != std::this_thread::get_id()) {
    thread->worker.join();
  }
  return RTOS_SUCCESS;
}

int32_t rtos_thread_wake(RtosThread*) { return RTOS_SUCCESS; }

// A sleep never blocks and only moves the clock; in single-threaded mode it is also where pending
// threads start.
void rtos_delay_ms(uint32_t ms) {
  s_now_ms += ms;
  if (s_single_threaded) run_pending_threads();
}

void rtos_hog_cpu_forever() { throw FakeCpuHogged{}; }

int32_t rtos_semaphore_init(RtosSemaphore** sem) {
  *sem = new RtosSemaphore;
  return RTOS_SUCCESS;
}

int32_t rtos_semaphore_get(RtosSemaphore* sem, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(sem->lock);
  if (!wait_for(lock, sem->changed, timeout_ms, [sem] { return sem->count > 0; })) {
    return RTOS_TIMEOUT;
  }
  sem->count--;
  return RTOS_SUCCESS;
}

int32_t rtos_semaphore_set(RtosSemaphore* sem) {
  std::lock_guard<std::mutex> guard(sem->lock);
  sem->count++;
  // Every waiter wakes but rechecks count under the lock, so one set lets one get through.
  sem->changed.notify_all();
  return RTOS_SUCCESS;
}

int32_t rtos_semaphore_deinit(RtosSemaphore* sem) {
  delete sem;
  return RTOS_SUCCESS;
}

int32_t rtos_mutex_init(RtosMutex** mutex) {
  *mutex = new RtosMutex;
  std::lock_guard<std::mutex> guard(s_state_lock);
  s_mutexes.push_back(*mutex);
  return RTOS_SUCCESS;
}

int32_t rtos_mutex_lock(RtosMutex* mutex) {
  std::unique_lock<std::mutex> lock(mutex->lock);
  const auto self = std::this_thread::get_id();
  // Waits until the mutex is free or held by this std thread. In single-threaded mode every run
  // shares the caller's std thread, so a mutex locked by one run there does not block another.
  wait_for(lock, mutex->released, RTOS_WAIT_FOREVER, [&] { return mutex->depth == 0 || mutex->owner == self; });
  mutex->owner = self;
  mutex->depth++;
  return RTOS_SUCCESS;
}

int32_t rtos_mutex_unlock(RtosMutex* mutex) {
  std::lock_guard<std::mutex> guard(mutex->lock);
  // Unlocking a free mutex, or one held by another std thread, returns RTOS_ERROR and changes
  // nothing; only the last nested unlock frees it and wakes waiters.
  if (mutex->depth == 0 || mutex->owner != std::this_thread::get_id()) return RTOS_ERROR;
  if (--mutex->depth == 0) mutex->released.notify_all();
  return RTOS_SUCCESS;
}

int32_t rtos_mutex_deinit(RtosMutex* mutex) {
  {
    std::lock_guard<std::mutex> guard(s_state_lock);
    std::erase(s_mutexes, mutex);
  }
  delete mutex;
  return RTOS_SUCCESS;
}

int32_t rtos_queue_init(RtosQueue** queue, const char*, uint32_t message_size, uint32_t depth) {
  // Sizes must be a nonzero multiple of 4 (4 and 12 pass, 6 fails) and depth at least 1; on
  // failure *queue is untouched.
  if (message_size == 0 || message_size % 4 != 0 || depth == 0) return RTOS_ERROR;
  auto* record = new RtosQueue;
  record->message_size = message_size;
  record->depth = depth;
  *queue = record;
  return RTOS_SUCCESS;
}

int32_t rtos_queue_push(RtosQueue* queue, const void* message, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(queue->lock);
  if (!wait_for(lock, queue->changed, timeout_ms,
                [queue] { return queue->messages.size() < queue->depth; })) {
    return RTOS_TIMEOUT;
  }
  const auto* bytes = static_cast<const uint8_t*>(message);
  queue->messages.emplace_back(bytes, bytes + queue->message_size);
  queue->changed.notify_all();
  return RTOS_SUCCESS;
}

int32_t rtos_queue_pop(RtosQueue* queue, void* message, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(queue->lock);
  if (!wait_for(lock, queue->changed, timeout_ms, [queue] { return !queue->messages.empty(); })) {
    return RTOS_TIMEOUT;
  }
  std::memcpy(message, queue->messages.front().data(), queue->message_size);
  queue->messages.pop_front();
  queue->changed.notify_all();
  return RTOS_SUCCESS;
}

int32_t rtos_queue_deinit(RtosQueue* queue) {
  delete queue;
  return RTOS_SUCCESS;
}

int32_t rtos_timer_init(RtosTimer** timer, uint32_t period_ms, RtosTimerFunction function,
                        void* arg) {
  auto* record = new RtosTimer{period_ms, function, arg};
  std::lock_guard<std::mutex> guard(s_state_lock);
  s_timers.push_back(record);
  *timer = record;
  return RTOS_SUCCESS;
}

int32_t rtos_timer_start(RtosTimer* timer) {
  timer->running = true;
  return RTOS_SUCCESS;
}

int32_t rtos_timer_stop(RtosTimer* timer) {
  timer->running = false;
  return RTOS_SUCCESS;
}

int32_t rtos_timer_reload(RtosTimer* timer) {
  timer->running = true;
  return RTOS_SUCCESS;
}

int32_t rtos_timer_deinit(RtosTimer* timer) {
  std::lock_guard<std::mutex> guard(s_state_lock);
  std::erase(s_timers, timer);
  delete timer;
  return RTOS_SUCCESS;
}

uint32_t fake_rtos_timer_count() {
  std::lock_guard<std::mutex> guard(s_state_lock);
  return static_cast<uint32_t>(s_timers.size());
}

bool fake_rtos_timer_running(RtosTimer* timer) { return timer->running; }
uint32_t fake_rtos_timer_period(RtosTimer* timer) { return timer->period_ms; }

uint32_t fake_rtos_fire_timers() {
  // Running timers are copied under the lock and called after it is released. Each fires once
  // whatever its period, the clock does not move, and a timer started by a callback waits for the
  // next call.
  std::vector<RtosTimer*> due;
  {
    std::lock_guard<std::mutex> guard(s_state_lock);
    for (RtosTimer* timer : s_timers) {
      if (timer->running) due.push_back(timer);
    }
  }
  for (RtosTimer* timer : due) timer->function(timer->arg);
  return static_cast<uint32_t>(due.size());
}

int32_t rtos_timed_event_register(RtosTimedEvent** event, RtosWorker worker,
                                  RtosEventFunction function, uint32_t period_ms, void* arg) {
  auto* record = new RtosTimedEvent{worker, function, period_ms, arg};
  std::lock_guard<std::mutex> guard(s_state_lock);
  s_events.push_back(record);
  *event = record;
  return RTOS_SUCCESS;
}

int32_t rtos_timed_event_deregister(RtosTimedEvent* event) {
  std::lock_guard<std::mutex> guard(s_state_lock);
  std::erase(s_events, event);
  delete event;
  return RTOS_SUCCESS;
}

int32_t rtos_timed_event_stop(RtosTimedEvent* event) {
  event->running = false;
  return RTOS_SUCCESS;
}

int32_t rtos_timed_event_start(RtosTimedEvent* event) {
  event->running = true;
  return RTOS_SUCCESS;
}

int32_t rtos_timed_event_reload(RtosTimedEvent* event) {
  event->running = true;
  return RTOS_SUCCESS;
}

uint32_t fake_rtos_fire_timed_events() {
  std::vector<RtosTimedEvent*> due;
  {
    std::lock_guard<std::mutex> guard(s_state_lock);
    for (RtosTimedEvent* event : s_events) {
      if (event->running) due.push_back(event);
    }
  }
  for (RtosTimedEvent* event : due) event->function(event->arg);
  return static_cast<uint32_t>(due.size());
}

bool fake_rtos_timed_event_running(RtosTimedEvent* event) { return event->running; }
uint32_t fake_rtos_timed_event_period(RtosTimedEvent* event) { return event->period_ms; }
void fake_rtos_fire_timed_event(RtosTimedEvent* event) { event->function(event->arg); }

// Only queues the call, ignoring the worker and the last argument; nothing runs until
// fake_rtos_run_worker_calls.
int32_t rtos_worker_send(RtosWorker, RtosEventFunction function, void* arg, uint32_t) {
  std::lock_guard<std::mutex> guard(s_state_lock);
  s_worker_calls.push_back(WorkerCall{function, arg});
  return RTOS_SUCCESS;
}

uint32_t fake_rtos_run_worker_calls() {
  uint32_t ran = 0;
  // One call is taken per lock hold and run unlocked, so calls it queues run in the same pass
  // after those already waiting; the loop stops only on an empty queue.
  for (;;) {
    WorkerCall call;
    {
      std::lock_guard<std::mutex> guard(s_state_lock);
      if (s_worker_calls.empty()) return ran;
      call = s_worker_calls.front();
      s_worker_calls.pop_front();
    }
    call.function(call.arg);
    ran++;
  }
}

uint32_t rtos_time_ms() { return s_now_ms; }
