// Kernel services the firmware needs: threads, semaphores, mutexes, queues,
// timers, the two worker threads and a millisecond clock.
// Results: 0 success, 2 time-out, anything else failure. Times are in ms;
// RTOS_WAIT_FOREVER waits without limit.
#pragma once

#include <cstdint>

constexpr int32_t RTOS_SUCCESS = 0;
constexpr int32_t RTOS_ERROR = 1;
constexpr int32_t RTOS_TIMEOUT = 2;
constexpr uint32_t RTOS_WAIT_FOREVER = 0xFFFFFFFFu;

// Objects are owned by the kernel port; the firmware keeps handles only.
struct RtosThread;
struct RtosSemaphore;
struct RtosMutex;
struct RtosQueue;
struct RtosTimer;
struct RtosTimedEvent;

using RtosThreadEntry = void (*)(uint32_t arg);
using RtosTimerFunction = void (*)(void* arg);
using RtosEventFunction = int32_t (*)(void* arg);

// Threads. Lower priority numbers run first. The stack comes from the heap.
int32_t rtos_thread_create(RtosThread** thread, uint8_t priority, const char* name,
                           RtosThreadEntry entry, uint32_t stack_size, uint32_t arg);
int32_t rtos_thread_delete(RtosThread* thread);  // terminate, delete, free the stack
bool rtos_thread_is_current(const RtosThread* thread);
int32_t rtos_thread_join(RtosThread* thread);  // wait until it has finished
int32_t rtos_thread_wake(RtosThread* thread);  // abort a wait of that thread
void rtos_delay_ms(uint32_t ms);

// The system monitor's terminal state: the calling thread spins at the highest
// priority for ever, so no other thread runs again and the hardware watchdog
// is no longer refreshed. Never returns.
[[noreturn]] void rtos_hog_cpu_forever();

// Counting semaphores.
int32_t rtos_semaphore_init(RtosSemaphore** sem);
int32_t rtos_semaphore_get(RtosSemaphore* sem, uint32_t timeout_ms);
int32_t rtos_semaphore_set(RtosSemaphore* sem);
int32_t rtos_semaphore_deinit(RtosSemaphore* sem);

// Recursive mutexes: the owner may lock again.
int32_t rtos_mutex_init(RtosMutex** mutex);
int32_t rtos_mutex_lock(RtosMutex* mutex);
int32_t rtos_mutex_unlock(RtosMutex* mutex);
int32_t rtos_mutex_deinit(RtosMutex* mutex);

// Message queues of fixed-size messages (size a multiple of 4 bytes).
int32_t rtos_queue_init(RtosQueue** queue, const char* name, uint32_t message_size,
                        uint32_t depth);
int32_t rtos_queue_push(RtosQueue* queue, const void* message, uint32_t timeout_ms);
int32_t rtos_queue_pop(RtosQueue* queue, void* message, uint32_t timeout_ms);
int32_t rtos_queue_deinit(RtosQueue* queue);

// Periodic software timers; the function runs in the kernel's timer context.
int32_t rtos_timer_init(RtosTimer** timer, uint32_t period_ms, RtosTimerFunction function,
                        void* arg);
int32_t rtos_timer_start(RtosTimer* timer);
int32_t rtos_timer_stop(RtosTimer* timer);
int32_t rtos_timer_reload(RtosTimer* timer);  // restart the period from now
int32_t rtos_timer_deinit(RtosTimer* timer);

// Worker threads of the SDK: networking (priority 3, stack 6144, 15 events)
// and hardware I/O (priority 5, stack 512, 10 events).
enum RtosWorker : uint8_t {
  RTOS_NETWORKING_WORKER = 0,
  RTOS_HARDWARE_IO_WORKER = 1,
};

// A timed event calls its function every period_ms on the worker thread.
int32_t rtos_timed_event_register(RtosTimedEvent** event, RtosWorker worker,
                                  RtosEventFunction function, uint32_t period_ms, void* arg);
int32_t rtos_timed_event_deregister(RtosTimedEvent* event);
int32_t rtos_timed_event_stop(RtosTimedEvent* event);
int32_t rtos_timed_event_start(RtosTimedEvent* event);
int32_t rtos_timed_event_reload(RtosTimedEvent* event);
// Queue a one-shot call on the worker thread.
int32_t rtos_worker_send(RtosWorker worker, RtosEventFunction function, void* arg,
                         uint32_t timeout_ms);

// Milliseconds since start-up (wraps after 49 days).
uint32_t rtos_time_ms();
