// The socket channel table: eight channels (SCID 0 to 7), each served by a
// thread of its own, and the operations the rest of the firmware uses on it.
//
// Only a channel's own thread fills and clears its entry. Every access to the
// entries goes through the table lock; the socket a channel points to stays
// valid while another thread holds a reference taken with
// QVNetwork_UseChannel, because the owner deletes it only after every
// reference has been given back.
#pragma once

#include <cstdint>

#include "platform/net.h"

constexpr uint8_t SC_COUNT = 8;
constexpr uint8_t SC_KIND_FREE = 0;
constexpr uint8_t SC_KIND_UDP = 1;
constexpr uint8_t SC_KIND_TCP = 2;
constexpr char SC_PLAIN = 'N';
constexpr char SC_TLS = 'S';
constexpr uint32_t IP_TEXT_SIZE = 16;  // "255.255.255.255" and the terminator

struct SocketChannel {
  uint8_t kind;            // SC_KIND_*
  uint8_t server;          // 1 server, 0 client
  uint16_t remote_port;    // 0 while no peer is known
  NetIpAddress remote;     // peer address
  uint16_t local_port;     // port actually bound
  uint8_t data_mode;       // 1: the data-mode channel
  char security;           // SC_PLAIN or SC_TLS
  uint8_t peer_connected;  // TCP server: a client has been accepted
  NetTcpSocket* tcp;       // the channel's socket; both null: channel free
  NetUdpSocket* udp;
  NetTlsContext* tls;      // TLS context of a TLS channel
};

extern SocketChannel g_sc_list[SC_COUNT];

inline bool channel_in_use(const SocketChannel& channel) {
  return channel.tcp != nullptr || channel.udp != nullptr;
}

// The table lock, created by Create_Queue_Timer; short holds only.
void QVNetwork_InitTableLock();
void QVNetwork_LockTable();
void QVNetwork_UnlockTable();

// Lowest SCID whose channel is free and whose thread record can take a new
// thread, or 0xFF.
uint8_t QVNetwork_GetFreeSCID();
// 1 when scid is 0..7 and that channel is in use.
uint32_t QVNetwork_IsValidSCID(uint32_t scid);
// Copy of an entry taken under the lock.
SocketChannel QVNetwork_ChannelCopy(uint8_t scid);
// Ends one channel from outside its thread: 3 (ST_INVALID_SCID) when the
// SCID is above 7 or the channel is free, else 0. The channel's thread sees
// its wait fail and clears the entry itself.
uint32_t QVNetwork_CloseSCList(uint32_t scid);
// Closes every channel in use, 100 ms apart; the result of the last close,
// 0 when none was open.
int32_t QVNetwork_CloseAllSCList();
// "%u.%u.%u.%u" of the IPv4 value, most significant octet first.
void QVNetwork_IpToText(char* text, const NetIpAddress& address);
// The IPv4 value of four octets as parse_ipv4 gives them.
uint32_t QVNetwork_IpValue(const uint8_t octets[4]);

// Users other than the owner thread: a reference and a copy of the entry
// while the channel is in use (false when it is not).
bool QVNetwork_UseChannel(uint8_t scid, SocketChannel* copy);
void QVNetwork_DoneChannel(uint8_t scid);
// A new remote for later sends (UDP channels).
void QVNetwork_SetRemote(uint8_t scid, const NetIpAddress& address, uint16_t port);

// Owner side, called by the channel's thread only.
void QVNetwork_ClaimChannel(uint8_t scid, const SocketChannel& entry);
// 1 once QVNetwork_CloseSCList has ended the channel since it was claimed.
bool QVNetwork_ClosedHere(uint8_t scid);
// Takes the socket out of the entry: no new references can be taken.
void QVNetwork_DetachSocket(uint8_t scid);
// Waits until every reference taken before the detach has been given back.
void QVNetwork_WaitUnused(uint8_t scid);
// All fields to zero.
void QVNetwork_ClearChannel(uint8_t scid);
