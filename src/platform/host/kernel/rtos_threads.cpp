// Threads of the kernel port: pthreads that record name, priority and the
// requested stack size. Priorities are recorded, not enforced.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/kernel/rtos_kernel.h"

namespace {

std::mutex s_kernel;
thread_local RtosThread* t_current = nullptr;

// How long rtos_thread_delete waits for another thread to reach its end.
constexpr uint32_t DELETE_WAIT_MS = 100;

void finish_thread(RtosThread* thread) {
  std::unique_lock lock(s_kernel);
  rtos_release_held_mutexes(thread);
  thread->finished = true;
  thread->joiners.wake_all();
  // A self-deleted record goes now, unless a joiner still has to look at it.
  if (thread->self_owned && thread->joiners.threads.empty()) {
    lock.unlock();
    delete thread;
  }
}

// Runs when the entry returns and also while pthread_exit unwinds the stack.
struct ThreadEnd {
  RtosThread* thread;
  ~ThreadEnd() { finish_thread(thread); }
};

void* thread_trampoline(void* argument) {
  auto* thread = static_cast<RtosThread*>(argument);
  t_current = thread;
  char short_name[16] = {};  // the kernel keeps 15 characters of a name
  memcpy(short_name, thread->name, sizeof short_name - 1);
  pthread_setname_np(pthread_self(), short_name);
  ThreadEnd end{thread};
  thread->entry(thread->arg);
  return nullptr;
}

}  // namespace

void RtosWaitList::wake_all() {
  for (RtosThread* thread : threads) rtos_thread_notify(thread);
}

void rtos_thread_notify(RtosThread* thread) {
  thread->wakeup.fetch_add(1, std::memory_order_relaxed);
  syscall(SYS_futex, &thread->wakeup, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool rtos_thread_sleep(RtosThread* self, uint32_t seen, const std::chrono::steady_clock::time_point* deadline) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, the steady clock's.
  timespec until{};
  if (deadline != nullptr) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
    until.tv_sec = static_cast<time_t>(ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  const long result = syscall(SYS_futex, &self->wakeup, FUTEX_WAIT_BITSET_PRIVATE, seen,
                              deadline != nullptr ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
  return !(result != 0 && errno == ETIMEDOUT);
}

std::mutex& rtos_kernel_lock() { return s_kernel; }

RtosThread* rtos_current_thread() {
  if (t_current == nullptr) {
    // A thread the port did not create (process main thread, UART DMA):
    // give it a record so it can wait on kernel objects too.
    auto* adopted = new RtosThread();
    adopted->handle = pthread_self();
    pthread_getname_np(pthread_self(), adopted->name, sizeof adopted->name);
    t_current = adopted;
  }
  return t_current;
}

void rtos_exit_current_thread() {
  pthread_exit(nullptr);  // ThreadEnd releases the mutexes and marks it finished
}

int32_t rtos_thread_create(RtosThread** thread, uint8_t priority, const char* name,
                           RtosThreadEntry entry, uint32_t stack_size, uint32_t arg) {
  if (thread == nullptr || entry == nullptr) return RTOS_ERROR;
  auto* record = new RtosThread();
  snprintf(record->name, sizeof record->name, "%s", name != nullptr ? name : "");
  record->priority = priority;
  record->stack_requested = stack_size;
  record->entry = entry;
  record->arg = arg;
  record->port_created = true;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::max(stack_size, RTOS_HOST_MIN_STACK));
  int error = pthread_create(&record->handle, &attributes, thread_trampoline, record);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete record;
    return RTOS_ERROR;
  }
  *thread = record;
  return RTOS_SUCCESS;
}

int32_t rtos_thread_delete(RtosThread* thread) {
  if (thread == nullptr || !thread->port_created) return RTOS_ERROR;
  std::unique_lock lock(s_kernel);
  if (thread == t_current) {
    thread->self_owned = true;
    pthread_detach(thread->handle);
    lock.unlock();
    rtos_exit_current_thread();
  }
  if (!thread->finished) {
    // Ask it to end at its next kernel wait and give it a moment to get there.
    thread->terminate = true;
    rtos_thread_notify(thread);
    rtos_kernel_wait(lock, &thread->joiners, DELETE_WAIT_MS, [&] { return thread->finished; });
    if (!thread->finished) return RTOS_ERROR;
  }
  lock.unlock();
  pthread_join(thread->handle, nullptr);
  delete thread;
  return RTOS_SUCCESS;
}

bool rtos_thread_is_current(const RtosThread* thread) { return thread != nullptr && thread == t_current; }

int32_t rtos_thread_join(RtosThread* thread) {
  if (thread == nullptr || thread == t_current) return RTOS_ERROR;
  std::unique_lock lock(s_kernel);
  return rtos_kernel_wait(lock, &thread->joiners, RTOS_WAIT_FOREVER, [&] { return thread->finished; });
}

int32_t rtos_thread_wake(RtosThread* thread) {
  if (thread == nullptr) return RTOS_ERROR;
  std::unique_lock lock(s_kernel);
  if (!thread->waiting) return RTOS_ERROR;
  thread->abort_wait = true;
  rtos_thread_notify(thread);
  return RTOS_SUCCESS;
}

void rtos_delay_ms(uint32_t ms) {
  std::unique_lock lock(s_kernel);
  rtos_kernel_wait(lock, nullptr, ms, [] { return false; });
}
