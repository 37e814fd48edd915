// Test control of the fake kernel services.
//
// Mutexes, semaphores and queues are real (they block on std primitives, so
// tests may use threads). Timers and timed events fire only when a test asks.
// Threads are recorded and not started unless the test asks for real threads.
// The clock moves only through fake_rtos_advance_ms, rtos_delay_ms and timed
// waits that expire. A timed wait blocks in real time up to its time-out
// (another thread may satisfy it), then adds the time-out to the clock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtos.h"

// Thrown by rtos_hog_cpu_forever, which never returns.
struct FakeCpuHogged {};

// Thrown in single-threaded mode by a wait without time-out that nothing
// can satisfy any more.
struct FakeWaitForever {};

// Single-threaded mode (the fuzz targets): everything runs on the caller's
// thread. A created thread starts when its creator next sleeps or waits, and
// runs until it would block: a wait nothing can satisfy at once (or its
// 64th expired timed wait) parks it for good. On the main thread a wait that
// cannot be satisfied first calls the idle hook, which may feed more input
// (and so satisfy it); when the hook has nothing to give, a timed wait
// expires at once (its time-out added to the clock) and a wait without
// time-out throws FakeWaitForever, which ends the run. Mutexes held by a run
// that ended that way are released by fake_rtos_reset.
void fake_rtos_set_single_threaded(bool on, bool (*idle)() = nullptr);
bool fake_rtos_single_threaded();
// In single-threaded mode: throws FakeWaitForever when ready is false (a
// wait of another fake that nothing can satisfy).
void fake_rtos_wait_single(bool ready);

// Clock and recorded state back to start; kernel objects stay valid because
// the core keeps handles to them across tests.
void fake_rtos_reset();

void fake_rtos_set_time_ms(uint32_t now);
void fake_rtos_advance_ms(uint32_t ms);

// Threads: by default rtos_thread_create only records; with real threads on,
// each created thread runs its entry on a std::thread.
void fake_rtos_set_real_threads(bool on);
struct FakeThreadInfo {
  std::string name;
  uint8_t priority;
  uint32_t stack_size;
  RtosThreadEntry entry;
  uint32_t arg;
};
uint32_t fake_rtos_thread_count();
FakeThreadInfo fake_rtos_thread(uint32_t index);  // in creation order
// Run a recorded (not started) thread's entry on the calling thread.
void fake_rtos_run_thread(uint32_t index);

// Timers and timed events: fire every started one once.
uint32_t fake_rtos_fire_timers();
uint32_t fake_rtos_fire_timed_events();
// Run the calls queued by rtos_worker_send; returns how many ran.
uint32_t fake_rtos_run_worker_calls();

// Handles of the timers in creation order, for inspection.
uint32_t fake_rtos_timer_count();
bool fake_rtos_timer_running(RtosTimer* timer);
uint32_t fake_rtos_timer_period(RtosTimer* timer);

// One timed event: its state, its period, and firing it once (whether
// running or not).
bool fake_rtos_timed_event_running(RtosTimedEvent* event);
uint32_t fake_rtos_timed_event_period(RtosTimedEvent* event);
void fake_rtos_fire_timed_event(RtosTimedEvent* event);
