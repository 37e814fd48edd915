/*
 * Runs the two SDK worker threads, each popping messages of function and argument from its own
 * queue and calling them one after another in the order they were pushed. rtos_worker_send pushes
 * one-shot calls, and a timed event turns each tick of a kernel timer into such a push. Both entry
 * points call rtos_port_start_workers first, so the queues exist before anything is pushed.
 * s_workers is indexed by RtosWorker, with 0 the networking worker and 1 the hardware I/O worker,
 * and its order must match that enum.
 */
#include "platform/port/rtos_workers.h"

#include <cstdlib>

#include "platform/rtos.h"

// Allocated by rtos_timed_event_register and freed by rtos_timed_event_deregister; the kernel
// timer gets this record as its argument, so it must outlive the timer.
struct RtosTimedEvent {
  RtosTimer* timer;
  RtosWorker worker;
  RtosEventFunction function;
  void* arg;
};

namespace {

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

Worker s_workers[] = {
    {"Networking worker", 3, 6144, 15, nullptr, nullptr},
    {"Hardware IO worker", 5, 512, 10, nullptr, nullptr},
};

// Never returns; a failed pop is skipped, and the result of the called function is ignored.
void worker_thread(uint32_t index) {
  Worker& worker = s_workers[index];
  for (;;) {
    WorkerMessage message{};
    if (rtos_queue_pop(worker.queue, &message, RTOS_WAIT_FOREVER) == RTOS_SUCCESS) message.function(message.arg);
  }
}

// Runs in the kernel's timer context, so it only queues the call with time-out 0: when the
// worker's queue is full, that tick is dropped instead of blocking the timer.
void timed_event_fire(void* arg) {
  auto* event = static_cast<RtosTimedEvent*>(arg);
  rtos_worker_send(event->worker, event->function, event->arg, 0);
}

}  // namespace

void rtos_workers_create() {
  for (uint32_t index = 0; index < sizeof s_workers / sizeof s_workers[0]; ++index) {
    Worker& worker = s_workers[index];
    // A worker that already has a thread is skipped, so calling this again creates no second queue
    // or thread.
    if (worker.thread != nullptr) continue;
    rtos_queue_init(&worker.queue, worker.name, sizeof(WorkerMessage), worker.queue_depth);
    rtos_thread_create(&worker.thread, worker.priority, worker.name, worker_thread, worker.stack_size, index);
  }
}

int32_t rtos_worker_send(RtosWorker worker, RtosEventFunction function, void* arg, uint32_t timeout_ms) {
  // RTOS_HARDWARE_IO_WORKER is the last index of s_workers; any larger value would read past the
  // table.
  if (worker > RTOS_HARDWARE_IO_WORKER || function == nullptr) return RTOS_ERROR;
  rtos_port_start_workers();
  WorkerMessage message{function, arg};
  return rtos_queue_push(s_workers[worker].queue, &message, timeout_ms);
}

// ---- timed events on the workers -------------------------------------------------------

int32_t rtos_timed_event_register(RtosTimedEvent** event, RtosWorker worker, RtosEventFunction function,
                                  uint32_t period_ms, void* arg) {
  if (event == nullptr || function == nullptr || worker > RTOS_HARDWARE_IO_WORKER) return RTOS_ERROR;
  rtos_port_start_workers();
  auto* created = static_cast<RtosTimedEvent*>(std::calloc(1, sizeof(RtosTimedEvent)));
  if (created == nullptr) return RTOS_ERROR;
  created->worker = worker;
  created->function = function;
  created->arg = arg;
  // On failure the record is freed and *event is left unchanged.
  if (rtos_timer_init(&created->timer, period_ms, timed_event_fire, created) != RTOS_SUCCESS) {
    std::free(created);
    return RTOS_ERROR;
  }
  rtos_timer_start(created->timer);
  *event = created;
  return RTOS_SUCCESS;
}

int32_t rtos_timed_event_deregister(RtosTimedEvent* event) {
  if (event == nullptr) return RTOS_ERROR;
  // The timer is torn down before the record is freed, because timed_event_fire reads the record
  // on every tick.
  rtos_timer_deinit(event->timer);
  std::free(event);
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
