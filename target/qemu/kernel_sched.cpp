// The kernel's scheduling logic: the thread list, the choice of the next
// thread, wake-ups and time-outs. Callers hold interrupts masked.
#include "kernel.h"

#include "platform/rtos.h"

namespace kernel {

RtosThread* g_current = nullptr;
RtosThread* g_threads = nullptr;
volatile uint32_t g_ticks = 0;

namespace {

uint32_t s_wait_counter = 0;
uint32_t s_run_counter = 0;

// True when a comes before b in the order of a 32-bit tick that wraps.
bool tick_reached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

}  // namespace

Deadline deadline_after(uint32_t now, uint32_t timeout_ms) {
  if (timeout_ms == RTOS_WAIT_FOREVER) return {false, 0};
  // A wait of n ms lasts at least n ms: the current tick is already under way.
  return {true, now + timeout_ms + 1};
}

void add_thread(RtosThread* thread) {
  thread->state = ThreadState::READY;
  thread->next = g_threads;
  g_threads = thread;
}

void remove_thread(RtosThread* thread) {
  for (RtosThread** link = &g_threads; *link != nullptr; link = &(*link)->next) {
    if (*link == thread) {
      *link = thread->next;
      thread->next = nullptr;
      return;
    }
  }
}

RtosThread* pick_next() {
  RtosThread* best = nullptr;
  for (RtosThread* t = g_threads; t != nullptr; t = t->next) {
    if (t->state != ThreadState::READY) continue;
    if (best == nullptr || t->priority < best->priority ||
        (t->priority == best->priority && static_cast<int32_t>(t->run_order - best->run_order) < 0)) {
      best = t;
    }
  }
  return best;
}

void switch_to(RtosThread* next) {
  if (next != g_current) next->run_order = ++s_run_counter;
  g_current = next;
}

void make_ready(RtosThread* thread, int32_t result) {
  thread->state = ThreadState::READY;
  thread->wait_object = nullptr;
  thread->timed = false;
  thread->wait_result = result;
  if (g_current == nullptr || thread->priority < g_current->priority) port_request_switch();
}

bool wake_one(const void* object, int32_t result) {
  RtosThread* best = nullptr;
  for (RtosThread* t = g_threads; t != nullptr; t = t->next) {
    if (t->state != ThreadState::BLOCKED || t->wait_object != object) continue;
    if (best == nullptr || t->priority < best->priority ||
        (t->priority == best->priority && static_cast<int32_t>(t->wait_order - best->wait_order) < 0)) {
      best = t;
    }
  }
  if (best == nullptr) return false;
  make_ready(best, result);
  return true;
}

void wake_all(const void* object, int32_t result) {
  while (wake_one(object, result)) {
  }
}

bool has_waiters(const void* object) {
  for (RtosThread* t = g_threads; t != nullptr; t = t->next) {
    if (t->state == ThreadState::BLOCKED && t->wait_object == object) return true;
  }
  return false;
}

void tick(uint32_t now) {
  for (RtosThread* t = g_threads; t != nullptr; t = t->next) {
    if (t->state == ThreadState::BLOCKED && t->timed && tick_reached(now, t->deadline)) {
      make_ready(t, RTOS_TIMEOUT);
    }
  }
}

void prepare_block(const void* object, Deadline deadline) {
  RtosThread* self = g_current;
  self->state = ThreadState::BLOCKED;
  self->wait_object = object;
  self->timed = deadline.timed;
  self->deadline = deadline.tick;
  self->wait_order = ++s_wait_counter;
  self->wait_result = RTOS_ERROR;
  // A deadline already passed ends at the next tick.
}

uint32_t stack_untouched(const uint8_t* stack, uint32_t size) {
  uint32_t untouched = 0;
  while (untouched + 4 <= size) {
    uint32_t word;
    __builtin_memcpy(&word, stack + untouched, 4);
    if (word != STACK_PAINT) break;
    untouched += 4;
  }
  return untouched;
}

}  // namespace kernel
