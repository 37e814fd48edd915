// platform/rtos.h on the port's kernel: threads, counting semaphores,
// recursive mutexes and message queues. Every wait is a loop: check the
// condition with interrupts masked, otherwise block on the object until
// woken or the deadline passes, then check again.
#include <cstdlib>
#include <cstring>

#include "kernel.h"
#include "kernel_port.h"
#include "msg_ring.h"
#include "platform/rtos.h"

using namespace kernel;

// A counting semaphore: count is the number of gets that succeed without blocking, and the
// struct's address is what waiters block on.
struct RtosSemaphore {
  uint32_t count;
};

// A recursive mutex: owner is null when free, and depth counts the owner's nested locks, so it is
// released only when depth returns to zero.
struct RtosMutex {
  RtosThread* owner;
  uint32_t depth;
  RtosMutex* next;  // every mutex, so a deleted thread's are released
};

struct RtosQueue {
  MsgRing ring;
  // Pushers block on not_full and poppers on not_empty; only the addresses of these bytes are
  // used.
  uint8_t not_empty;  // wait objects: their addresses
  uint8_t not_full;
};

namespace {

constexpr uint32_t MIN_STACK = 256;
// A lower number wins in pick_next and this is the largest, so idle runs only when no thread with
// a smaller number is ready.
constexpr uint8_t IDLE_PRIORITY = 255;
constexpr uint32_t IDLE_STACK = 512;

RtosMutex* s_mutexes = nullptr;
uint8_t s_sleep;  // wait object of plain delays

// Each mutex the thread still holds is cleared and handed to one waiter, which takes it when its
// wait loop checks again; depth is reset because the nested locks of a finished thread can never
// be undone.
void release_mutexes_of(RtosThread* thread) {
  for (RtosMutex* m = s_mutexes; m != nullptr; m = m->next) {
    if (m->owner != thread) continue;
    m->owner = nullptr;
    m->depth = 0;
    wake_one(m, RTOS_SUCCESS);
  }
}

// With interrupts masked: the thread is done; joiners wake.
void finish(RtosThread* thread) {
  release_mutexes_of(thread);
  thread->state = ThreadState::FINISHED;
  // Joiners block on the thread record itself, so waking every thread on that address releases all
  // of them at once.
  wake_all(thread, RTOS_SUCCESS);
}

void free_thread(RtosThread* thread) {
  std::free(thread->stack);
  std::free(thread);
}

// The switch is requested while interrupts are masked; they are then unmasked directly, since this
// thread never returns to restore the saved state, and the empty loop only holds it until the
// switch is taken.
[[noreturn]] void exit_current() {
  port_irq_save();
  finish(g_current);
  port_request_switch();
  asm volatile("cpsie i" ::: "memory");
  for (;;) {
  }
}

// port_initial_stack starts each thread here, so an entry that returns finishes the thread;
// self_deleted stays false, so the idle thread leaves that record for rtos_thread_delete to free.
void thread_start(RtosThread* thread) {
  thread->entry(thread->arg);
  exit_current();
}

// Frees the threads that deleted themselves; the CPU then sleeps until the
// next interrupt.
void idle_thread(uint32_t) {
  for (;;) {
    RtosThread* done = nullptr;
    {
      // The record is unlinked with interrupts masked but freed after the critical section ends;
      // the loop then looks again before sleeping.
      Critical critical;
      for (RtosThread* t = g_threads; t != nullptr; t = t->next) {
        if (t->state == ThreadState::FINISHED && t->self_deleted) {
          done = t;
          break;
        }
      }
      if (done != nullptr) remove_thread(done);
    }
    if (done != nullptr) {
      free_thread(done);
      continue;
    }
    // wfi waits for any interrupt, such as the tick, that may make another thread ready.
    asm volatile("wfi");
  }
}

// A wait for a condition checked by ready() with interrupts masked.
template <typename Ready>
int32_t wait_until(const void* object, uint32_t timeout_ms, Ready ready) {
  Critical critical;
  // The deadline is fixed once before the loop, so losing a race does not extend the wait: a 10 ms
  // get woken at 4 ms and beaten to the count still times out near 10 ms.
  const Deadline deadline = deadline_after(g_ticks, timeout_ms);
  for (;;) {
    if (ready()) return RTOS_SUCCESS;
    // A zero timeout is a poll: the condition is checked once and nothing blocks.
    if (timeout_ms == 0) return RTOS_TIMEOUT;
    // On a success result the loop checks again, because a thread woken by wake_one may find the
    // condition already taken by another that ran first.
    const int32_t result = port_block(object, deadline);
    if (result == RTOS_ERROR) return RTOS_ERROR;  // woken by rtos_thread_wake
    // A time-out checks once more, so a condition that became true at the deadline still succeeds.
    if (result == RTOS_TIMEOUT) return ready() ? RTOS_SUCCESS : RTOS_TIMEOUT;
  }
}

}  // namespace

// Creating the idle thread gives pick_next a ready thread whenever every other thread is blocked.
void kernel_init() {
  RtosThread* idle = nullptr;
  rtos_thread_create(&idle, IDLE_PRIORITY, "idle", idle_thread, IDLE_STACK, 0);
}

// ---- threads -------------------------------------------------------------------------

int32_t rtos_thread_create(RtosThread** thread, uint8_t priority, const char* name, RtosThreadEntry entry,
                           uint32_t stack_size, uint32_t arg) {
  if (thread == nullptr || entry == nullptr) return RTOS_ERROR;
  // Sizes below MIN_STACK become MIN_STACK; others round up to a multiple of 8 by adding 7 and
  // clearing the low bits: 300 becomes 304, 256 stays 256.
  stack_size = (stack_size < MIN_STACK ? MIN_STACK : stack_size + 7) & ~7u;
  auto* record = static_cast<RtosThread*>(std::calloc(1, sizeof(RtosThread)));
  auto* stack = static_cast<uint8_t*>(std::malloc(stack_size));
  if (record == nullptr || stack == nullptr) {
    std::free(record);
    std::free(stack);
    return RTOS_ERROR;
  }
  // Each whole word is painted with STACK_PAINT, so stack_untouched can count the unused words
  // from the start of the buffer.
  for (uint32_t i = 0; i + 4 <= stack_size; i += 4) std::memcpy(stack + i, &STACK_PAINT, 4);
  // strncpy copies at most one byte less than the field and calloc zeroed the record, so the name
  // always ends in a terminator; a null name becomes empty.
  std::strncpy(record->name, name != nullptr ? name : "", sizeof record->name - 1);
  record->priority = priority;
  record->stack = stack;
  record->stack_size = stack_size;
  record->entry = entry;
  record->arg = arg;
  record->sp = port_initial_stack(stack, stack_size, thread_start, record);
  // The record is fully built before it is linked, and a new thread with a smaller priority number
  // than the caller preempts it.
  Critical critical;
  add_thread(record);
  if (g_current != nullptr && priority < g_current->priority) port_request_switch();
  *thread = record;
  return RTOS_SUCCESS;
}

int32_t rtos_thread_delete(RtosThread* thread) {
  if (thread == nullptr) return RTOS_ERROR;
  {
    Critical critical;
    // A thread cannot free the stack it runs on, so a self-delete marks the record for the idle
    // thread and never returns.
    if (thread == g_current) {
      thread->self_deleted = true;
      exit_current();
    }
    // Another thread is finished first, releasing its mutexes and waking joiners, unless it
    // already finished on its own; it is then unlinked and freed at once.
    if (thread->state != ThreadState::FINISHED) finish(thread);
    remove_thread(thread);
  }
  free_thread(thread);
  return RTOS_SUCCESS;
}

bool rtos_thread_is_current(const RtosThread* thread) { return thread != nullptr && thread == g_current; }

int32_t rtos_thread_join(RtosThread* thread) {
  // Joining oneself would block forever, so it is refused.
  if (thread == nullptr || thread == g_current) return RTOS_ERROR;
  return wait_until(thread, RTOS_WAIT_FOREVER, [thread] { return thread->state == ThreadState::FINISHED; });
}

int32_t rtos_thread_wake(RtosThread* thread) {
  if (thread == nullptr) return RTOS_ERROR;
  Critical critical;
  // Only a blocked thread can be woken; its wait then returns RTOS_ERROR, which wait_until passes
  // straight to its caller.
  if (thread->state != ThreadState::BLOCKED) return RTOS_ERROR;
  make_ready(thread, RTOS_ERROR);
  return RTOS_SUCCESS;
}

void rtos_delay_ms(uint32_t ms) {
  Critical critical;
  // switch_to gave the caller the newest run_order, so ready threads of equal priority that ran
  // less recently are picked before it.
  if (ms == 0) {
    port_request_switch();
    return;
  }
  // Nothing wakes s_sleep: the delay ends by time-out or rtos_thread_wake.
  port_block(&s_sleep, deadline_after(g_ticks, ms));
}

void rtos_hog_cpu_forever() {
  port_scheduler_lock();
  for (;;) {
  }
}

// Ticks are counted as milliseconds, as deadline_after also treats them.
uint32_t rtos_time_ms() { return g_ticks; }

// ---- semaphores ----------------------------------------------------------------------

int32_t rtos_semaphore_init(RtosSemaphore** sem) {
  if (sem == nullptr) return RTOS_ERROR;
  *sem = static_cast<RtosSemaphore*>(std::calloc(1, sizeof(RtosSemaphore)));
  return *sem == nullptr ? RTOS_ERROR : RTOS_SUCCESS;
}

int32_t rtos_semaphore_get(RtosSemaphore* sem, uint32_t timeout_ms) {
  if (sem == nullptr) return RTOS_ERROR;
  // The count is taken inside the check with interrupts masked, so two getters cannot both take
  // the last unit.
  return wait_until(sem, timeout_ms, [sem] {
    if (sem->count == 0) return false;
    --sem->count;
    return true;
  });
}

// Also from interrupts (the UART's receive routine).
int32_t rtos_semaphore_set(RtosSemaphore* sem) {
  if (sem == nullptr) return RTOS_ERROR;
  Critical critical;
  // The count rises even with no waiter, so a set made before the get is not lost.
  ++sem->count;
  wake_one(sem, RTOS_SUCCESS);
  return RTOS_SUCCESS;
}

// Objects that threads still wait on stay: freeing them would leave the
// waiters on freed memory.
int32_t rtos_semaphore_deinit(RtosSemaphore* sem) {
  if (sem == nullptr) return RTOS_ERROR;
  {
    Critical critical;
    if (has_waiters(sem)) return RTOS_ERROR;
  }
  std::free(sem);
  return RTOS_SUCCESS;
}

// ---- recursive mutexes -----------------------------------------------------------------

int32_t rtos_mutex_init(RtosMutex** mutex) {
  if (mutex == nullptr) return RTOS_ERROR;
  auto* created = static_cast<RtosMutex*>(std::calloc(1, sizeof(RtosMutex)));
  if (created == nullptr) return RTOS_ERROR;
  Critical critical;
  // Every mutex is linked here so release_mutexes_of can find those a finished thread still holds.
  created->next = s_mutexes;
  s_mutexes = created;
  *mutex = created;
  return RTOS_SUCCESS;
}

int32_t rtos_mutex_lock(RtosMutex* mutex) {
  if (mutex == nullptr) return RTOS_ERROR;
  // Before the kernel runs there is one flow of control: nothing to lock.
  if (g_current == nullptr) return RTOS_SUCCESS;
  RtosThread* self = g_current;
  // The check admits a free mutex or one the caller already owns, raising depth each time.
  return wait_until(mutex, RTOS_WAIT_FOREVER, [mutex, self] {
    if (mutex->owner != nullptr && mutex->owner != self) return false;
    mutex->owner = self;
    ++mutex->depth;
    return true;
  });
}

int32_t rtos_mutex_unlock(RtosMutex* mutex) {
  if (mutex == nullptr) return RTOS_ERROR;
  if (g_current == nullptr) return RTOS_SUCCESS;
  Critical critical;
  // Only the owner may unlock; the last unlock frees the mutex and wakes one waiter, which takes
  // it when it runs.
  if (mutex->owner != g_current) return RTOS_ERROR;
  if (--mutex->depth == 0) {
    mutex->owner = nullptr;
    wake_one(mutex, RTOS_SUCCESS);
  }
  return RTOS_SUCCESS;
}

int32_t rtos_mutex_deinit(RtosMutex* mutex) {
  if (mutex == nullptr) return RTOS_ERROR;
  {
    Critical critical;
    if (has_waiters(mutex)) return RTOS_ERROR;
    // The mutex is unlinked before it is freed, so release_mutexes_of never walks onto it
    // afterwards.
    for (RtosMutex** link = &s_mutexes; *link != nullptr; link = &(*link)->next) {
      if (*link == mutex) {
        *link = mutex->next;
        break;
      }
    }
  }
  std::free(mutex);
  return RTOS_SUCCESS;
}

// ---- message queues ----------------------------------------------------------------------

int32_t rtos_queue_init(RtosQueue** queue, const char*, uint32_t message_size, uint32_t depth) {
  // A size that is not a positive multiple of 4, or a zero depth, is refused before anything is
  // allocated.
  if (queue == nullptr || message_size == 0 || message_size % 4 != 0 || depth == 0) return RTOS_ERROR;
  auto* created = static_cast<RtosQueue*>(std::calloc(1, sizeof(RtosQueue)));
  auto* storage = static_cast<uint8_t*>(std::malloc(message_size * depth));
  if (created == nullptr || storage == nullptr) {
    std::free(created);
    std::free(storage);
    return RTOS_ERROR;
  }
  msg_ring_init(created->ring, storage, message_size, depth);
  *queue = created;
  return RTOS_SUCCESS;
}

int32_t rtos_queue_push(RtosQueue* queue, const void* message, uint32_t timeout_ms) {
  if (queue == nullptr || message == nullptr) return RTOS_ERROR;
  // A stored message wakes one popper blocked on not_empty; the pop below mirrors this by waking
  // one pusher on not_full.
  return wait_until(&queue->not_full, timeout_ms, [queue, message] {
    if (!msg_ring_push(queue->ring, message)) return false;
    wake_one(&queue->not_empty, RTOS_SUCCESS);
    return true;
  });
}

int32_t rtos_queue_pop(RtosQueue* queue, void* message, uint32_t timeout_ms) {
  if (queue == nullptr || message == nullptr) return RTOS_ERROR;
  return wait_until(&queue->not_empty, timeout_ms, [queue, message] {
    if (!msg_ring_pop(queue->ring, message)) return false;
    wake_one(&queue->not_full, RTOS_SUCCESS);
    return true;
  });
}

int32_t rtos_queue_deinit(RtosQueue* queue) {
  if (queue == nullptr) return RTOS_ERROR;
  {
    Critical critical;
    // Both wait objects must be free of waiters before the ring storage and the queue are freed.
    if (has_waiters(&queue->not_empty) || has_waiters(&queue->not_full)) return RTOS_ERROR;
  }
  std::free(queue->ring.storage);
  std::free(queue);
  return RTOS_SUCCESS;
}
