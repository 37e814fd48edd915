// Start-up of the data path and the queue task "TarkoQueueTask".
#include "net/queue_task.h"

#include "console/console.h"
#include "net/channel_send.h"
#include "net/data_mode.h"
#include "net/data_mode_input.h"
#include "net/socket_channels.h"
#include "net/socket_options.h"
#include "net/socket_threads.h"
#include "platform/rtos.h"
#include "profile/profile.h"

namespace {

// Holds up to 20 messages of four bytes each; a post beyond that fails rather than waits.
constexpr uint32_t QUEUE_DEPTH = 20;
constexpr uint8_t QUEUE_TASK_PRIORITY = 9;
constexpr uint32_t QUEUE_TASK_STACK = 4096;
constexpr uint32_t QUEUE_WAIT_MS = 500;

// Null until the queue exists; PostQueue and ServeQueue return false while it is null.
RtosQueue* s_queue = nullptr;
RtosThread* s_queue_task = nullptr;

// A stored period of 0 would make a timer fire without pause.
uint32_t period_or_default(uint32_t period_ms, uint32_t default_ms) {
  // For example, a stored nagle period of 0 gives 100 ms, and a stored 250 stays 250 ms.
  return period_ms != 0 ? period_ms : default_ms;
}

bool create_queue_and_task() {
  // A second call finds the queue and creates neither the queue nor the task again.
  if (s_queue != nullptr) return true;
  if (rtos_queue_init(&s_queue, "Tarko queue", sizeof(TarkoQueueMessage), QUEUE_DEPTH) !=
      RTOS_SUCCESS) {
    // Reset so that a later call tries to create the queue afresh.
    s_queue = nullptr;
    QVConsole_Log("Create_Queue_Timer : error");
    return false;
  }
  if (rtos_thread_create(&s_queue_task, QUEUE_TASK_PRIORITY, "TarkoQueueTask", ProcessTarkoQueue,
                         QUEUE_TASK_STACK, 0) != RTOS_SUCCESS) {
    QVConsole_Log("wiced_rtos_create_thread : ProcessTarkoQueue error");
  }
  return true;
}

}  // namespace

void Create_Queue_Timer() {
  // Without a queue the locks and timers are not set up either, since the flush timer's handler
  // posts to this queue.
  if (!create_queue_and_task()) return;
  QVS2w_InitTxLock();
  QVConsole_InitMutex();
  QVNetwork_InitOpenLock();
  QVNetwork_InitTableLock();
  QVNetwork_ApplyTcpTimeouts();
  QVS2w_RegisterTimers(period_or_default(g_profile.nagle_time_ms, NAGLE_TIME_DEFAULT_MS),
                       period_or_default(g_profile.autoesc_time_ms, AUTOESC_TIME_DEFAULT_MS));
}

bool QVNetwork_PostQueue(uint16_t code, uint8_t arg) {
  if (s_queue == nullptr) return false;
  const TarkoQueueMessage message = {code, arg, 0};
  // With a wait of 0, the timer handler posting on the networking worker never blocks.
  return rtos_queue_push(s_queue, &message, 0) == RTOS_SUCCESS;
}

bool QVNetwork_ServeQueue(uint32_t timeout_ms) {
  TarkoQueueMessage message = {};
  if (s_queue == nullptr || rtos_queue_pop(s_queue, &message, timeout_ms) != RTOS_SUCCESS) {
    return false;
  }
  // Any other code is taken off the queue and ignored, and still counts as served.
  if (message.code == QMSG_FLUSH) QVS2w_FlushBuffer();
  if (message.code == QMSG_THREAD_END) QVNetwork_DeleteEndedThread(message.arg);
  return true;
}

void ProcessTarkoQueue(uint32_t) {
  // Each time-out returns false, and the loop simply waits again.
  for (;;) QVNetwork_ServeQueue(QUEUE_WAIT_MS);
}
