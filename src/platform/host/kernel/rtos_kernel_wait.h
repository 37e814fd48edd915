// Template body of rtos_kernel_wait (included by rtos_kernel.h).
#pragma once

#include <algorithm>
#include <chrono>

template <typename Ready>
int32_t rtos_kernel_wait(std::unique_lock<std::mutex>& lock, RtosWaitList* list,
                         uint32_t timeout_ms, Ready ready) {
  RtosThread* self = rtos_current_thread();
  // The clock is read only once a timed wait really waits: an object that is
  // ready at once (an uncontended mutex) costs no clock read.
  std::chrono::steady_clock::time_point deadline{};
  bool deadline_set = false;
  int32_t result = RTOS_SUCCESS;
  while (!ready()) {
    if (self->terminate) {
      lock.unlock();
      rtos_exit_current_thread();
    }
    if (timeout_ms == 0) return RTOS_TIMEOUT;
    self->waiting = true;
    if (list != nullptr) list->threads.push_back(self);
    if (timeout_ms != RTOS_WAIT_FOREVER && !deadline_set) {
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
      deadline_set = true;
    }
    const uint32_t seen = self->wakeup.load(std::memory_order_relaxed);
    lock.unlock();
    bool timed_out = !rtos_thread_sleep(self, seen, deadline_set ? &deadline : nullptr);
    lock.lock();
    self->waiting = false;
    if (list != nullptr) {
      auto& threads = list->threads;
      threads.erase(std::remove(threads.begin(), threads.end(), self), threads.end());
    }
    if (self->abort_wait) {
      self->abort_wait = false;
      result = RTOS_ERROR;
      break;
    }
    if (timed_out && !ready()) {
      result = RTOS_TIMEOUT;
      break;
    }
  }
  return result;
}
