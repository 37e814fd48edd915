// Thread records of the socket channels and the open hand-over.
//
// A record goes FREE -> STARTING (creation under way) -> RUNNING -> ENDED
// (the thread posted its end) -> DELETING -> FREE. A new thread is started on
// a record only once the previous one has been deleted, so the queue task
// can never delete a thread younger than the message it serves.
#include "net/socket_threads.h"

#include <cstdio>

#include "console/console.h"
#include "net/queue_task.h"
#include "platform/rtos.h"

std::atomic<uint16_t> g_sock_stack_kb{SOCK_STACK_KB_DEFAULT};

namespace {

constexpr uint32_t CLAIM_PAUSE_MS = 100;
constexpr uint32_t DELETE_ATTEMPTS = 10;
constexpr uint32_t DELETE_PAUSE_MS = 10;
constexpr uint32_t STARTING_POLL_MS = 1;
// How long a new thread waits for the queue task to delete the previous
// one of its record before deleting it itself (its end message was lost).
constexpr uint32_t RECORD_WAIT_POLLS = 50;
constexpr uint32_t RECORD_POLL_MS = 10;
constexpr uint32_t THREAD_NAME_SIZE = 16;

enum SlotState : uint8_t { SLOT_FREE, SLOT_STARTING, SLOT_RUNNING, SLOT_ENDED, SLOT_DELETING };

struct ThreadSlot {
  RtosThread* thread;
  std::atomic<uint8_t> state;
  char name[THREAD_NAME_SIZE];
};

ThreadSlot s_slots[SC_COUNT];
// The hand-over lock: a binary semaphore, since the new thread releases
// what the opener took.
RtosSemaphore* s_open_lock = nullptr;
SocketOpenRequest s_open_request;

void take_open_lock() {
  if (s_open_lock != nullptr) rtos_semaphore_get(s_open_lock, RTOS_WAIT_FOREVER);
}

void release_open_lock() {
  if (s_open_lock != nullptr) rtos_semaphore_set(s_open_lock);
}

// Deletes the ended thread of the slot if nobody else is doing it.
// Returns the deletion's result, or 0 when there was nothing to delete.
int32_t delete_if_ended(ThreadSlot& slot) {
  uint8_t expected = SLOT_ENDED;
  if (!slot.state.compare_exchange_strong(expected, SLOT_DELETING)) return RTOS_SUCCESS;
  const int32_t result = rtos_thread_delete(slot.thread);
  if (result != RTOS_SUCCESS) {
    slot.state.store(SLOT_ENDED);
    return result;
  }
  slot.thread = nullptr;
  slot.state.store(SLOT_FREE);
  return RTOS_SUCCESS;
}

// Waits for the record's previous thread to be deleted; true when the
// record is free for a new thread.
bool make_record_free(ThreadSlot& slot) {
  for (uint32_t poll = 0; poll < RECORD_WAIT_POLLS; ++poll) {
    const uint8_t state = slot.state.load();
    if (state == SLOT_FREE) return true;
    if (state != SLOT_ENDED && state != SLOT_DELETING) return false;
    rtos_delay_ms(RECORD_POLL_MS);
  }
  delete_if_ended(slot);
  return slot.state.load() == SLOT_FREE;
}

}  // namespace

void QVNetwork_InitOpenLock() {
  if (s_open_lock != nullptr) return;
  if (rtos_semaphore_init(&s_open_lock) == RTOS_SUCCESS) rtos_semaphore_set(s_open_lock);
}

void QVNetwork_StartSocketThread(const SocketOpenRequest& request) {
  take_open_lock();
  s_open_request = request;
  ThreadSlot& slot = s_slots[request.scid];
  int32_t result = RTOS_ERROR;
  if (make_record_free(slot)) {
    slot.state.store(SLOT_STARTING);
    std::snprintf(slot.name, sizeof(slot.name), "Socket-%d", static_cast<int>(request.scid));
    const uint32_t stack = static_cast<uint32_t>(g_sock_stack_kb.load()) * 1024u;
    result = rtos_thread_create(&slot.thread, SOCKET_THREAD_PRIORITY, slot.name, SocketOpenProcess,
                                stack, 0);
    slot.state.store(result == RTOS_SUCCESS ? SLOT_RUNNING : SLOT_FREE);
  }
  if (result != RTOS_SUCCESS) {
    QVConsole_Log("wiced_rtos_create_thread : SocketOpenProcess error %d (rebooting?)",
                  static_cast<int>(result));
    release_open_lock();
  }
  rtos_delay_ms(CLAIM_PAUSE_MS);
}

SocketOpenRequest QVNetwork_TakeOpenRequest() {
  const SocketOpenRequest request = s_open_request;
  release_open_lock();
  return request;
}

void QVNetwork_SocketThreadEnding(uint8_t scid) {
  ThreadSlot& slot = s_slots[scid];
  // The opener records the thread only once its creation call returns.
  while (slot.state.load() == SLOT_STARTING) rtos_delay_ms(STARTING_POLL_MS);
  slot.state.store(SLOT_ENDED);
  QVNetwork_PostQueue(QMSG_THREAD_END, scid);
}

bool QVNetwork_ThreadSlotAvailable(uint8_t scid) {
  const uint8_t state = s_slots[scid].state.load();
  return state == SLOT_FREE || state == SLOT_ENDED || state == SLOT_DELETING;
}

void QVNetwork_DeleteEndedThread(uint8_t scid) {
  if (scid >= SC_COUNT) return;
  ThreadSlot& slot = s_slots[scid];
  for (uint32_t attempt = 0; attempt < DELETE_ATTEMPTS; ++attempt) {
    rtos_delay_ms(DELETE_PAUSE_MS);
    if (slot.state.load() != SLOT_ENDED) return;  // already deleted
    if (rtos_thread_is_current(slot.thread)) {
      QVConsole_Log("ProcessTarkoQueue : wiced_rtos_is_current_thread error %d",
                    static_cast<int>(attempt));
      continue;
    }
    const int32_t result = delete_if_ended(slot);
    if (result == RTOS_SUCCESS) return;
    QVConsole_Log("ProcessTarkoQueue : wiced_rtos_delete_thread error (%d) %d",
                  static_cast<int>(attempt), static_cast<int>(result));
  }
}
