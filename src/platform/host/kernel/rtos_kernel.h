// Internals of the kernel port on POSIX threads. One kernel lock guards the
// state of every kernel object (as a kernel masks interrupts); each thread
// sleeps on its own wake-up word (a futex), and an object wakes the threads on
// its wait list. That lets rtos_thread_wake() abort any wait of a thread and
// rtos_thread_delete() end a thread at its next kernel wait.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/rtos.h"

// Host threads need far bigger stacks than the MCU's (sanitizers, libc), so
// a requested size is recorded but the stack is at least this big.
constexpr uint32_t RTOS_HOST_MIN_STACK = 256 * 1024;

// Threads blocked on one object.
struct RtosWaitList {
  std::vector<RtosThread*> threads;
  void wake_all();
};

struct RtosThread {
  char name[32] = {};
  uint8_t priority = 0;
  uint32_t stack_requested = 0;
  RtosThreadEntry entry = nullptr;
  uint32_t arg = 0;
  pthread_t handle{};
  bool port_created = false;  // false for threads the port adopted (main, DMA)
  // Guarded by the kernel lock:
  bool waiting = false;
  bool abort_wait = false;
  bool terminate = false;
  bool finished = false;
  bool self_owned = false;  // detached: frees its record when it ends
  // Bumped (kernel lock held) to wake the thread from its wait. A futex word
  // rather than a condition variable: a condition variable marks the kernel
  // lock contended after every wait, so each wake-up of an idle thread cost a
  // second system call to unlock it; here the waiter takes the lock back like
  // any other thread.
  std::atomic<uint32_t> wakeup{0};
  RtosWaitList joiners;
  std::vector<RtosMutex*> held;  // recursive mutexes it owns
};

std::mutex& rtos_kernel_lock();
RtosThread* rtos_current_thread();

// Wakes the thread from its current or next wait (kernel lock held).
void rtos_thread_notify(RtosThread* thread);

// Sleeps until the thread's wake-up word moves from `seen` or the deadline
// (nullptr: none) passes; the kernel lock is not held. False on time-out.
bool rtos_thread_sleep(RtosThread* self, uint32_t seen,
                       const std::chrono::steady_clock::time_point* deadline);

// Wait, with the kernel lock held, until ready() holds. Returns RTOS_SUCCESS,
// RTOS_TIMEOUT, or RTOS_ERROR when another thread aborted the wait. A thread
// asked to terminate ends here instead.
template <typename Ready>
int32_t rtos_kernel_wait(std::unique_lock<std::mutex>& lock, RtosWaitList* list,
                         uint32_t timeout_ms, Ready ready);

// Ends the calling thread (kernel lock not held): releases its mutexes and
// marks it finished. Never returns.
[[noreturn]] void rtos_exit_current_thread();

// Release every mutex the thread still owns (kernel lock held).
void rtos_release_held_mutexes(RtosThread* thread);

#include "platform/host/kernel/rtos_kernel_wait.h"
