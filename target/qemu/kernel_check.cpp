// The kernel's check on the emulated CPU, for what the host tests cannot
// reach: real context switches, blocking, time-outs by SysTick, preemption,
// thread deletion and join. The debug console's "kernel" line queues it on
// the networking worker (idle on a board without a radio); it prints one
// line per failed check and a summary.
#include "kernel_check.h"

#include "debug_console.h"
#include "platform/rtos.h"

namespace {

// Both counters are reset at the start of each kernel_check_run, so a second "kernel" line reports
// only its own run.
uint32_t s_passed = 0;
uint32_t s_failed = 0;

// Counts a passed check; a failure prints its label and the value that was observed.
void check(bool ok, const char* what, uint32_t value) {
  if (ok) {
    ++s_passed;
    return;
  }
  ++s_failed;
  debug_print("kernel check failed: %s (%lu)\r\n", what, value);
}

// Scratch state of the helper threads.
RtosSemaphore* s_sem = nullptr;
// Helper threads write these and the checking thread reads them after a switch, hence volatile on
// the shared values.
RtosMutex* s_mutex = nullptr;
RtosQueue* s_queue = nullptr;
volatile uint32_t s_step = 0;
volatile int32_t s_result = 0;
volatile uint32_t s_ticks = 0;

// Sleeps the given time, then sets the semaphore: with 20 the waiter can be woken no earlier than
// 20 ms later.
void set_after_delay(uint32_t ms) {
  rtos_delay_ms(ms);
  rtos_semaphore_set(s_sem);
}

void mark_step(uint32_t value) { s_step = value; }

// Blocks without limit; only an aborted wait (RTOS_ERROR) or deletion ends it.
void wait_forever(uint32_t) { s_result = rtos_semaphore_get(s_sem, RTOS_WAIT_FOREVER); }

void lock_mutex(uint32_t) {
  rtos_mutex_lock(s_mutex);
  s_step = 1;
  rtos_mutex_unlock(s_mutex);
}

// Each message is two words, i and its complement, so the reader can check both order and content;
// the third push blocks while the two-slot queue is full.
void push_three(uint32_t) {
  for (uint32_t i = 1; i <= 3; ++i) {
    const uint32_t message[2] = {i, ~i};
    rtos_queue_push(s_queue, message, RTOS_WAIT_FOREVER);
  }
}

// Runs once per timer period; the count is read after the timer stops.
void count_tick(void*) { s_ticks = s_ticks + 1; }

constexpr uint8_t MORE_URGENT = 1;  // than the networking worker (3)
constexpr uint8_t LESS_URGENT = 9;
constexpr uint32_t HELPER_STACK = 1024;

// A failed create counts as a failure and returns nullptr.
RtosThread* spawn(uint8_t priority, RtosThreadEntry entry, uint32_t arg) {
  RtosThread* thread = nullptr;
  check(rtos_thread_create(&thread, priority, "check", entry, HELPER_STACK, arg) == RTOS_SUCCESS, "create",
        0);
  return thread;
}

void check_timed_waits() {
  const uint32_t start = rtos_time_ms();
  check(rtos_semaphore_get(s_sem, 50) == RTOS_TIMEOUT, "semaphore time-out", 0);
  const uint32_t waited = rtos_time_ms() - start;
  // The upper bound leaves room for a slow emulator; only a wait shorter than 50 ms or one far too
  // long fails.
  check(waited >= 50 && waited < 500, "time-out after 50 ms", waited);

  RtosThread* setter = spawn(LESS_URGENT, set_after_delay, 20);
  const uint32_t before = rtos_time_ms();
  // The setter is less urgent, so it runs only once this thread blocks here.
  check(rtos_semaphore_get(s_sem, 5000) == RTOS_SUCCESS, "woken by another thread", 0);
  check(rtos_time_ms() - before >= 20, "not before the set", rtos_time_ms() - before);
  check(rtos_thread_join(setter) == RTOS_SUCCESS, "join", 0);
  check(rtos_thread_delete(setter) == RTOS_SUCCESS, "delete a finished thread", 0);
}

void check_preemption_and_delete() {
  s_step = 0;
  RtosThread* urgent = spawn(MORE_URGENT, mark_step, 7);
  // Creating a more urgent thread switches to it before spawn returns, so the step is already set.
  check(s_step == 7, "a more urgent thread runs at once", s_step);
  rtos_thread_join(urgent);
  rtos_thread_delete(urgent);

  s_step = 0;
  RtosThread* lazy = spawn(LESS_URGENT, mark_step, 8);
  check(s_step == 0, "a less urgent thread waits", s_step);
  rtos_delay_ms(5);
  check(s_step == 8, "it runs once this one sleeps", s_step);
  rtos_thread_join(lazy);
  rtos_thread_delete(lazy);

  // A thread blocked for ever: its wait can be aborted, and it can be deleted.
  s_result = RTOS_SUCCESS;
  RtosThread* waiter = spawn(MORE_URGENT, wait_forever, 0);
  check(rtos_thread_wake(waiter) == RTOS_SUCCESS, "wake a waiting thread", 0);
  check(s_result == RTOS_ERROR, "its wait fails", static_cast<uint32_t>(s_result));
  rtos_thread_delete(waiter);
  RtosThread* stuck = spawn(MORE_URGENT, wait_forever, 0);
  check(rtos_thread_delete(stuck) == RTOS_SUCCESS, "delete a blocked thread", 0);
}

void check_mutex() {
  rtos_mutex_lock(s_mutex);
  // Locked twice, so the more urgent thread blocks and the step stays 0 until the second unlock,
  // when it takes the mutex and runs at once.
  rtos_mutex_lock(s_mutex);  // recursive
  s_step = 0;
  RtosThread* other = spawn(MORE_URGENT, lock_mutex, 0);
  check(s_step == 0, "mutex held", s_step);
  rtos_mutex_unlock(s_mutex);
  check(s_step == 0, "held until the last unlock", s_step);
  rtos_mutex_unlock(s_mutex);
  check(s_step == 1, "handed over at the last unlock", s_step);
  rtos_thread_join(other);
  rtos_thread_delete(other);
  // The mutex is free by now, so this thread is not its owner.
  check(rtos_mutex_unlock(s_mutex) == RTOS_ERROR, "unlock by a non-owner fails", 0);
}

void check_queue() {
  uint32_t message[2] = {};
  check(rtos_queue_pop(s_queue, message, 10) == RTOS_TIMEOUT, "empty queue times out", 0);
  RtosThread* producer = spawn(LESS_URGENT, push_three, 0);
  bool in_order = true;
  // Each pop blocks, letting the less urgent producer run.
  for (uint32_t i = 1; i <= 3; ++i) {
    in_order = in_order && rtos_queue_pop(s_queue, message, 1000) == RTOS_SUCCESS && message[0] == i &&
               message[1] == ~i;
  }
  check(in_order, "messages in order across threads", 0);
  rtos_thread_join(producer);
  rtos_thread_delete(producer);
  const uint32_t one[2] = {1, 1};
  check(rtos_queue_push(s_queue, one, 0) == RTOS_SUCCESS, "push", 0);
  check(rtos_queue_push(s_queue, one, 0) == RTOS_SUCCESS, "push", 0);
  check(rtos_queue_push(s_queue, one, 20) == RTOS_TIMEOUT, "full queue times out", 0);
  // Empties the queue before it is deinitialised.
  rtos_queue_pop(s_queue, message, 0);
  rtos_queue_pop(s_queue, message, 0);
}

void check_timer() {
  RtosTimer* timer = nullptr;
  s_ticks = 0;
  check(rtos_timer_init(&timer, 10, count_tick, nullptr) == RTOS_SUCCESS, "timer", 0);
  rtos_timer_start(timer);
  rtos_delay_ms(105);
  rtos_timer_stop(timer);
  const uint32_t ticks = s_ticks;
  // 105 ms at 10 ms gives about 10 expirations; 8 to 11 allows for tick jitter.
  check(ticks >= 8 && ticks <= 11, "10 ms timer over 105 ms", ticks);
  rtos_delay_ms(30);
  // A running timer would have fired about three more times in 30 ms.
  check(s_ticks == ticks, "stopped timer", s_ticks);
  rtos_timer_deinit(timer);
}

}  // namespace

int32_t kernel_check_run(void*) {
  s_passed = 0;
  s_failed = 0;
  rtos_semaphore_init(&s_sem);
  rtos_mutex_init(&s_mutex);
  rtos_queue_init(&s_queue, "check", 8, 2);
  check_timed_waits();
  check_preemption_and_delete();
  check_mutex();
  check_queue();
  check_timer();
  rtos_queue_deinit(s_queue);
  rtos_mutex_deinit(s_mutex);
  rtos_semaphore_deinit(s_sem);
  // Ends with "end", as every debug console answer does.
  debug_print("kernel check: %lu passed, %lu failed\r\nend\r\n", s_passed, s_failed);
  return 0;
}
