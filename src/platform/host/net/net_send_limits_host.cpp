// The run-time limits of wiced_tcp_send_buffer, shared by every socket.
#include <atomic>

#include "platform/host/net/net_host.h"

namespace {

// A value of 0 means no limit from that time-out. Senders read these values while another thread
// may set them.
std::atomic<uint32_t> s_send_timeout_ms{0};
std::atomic<uint32_t> s_packet_timeout_ms{0};

}  // namespace

void net_tcp_set_send_timeouts(uint32_t send_timeout_ms, uint32_t packet_timeout_ms) {
  s_send_timeout_ms = send_timeout_ms;
  s_packet_timeout_ms = packet_timeout_ms;
}

// Send 300 and packet 500 give 300. Send 0 and packet 500 give 500. When both are 0 the result is
// NET_WAIT_FOREVER.
uint32_t net_host_send_limit_ms() {
  uint32_t send = s_send_timeout_ms.load();
  uint32_t packet = s_packet_timeout_ms.load();
  if (send == 0) return packet == 0 ? NET_WAIT_FOREVER : packet;
  if (packet == 0) return send;
  return send < packet ? send : packet;
}
