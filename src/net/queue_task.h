// Start-up of the data path and its service task "TarkoQueueTask", which
// flushes the transmit buffer when the flush timer asks and deletes socket
// threads that have ended.
#pragma once

#include <cstdint>

constexpr uint16_t QMSG_FLUSH = 101;
constexpr uint16_t QMSG_THREAD_END = 111;

// One message of "Tarko queue": code, argument, one unused byte.
struct TarkoQueueMessage {
  uint16_t code;
  uint8_t arg;
  uint8_t unused;
};
static_assert(sizeof(TarkoQueueMessage) == 4);

// Queue, queue task, data-path locks and the two data-path timers. Called
// once by the start-up before any channel can be opened; a repeat call
// keeps what exists.
void Create_Queue_Timer();

// Posts without waiting; a full queue drops the message. False when dropped.
bool QVNetwork_PostQueue(uint16_t code, uint8_t arg);

// Waits up to timeout_ms for one message and handles it; false on time-out.
bool QVNetwork_ServeQueue(uint32_t timeout_ms);

// The queue task's body; never returns.
void ProcessTarkoQueue(uint32_t arg);
