// Internals of the virtual network stack's sockets (host side only).
//
// Socket records live in fixed pools and are handed out round-robin, so a
// stale handle is recognised (and refused) instead of touching freed memory
// or a newer socket. A socket belongs to the thread that created it: only
// that thread's delete frees the record. A delete or disconnect from another
// thread (the command thread closing a channel while the channel's thread is
// blocked in a receive) shuts the host socket down and wakes every wait on it
// through the record's eventfd, which stays signalled: after that, every
// blocking call on the socket returns at once.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/net.h"
#include "platform/wifi.h"

// Failure results of the stack (besides NET_PENDING, NET_TIMEOUT and
// WIFI_NOT_UP).
constexpr int32_t NET_ERROR = 4;            // host socket error, peer reset
constexpr int32_t NET_BAD_ARGUMENT = 5;     // null or stale handle, bad value
constexpr int32_t NET_NOT_CONNECTED = 7;    // no connection, or the peer closed it
constexpr int32_t NET_TLS_ERROR = 9;        // TLS set-up or handshake failed
constexpr int32_t NET_NO_RESOURCES = 10;    // pool or memory exhausted

// Data bytes of one received TCP packet: one recv() of at most this many.
constexpr uint16_t NET_TCP_PACKET_DATA = 1460;
// Data bytes of each fragment of a received UDP datagram (the first IP
// fragment of a datagram carries 1472 bytes after the UDP header).
constexpr uint16_t NET_UDP_FRAGMENT_DATA = 1472;
// Largest UDP payload over IPv4.
constexpr uint32_t NET_UDP_DATAGRAM_MAX = 65507;

// ---- waits ------------------------------------------------------------------------------
enum class NetWait { READY, WOKEN, TIMEOUT, FAILED };

// Absolute CLOCK_MONOTONIC deadline for a time-out; NET_WAIT_FOREVER gives
// a deadline that never comes.
uint64_t net_host_deadline(uint32_t timeout_ms);
// Waits until fd reports one of events, the wake fd is signalled, or the
// deadline passes. A wake-up wins over readiness.
NetWait net_host_wait(int fd, short events, int wake_fd, uint64_t deadline_ms);

// ---- handles ----------------------------------------------------------------------------
// Bookkeeping shared by TCP and UDP records, guarded by one pool lock.
struct NetHandle {
  bool live = false;   // created and not yet freed
  bool dying = false;  // the owner's delete runs: no new users
  pthread_t owner{};   // creating thread
  uint32_t users = 0;  // calls in progress (other than the owner's delete)
};

// Takes the first free handle at or after *next (round-robin over count
// handles reached through at(i)); -1 when all are live.
template <typename At>
int32_t net_host_handle_claim(uint32_t count, uint32_t* next, At at);
// Counts a user of a live handle; false for a free or dying one.
bool net_host_handle_enter(NetHandle& handle);
void net_host_handle_leave(NetHandle& handle);
bool net_host_handle_is_owner(const NetHandle& handle);
// The owner's delete: no new users; waits until the current ones have left
// (the caller has woken them) and frees the handle.
void net_host_handle_retire(NetHandle& handle);
std::mutex& net_host_pool_lock();
// Who calls delete: the owner frees the record; another thread only ends
// the waits on it. INVALID for a free or dying handle.
enum class NetDeleter { INVALID, OWNER, OTHER };
NetDeleter net_host_deleter(NetHandle& handle);
// Signals a wake eventfd; it stays signalled.
void net_host_signal(int wake_fd);

// The pool record a handle points to, or nullptr when it is not one.
template <typename Record, size_t N>
Record* net_host_record(Record (&pool)[N], Record* handle) {
  auto address = reinterpret_cast<uintptr_t>(handle);
  auto first = reinterpret_cast<uintptr_t>(&pool[0]);
  if (address < first || address >= first + sizeof pool) return nullptr;
  if ((address - first) % sizeof(Record) != 0) return nullptr;
  return handle;
}

template <typename At>
int32_t net_host_handle_claim(uint32_t count, uint32_t* next, At at) {
  std::lock_guard<std::mutex> lock(net_host_pool_lock());
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = (*next + i) % count;
    NetHandle& handle = at(index);
    if (handle.live) continue;
    handle = NetHandle{};
    handle.live = true;
    handle.owner = pthread_self();
    *next = (index + 1) % count;
    return static_cast<int32_t>(index);
  }
  return -1;
}

// A call's hold on a socket record: valid() is false for a stale handle.
template <typename Record>
class NetUse {
 public:
  explicit NetUse(Record* record) : record_(record) {
    if (record_ != nullptr && !net_host_handle_enter(record_->handle)) record_ = nullptr;
  }
  ~NetUse() {
    if (record_ != nullptr) net_host_handle_leave(record_->handle);
  }
  NetUse(const NetUse&) = delete;
  NetUse& operator=(const NetUse&) = delete;
  bool valid() const { return record_ != nullptr; }

 private:
  Record* record_;
};

// The wait of one send for room: the smaller non-zero of the send and the
// packet-allocation time-outs (NET_WAIT_FOREVER when both are 0).
uint32_t net_host_send_limit_ms();

// ---- packets ----------------------------------------------------------------------------
struct NetPacket {
  uint16_t length;           // total data bytes
  uint16_t fragment;         // data bytes per fragment
  bool has_sender;
  uint32_t sender_ip;        // module view
  uint16_t sender_port;
  uint8_t data[];            // the bytes follow the record
};

// A packet with room for length bytes split into fragments of fragment bytes;
// nullptr when memory is short.
NetPacket* net_host_packet_new(uint16_t length, uint16_t fragment);

// ---- TLS sessions ------------------------------------------------------------------------
// One TLS session on a connected socket; its records go through the socket's
// transport, which never blocks, and the waits go through the transport's wait,
// so a disconnect or delete from another thread ends a handshake at once.
struct NetTlsSession;

// What a transport call returns besides a byte count (receive: 0 the peer closed).
constexpr int32_t NET_TLS_IO_AGAIN = -1;   // nothing can move now: wait
constexpr int32_t NET_TLS_IO_FAILED = -2;  // the connection failed

struct NetTlsTransport {
  void* socket;
  int32_t (*send)(void* socket, const uint8_t* data, size_t length);
  int32_t (*receive)(void* socket, uint8_t* data, size_t length);
  // Waits until the socket may be ready for events (POLLIN or POLLOUT), it is
  // ended from another thread (WOKEN), or the deadline passes.
  NetWait (*wait)(void* socket, short events, uint64_t deadline_ms);
};

// Takes a reference on the context for the session's lifetime.
void net_host_tls_context_hold(NetTlsContext* context);
void net_host_tls_context_release(NetTlsContext* context);

// Handshake as client or server over the transport; nullptr on failure (logged).
NetTlsSession* net_host_tls_start(NetTlsContext* context, const NetTlsTransport& transport, uint64_t deadline_ms);
// Reads up to length bytes: > 0 bytes read; 0 nothing yet: wait for *events
// and call again; < 0 the session ended (peer closed or error).
int32_t net_host_tls_read(NetTlsSession* session, uint8_t* data, uint16_t length, short* events);
// Writes up to length bytes: > 0 bytes taken; 0 wait for *events and call
// again; < 0 error.
int32_t net_host_tls_write(NetTlsSession* session, const uint8_t* data, uint16_t length, short* events);
// Sends the closing alert without waiting.
void net_host_tls_close_notify(NetTlsSession* session);
void net_host_tls_end(NetTlsSession* session);
