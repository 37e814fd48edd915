// The socket channel table, its lock, the references that keep a channel's
// socket alive for other threads, and closing channels from outside.
#include "net/socket_channels.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "net/socket_threads.h"
#include "platform/rtos.h"

// Holds the channel table with one entry per SCID, the mutex that guards it, and per-channel
// reference counts and closed-from-outside flags. Outside users take a reference with
// QVNetwork_UseChannel and give it back with QVNetwork_DoneChannel. The owner thread claims an
// entry, detaches the socket, waits until the references reach zero, and only then deletes the
// socket and clears the entry. QVNetwork_CloseSCList sets the flag and then ends the socket's
// waits while it still holds its own reference.
SocketChannel g_sc_list[SC_COUNT];

namespace {

constexpr uint32_t CLOSE_ALL_PAUSE_MS = 100;
constexpr uint32_t UNUSED_POLL_MS = 2;
// Returned by QVNetwork_CloseSCList for an SCID above the table or for a free channel.
constexpr uint32_t ST_INVALID_SCID_RESULT = 3;

// Until QVNetwork_InitTableLock creates this mutex, the lock and unlock functions do nothing, so
// accesses made before then are unguarded.
RtosMutex* s_table_mutex = nullptr;
// Per channel, under the table lock: references held by other threads, and
// whether the channel was closed from outside since it was claimed.
uint32_t s_users[SC_COUNT];
bool s_closed_here[SC_COUNT];

unsigned octet(uint32_t value, uint32_t index) {
  // Index 0 takes the top byte: 0x0A000001 gives 10, 0, 0, 1 for indexes 0 to 3.
  return static_cast<unsigned>((value >> (24 - 8 * index)) & 0xFFu);
}

// Ends the socket's waits; the owner thread then clears the entry.
void end_socket(const SocketChannel& channel) {
  if (channel.tcp != nullptr) {
    const int32_t result = net_tcp_disconnect(channel.tcp);
    // A failed disconnect is logged only for a client channel.
    if (result != NET_SUCCESS && channel.server == 0) {
      QVConsole_Log("QVNetwork_CloseSCList : error 110 (%d)", static_cast<int>(result));
    }
    return;
  }
  const int32_t result = net_udp_shutdown(channel.udp);
  if (result != NET_SUCCESS) {
    QVConsole_Log("QVNetwork_CloseSCList : error 130 (%d)", static_cast<int>(result));
  }
}

}  // namespace

void QVNetwork_InitTableLock() {
  if (s_table_mutex == nullptr) rtos_mutex_init(&s_table_mutex);
}

void QVNetwork_LockTable() {
  if (s_table_mutex != nullptr) rtos_mutex_lock(s_table_mutex);
}

void QVNetwork_UnlockTable() {
  if (s_table_mutex != nullptr) rtos_mutex_unlock(s_table_mutex);
}

uint8_t QVNetwork_GetFreeSCID() {
  for (uint8_t scid = 0; scid < SC_COUNT; ++scid) {
    QVNetwork_LockTable();
    const bool free = !channel_in_use(g_sc_list[scid]);
    QVNetwork_UnlockTable();
    // Each entry is checked under its own short lock. A channel counts as free only if its thread
    // slot can also take a new thread.
    if (free && QVNetwork_ThreadSlotAvailable(scid)) return scid;
  }
  return 0xFF;
}

uint32_t QVNetwork_IsValidSCID(uint32_t scid) {
  if (scid >= SC_COUNT) return 0;
  QVNetwork_LockTable();
  const bool used = channel_in_use(g_sc_list[scid]);
  QVNetwork_UnlockTable();
  return used ? 1 : 0;
}

SocketChannel QVNetwork_ChannelCopy(uint8_t scid) {
  QVNetwork_LockTable();
  const SocketChannel copy = g_sc_list[scid];
  QVNetwork_UnlockTable();
  return copy;
}

uint32_t QVNetwork_CloseSCList(uint32_t scid) {
  if (scid >= SC_COUNT) return ST_INVALID_SCID_RESULT;
  const uint8_t id = static_cast<uint8_t>(scid);
  SocketChannel channel;
  // The reference taken here keeps the owner thread in QVNetwork_WaitUnused until
  // QVNetwork_DoneChannel below, so end_socket never works on a deleted socket.
  if (!QVNetwork_UseChannel(id, &channel)) return ST_INVALID_SCID_RESULT;
  QVNetwork_LockTable();
  // The flag is set before the socket is ended, so the owner's loop, woken by the failing wait,
  // sees it and does not carry on.
  s_closed_here[id] = true;
  QVNetwork_UnlockTable();
  end_socket(channel);
  QVNetwork_DoneChannel(id);
  return 0;
}

int32_t QVNetwork_CloseAllSCList() {
  int32_t result = 0;
  for (uint8_t scid = 0; scid < SC_COUNT; ++scid) {
    // Free channels are skipped without a pause; each channel that is closed adds 100 ms.
    if (QVNetwork_IsValidSCID(scid) == 0) continue;
    result = static_cast<int32_t>(QVNetwork_CloseSCList(scid));
    rtos_delay_ms(CLOSE_ALL_PAUSE_MS);
  }
  return result;
}

void QVNetwork_IpToText(char* text, const NetIpAddress& address) {
  const uint32_t value = address.ipv4;
  std::snprintf(text, IP_TEXT_SIZE, "%u.%u.%u.%u", octet(value, 0), octet(value, 1),
                octet(value, 2), octet(value, 3));
}

uint32_t QVNetwork_IpValue(const uint8_t octets[4]) {
  return (uint32_t(octets[0]) << 24) | (uint32_t(octets[1]) << 16) | (uint32_t(octets[2]) << 8) |
         octets[3];
}

bool QVNetwork_UseChannel(uint8_t scid, SocketChannel* copy) {
  if (scid >= SC_COUNT) return false;
  QVNetwork_LockTable();
  const bool used = channel_in_use(g_sc_list[scid]);
  if (used) {
    ++s_users[scid];
    *copy = g_sc_list[scid];
  }
  QVNetwork_UnlockTable();
  return used;
}

void QVNetwork_DoneChannel(uint8_t scid) {
  QVNetwork_LockTable();
  if (s_users[scid] > 0) --s_users[scid];
  QVNetwork_UnlockTable();
}

void QVNetwork_SetRemote(uint8_t scid, const NetIpAddress& address, uint16_t port) {
  QVNetwork_LockTable();
  g_sc_list[scid].remote = address;
  g_sc_list[scid].remote_port = port;
  QVNetwork_UnlockTable();
}

void QVNetwork_ClaimChannel(uint8_t scid, const SocketChannel& entry) {
  QVNetwork_LockTable();
  g_sc_list[scid] = entry;
  // A new claim clears any flag left by an earlier close of the same SCID.
  s_closed_here[scid] = false;
  QVNetwork_UnlockTable();
}

bool QVNetwork_ClosedHere(uint8_t scid) {
  QVNetwork_LockTable();
  const bool closed = s_closed_here[scid];
  QVNetwork_UnlockTable();
  return closed;
}

void QVNetwork_DetachSocket(uint8_t scid) {
  QVNetwork_LockTable();
  // Once both pointers are null, channel_in_use is false. UseChannel then takes no new references,
  // and IsValidSCID reports the channel as unused.
  g_sc_list[scid].tcp = nullptr;
  g_sc_list[scid].udp = nullptr;
  QVNetwork_UnlockTable();
}

void QVNetwork_WaitUnused(uint8_t scid) {
  // Polls every 2 ms and returns at once when no reference is held.
  for (;;) {
    QVNetwork_LockTable();
    const uint32_t users = s_users[scid];
    QVNetwork_UnlockTable();
    if (users == 0) return;
    rtos_delay_ms(UNUSED_POLL_MS);
  }
}

void QVNetwork_ClearChannel(uint8_t scid) {
  QVNetwork_LockTable();
  std::memset(&g_sc_list[scid], 0, sizeof(g_sc_list[scid]));
  QVNetwork_UnlockTable();
}
