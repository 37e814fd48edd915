// Socket threads: one thread record per SCID, the open request handed from
// the opener to the new thread, and the deletion of ended threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/socket_channels.h"

constexpr uint8_t SOCKET_THREAD_PRIORITY = 10;
constexpr uint16_t SOCK_STACK_KB_DEFAULT = 4;

// Stack size in KB of socket threads started from now on.
extern std::atomic<uint16_t> g_sock_stack_kb;

// What a new socket thread is to open.
struct SocketOpenRequest {
  uint8_t scid;
  uint8_t kind;  // SC_KIND_UDP or SC_KIND_TCP
  uint8_t server;
  char security;  // SC_PLAIN or SC_TLS
  NetIpAddress remote;
  uint16_t remote_port;
  uint16_t local_port;
  uint8_t data_mode;
};

// Creates the hand-over lock (free); Create_Queue_Timer calls it.
void QVNetwork_InitOpenLock();

// Takes the hand-over lock, fills the open request, starts the thread of
// that SCID ("Socket-%d", priority 10, g_sock_stack_kb KB), then waits
// 100 ms so that the thread can claim its channel.
void QVNetwork_StartSocketThread(const SocketOpenRequest& request);

// The new thread's side of the hand-over: copies the request and releases
// the lock.
SocketOpenRequest QVNetwork_TakeOpenRequest();

// The thread body (argument unused).
void SocketOpenProcess(uint32_t arg);

// Last action of a socket thread: asks the queue task to delete it.
void QVNetwork_SocketThreadEnding(uint8_t scid);

// True when the thread record of scid can take a new thread: no thread, or
// one that has ended and waits for its deletion.
bool QVNetwork_ThreadSlotAvailable(uint8_t scid);

// The queue task's job for an ended thread: up to 10 attempts, 10 ms apart.
void QVNetwork_DeleteEndedThread(uint8_t scid);
