// Test control of the fake network stack (TCP, UDP, packets, TLS).
//
// Each created socket takes the next plan the test queued (or a default
// plan in which every call succeeds). A plan scripts the results of the
// socket's calls and the packets its receives return, in order. A receive
// or accept with nothing scripted waits until the test pushes more, or
// until the socket is disconnected or shut down: then a receive returns
// the time-out result (the socket reads FIN-WAIT-1) and an accept fails.
// Sockets stay allocated for inspection after their deletion; every call on
// a deleted socket is counted as a use after delete.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/net.h"

// One scripted receive: a packet (result 0) or another result.
struct FakeRx {
  int32_t result;
  std::string data;
  uint32_t sender_ip;
  uint16_t sender_port;
};

inline FakeRx fake_packet(const std::string& data, uint32_t ip = 0, uint16_t port = 0) {
  return FakeRx{NET_SUCCESS, data, ip, port};
}
inline FakeRx fake_result(int32_t result) { return FakeRx{result, "", 0, 0}; }

struct FakeTcpPlan {
  int32_t create_result = NET_SUCCESS;
  int32_t bind_result = NET_SUCCESS;
  uint16_t bind_port = 0;  // port reported for a bind to 0
  int32_t connect_result = NET_SUCCESS;
  int32_t listen_result = NET_SUCCESS;
  std::deque<int32_t> accept_results;  // empty: wait for fake_net_accept
  int32_t peer_result = NET_SUCCESS;
  uint32_t peer_ip = 0;
  uint16_t peer_port = 0;
  std::deque<FakeRx> rx;
  NetTcpState state_after_rx = NET_TCP_CLOSE_WAIT;  // when the script's last result ends it
  int32_t send_result = NET_SUCCESS;
};

struct FakeUdpPlan {
  int32_t create_result = NET_SUCCESS;
  uint16_t bind_port = 0;  // port reported for a bind to 0
  std::deque<FakeRx> rx;
  int32_t send_result = NET_SUCCESS;
};

struct NetTcpSocket {
  uint32_t index;
  WifiInterface interface;
  FakeTcpPlan plan;
  NetTcpState state;
  uint16_t bound_port;
  uint16_t listen_port;
  NetIpAddress connect_address;
  uint16_t connect_port;
  uint32_t connect_timeout_ms;
  NetTlsContext* tls;
  uint32_t disconnects;
  uint32_t deletes;
  uint32_t uses_after_delete;
  bool ended;  // disconnected from either side
  std::vector<std::string> sent;
};

struct NetUdpSocket {
  uint32_t index;
  WifiInterface interface;
  FakeUdpPlan plan;
  uint16_t requested_port;
  uint16_t bound_port;
  uint32_t shutdowns;
  uint32_t deletes;
  uint32_t uses_after_delete;
  bool ended;
};

struct FakeUdpSend {
  uint32_t socket_index;
  NetIpAddress address;
  uint16_t port;
  std::string data;
};

struct FakeTlsRecord {
  bool server;
  std::string certificate;
  std::string private_key;
  bool released;
};

void fake_net_reset();  // no sockets, no plans, default results

void fake_net_plan_tcp(const FakeTcpPlan& plan);
void fake_net_plan_udp(const FakeUdpPlan& plan);

uint32_t fake_net_tcp_count();
NetTcpSocket* fake_net_tcp(uint32_t index);  // in creation order
uint32_t fake_net_udp_count();
NetUdpSocket* fake_net_udp(uint32_t index);
std::vector<FakeUdpSend> fake_net_udp_sends();

// A client arrives at a waiting accept; more receives for a socket.
void fake_net_accept(NetTcpSocket* socket);
void fake_net_push_tcp(NetTcpSocket* socket, const FakeRx& rx);
void fake_net_push_udp(NetUdpSocket* socket, const FakeRx& rx);

// Packets handed out and not yet deleted.
uint32_t fake_net_live_packets();

// TLS contexts in creation order; results of the next inits and enables.
std::vector<FakeTlsRecord> fake_net_tls();
void fake_net_tls_results(int32_t client_init, int32_t server_init, int32_t enable);

// The last limits given to net_tcp_set_send_timeouts.
void fake_net_send_timeouts(uint32_t* send_ms, uint32_t* packet_ms);
