// Semaphores, recursive mutexes and message queues of the kernel port.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/host/kernel/host_spin.h"
#include "platform/host/kernel/rtos_kernel.h"

// count is atomic so rtos_semaphore_get can spin on it without the kernel lock.
struct RtosSemaphore {
  std::atomic<uint32_t> count{0};  // changed under the kernel lock, peeked at without it
  RtosWaitList waiters;
};

// depth counts the owner's nested locks. The mutex also sits on its owner's held list, so a thread
// that ends releases it.
struct RtosMutex {
  RtosThread* owner = nullptr;
  uint32_t depth = 0;
  RtosWaitList waiters;
};

// A ring of depth messages: head is the oldest slot, and used is the number of slots filled.
struct RtosQueue {
  uint32_t message_size = 0;
  uint32_t depth = 0;
  uint32_t head = 0;
  uint32_t used = 0;
  std::vector<uint8_t> storage;
  RtosWaitList readers;
  RtosWaitList writers;
};

namespace {

// Frees the mutex at any depth and wakes every waiter. Each waiter checks again under the kernel
// lock, so one gets the mutex and the rest wait again.
void drop_ownership(RtosMutex* mutex) {
  auto& held = mutex->owner->held;
  held.erase(std::remove(held.begin(), held.end(), mutex), held.end());
  mutex->owner = nullptr;
  mutex->depth = 0;
  mutex->waiters.wake_all();
}

}  // namespace

// Takes the last entry, which drop_ownership erases, until the list is empty.
void rtos_release_held_mutexes(RtosThread* thread) {
  while (!thread->held.empty()) drop_ownership(thread->held.back());
}

// ---- semaphores --------------------------------------------------------------

int32_t rtos_semaphore_init(RtosSemaphore** sem) {
  if (sem == nullptr) return RTOS_ERROR;
  *sem = new RtosSemaphore();
  return RTOS_SUCCESS;
}

int32_t rtos_semaphore_get(RtosSemaphore* sem, uint32_t timeout_ms) {
  if (sem == nullptr) return RTOS_ERROR;
  // With a zero time-out it tries once without spinning. Otherwise a short spin can catch a quick
  // rtos_semaphore_set before the thread sleeps.
  if (timeout_ms != 0) host_spin_until([sem] { return sem->count.load(std::memory_order_relaxed) > 0; });
  std::unique_lock lock(rtos_kernel_lock());
  int32_t result = rtos_kernel_wait(lock, &sem->waiters, timeout_ms, [&] { return sem->count > 0; });
  // The count drops under the same lock as the wait, so no more waiters succeed than the count
  // allows.
  if (result == RTOS_SUCCESS) --sem->count;
  return result;
}

int32_t rtos_semaphore_set(RtosSemaphore* sem) {
  if (sem == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  ++sem->count;
  sem->waiters.wake_all();
  return RTOS_SUCCESS;
}

int32_t rtos_semaphore_deinit(RtosSemaphore* sem) {
  if (sem == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  if (!sem->waiters.threads.empty()) return RTOS_ERROR;
  lock.unlock();
  delete sem;
  return RTOS_SUCCESS;
}

// ---- recursive mutexes -------------------------------------------------------

int32_t rtos_mutex_init(RtosMutex** mutex) {
  if (mutex == nullptr) return RTOS_ERROR;
  *mutex = new RtosMutex();
  return RTOS_SUCCESS;
}

int32_t rtos_mutex_lock(RtosMutex* mutex) {
  if (mutex == nullptr) return RTOS_ERROR;
  RtosThread* self = rtos_current_thread();
  std::unique_lock lock(rtos_kernel_lock());
  // The owner passes at once, which makes the mutex recursive. Even an endless wait returns
  // RTOS_ERROR when rtos_thread_wake aborts it.
  int32_t result = rtos_kernel_wait(lock, &mutex->waiters, RTOS_WAIT_FOREVER,
                                    [&] { return mutex->owner == nullptr || mutex->owner == self; });
  if (result != RTOS_SUCCESS) return result;
  // Only the first lock records ownership, so the mutex appears on the held list once, however
  // deep.
  if (mutex->owner == nullptr) {
    mutex->owner = self;
    self->held.push_back(mutex);
  }
  ++mutex->depth;
  return RTOS_SUCCESS;
}

int32_t rtos_mutex_unlock(RtosMutex* mutex) {
  if (mutex == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  // Only the owner may unlock; any other thread gets an error and the mutex is left unchanged.
  if (mutex->owner != rtos_current_thread()) return RTOS_ERROR;
  if (--mutex->depth == 0) drop_ownership(mutex);
  return RTOS_SUCCESS;
}

int32_t rtos_mutex_deinit(RtosMutex* mutex) {
  if (mutex == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  if (!mutex->waiters.threads.empty()) return RTOS_ERROR;
  // An owned mutex is first taken off its owner's held list, so that thread's end does not reach
  // the deleted mutex.
  if (mutex->owner != nullptr) drop_ownership(mutex);
  lock.unlock();
  delete mutex;
  return RTOS_SUCCESS;
}

// ---- message queues ----------------------------------------------------------

int32_t rtos_queue_init(RtosQueue** queue, const char* /*name*/, uint32_t message_size,
                        uint32_t depth) {
  if (queue == nullptr || message_size == 0 || message_size % 4 != 0 || depth == 0) return RTOS_ERROR;
  auto* created = new RtosQueue();
  created->message_size = message_size;
  created->depth = depth;
  created->storage.resize(static_cast<size_t>(message_size) * depth);
  *queue = created;
  return RTOS_SUCCESS;
}

int32_t rtos_queue_push(RtosQueue* queue, const void* message, uint32_t timeout_ms) {
  if (queue == nullptr || message == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  int32_t result =
      rtos_kernel_wait(lock, &queue->writers, timeout_ms, [&] { return queue->used < queue->depth; });
  if (result != RTOS_SUCCESS) return result;
  // The next free slot after the used ones, wrapping round: depth 4, head 3 and used 2 give slot
  // 1.
  uint32_t slot = (queue->head + queue->used) % queue->depth;
  memcpy(&queue->storage[static_cast<size_t>(slot) * queue->message_size], message, queue->message_size);
  ++queue->used;
  // A push wakes readers and a pop wakes writers, since each changes the condition the other side
  // waits on.
  queue->readers.wake_all();
  return RTOS_SUCCESS;
}

int32_t rtos_queue_pop(RtosQueue* queue, void* message, uint32_t timeout_ms) {
  if (queue == nullptr || message == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  int32_t result = rtos_kernel_wait(lock, &queue->readers, timeout_ms, [&] { return queue->used > 0; });
  if (result != RTOS_SUCCESS) return result;
  memcpy(message, &queue->storage[static_cast<size_t>(queue->head) * queue->message_size],
         queue->message_size);
  queue->head = (queue->head + 1) % queue->depth;
  --queue->used;
  queue->writers.wake_all();
  return RTOS_SUCCESS;
}

int32_t rtos_queue_deinit(RtosQueue* queue) {
  if (queue == nullptr) return RTOS_ERROR;
  std::unique_lock lock(rtos_kernel_lock());
  if (!queue->readers.threads.empty() || !queue->writers.threads.empty()) return RTOS_ERROR;
  lock.unlock();
  delete queue;
  return RTOS_SUCCESS;
}
