// Ping: an ICMP echo request with 32 bytes of payload from the interface's
// address, through a raw pcb that takes the matching reply.
#include <condition_variable>
#include <cstring>

#include "lwip/icmp.h"
#include "lwip/inet_chksum.h"
#include "lwip/ip.h"
#include "lwip/prot/ip4.h"
#include "lwip/raw.h"
#include "platform/host/net/lwip/lwip_socket.h"

namespace {

// Sent in network byte order as the echo id; on_icmp takes only replies that carry it back.
constexpr uint16_t PING_ID = 0x5431;
constexpr uint16_t PAYLOAD_BYTES = 32;

// The single echo in flight. wifi_ping fills it before sending, and on_icmp checks replies against
// it; while waiting is false, every ICMP packet is passed on.
struct Echo {
  bool waiting = false;
  bool answered = false;
  uint16_t sequence = 0;
  uint32_t target = 0;
};
Echo s_echo;
uint16_t s_sequence = 0;
std::condition_variable s_replied;

// Raw pcb callback. Returning 0 leaves the packet to lwIP's other handlers; returning 1 means this
// callback has taken the pbuf and must free it. The echo header is read right after a 20-byte IP
// header with no options.
u8_t on_icmp(void*, raw_pcb*, pbuf* p, const ip_addr_t* address) {
  const uint16_t header = IP_HLEN;
  icmp_echo_hdr echo;
  // Packets too short for the IP header plus the 8-byte echo header are passed on, not read.
  if (!s_echo.waiting || p->tot_len < header + sizeof echo) return 0;
  if (pbuf_copy_partial(p, &echo, sizeof echo, header) != sizeof echo) return 0;
  // The constants are converted to network order so the received fields can be compared as they
  // stand.
  if (echo.type != ICMP_ER || echo.id != lwip_htons(PING_ID) || echo.seqno != lwip_htons(s_echo.sequence)) return 0;
  // s_echo.target is in host order, so the reply's source is converted before the comparison.
  if (lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(address))) != s_echo.target) return 0;
  // answered is set before the notify, so the wait predicate in wifi_ping sees it when it wakes.
  s_echo.answered = true;
  s_replied.notify_all();
  pbuf_free(p);
  return 1;  // taken
}

pbuf* echo_request(uint16_t sequence) {
  // PBUF_IP reserves room for the IP header that raw_sendto puts in front: 8 header bytes + 32
  // payload bytes = 40.
  pbuf* p = pbuf_alloc(PBUF_IP, sizeof(icmp_echo_hdr) + PAYLOAD_BYTES, PBUF_RAM);
  if (p == nullptr) return nullptr;
  auto* echo = static_cast<icmp_echo_hdr*>(p->payload);
  ICMPH_TYPE_SET(echo, ICMP_ECHO);
  ICMPH_CODE_SET(echo, 0);
  echo->chksum = 0;
  echo->id = lwip_htons(PING_ID);
  echo->seqno = lwip_htons(sequence);
  auto* data = reinterpret_cast<uint8_t*>(echo + 1);
  // The payload repeats 'a' to 'w': i = 22 gives 'w', and i = 23 gives 'a' again.
  for (uint16_t i = 0; i < PAYLOAD_BYTES; ++i) data[i] = static_cast<uint8_t>('a' + i % 23);
  // chksum is zeroed first because the checksum covers the whole 40-byte message, including its
  // own field.
  echo->chksum = inet_chksum(echo, static_cast<u16_t>(p->len));
  return p;
}

}  // namespace

// Returns WIFI_NOT_UP when the interface has no address, WIFI_ERROR for a null elapsed_ms, a
// failed allocation or a failed send, and WIFI_TIMEOUT when no reply comes by the deadline.
// Elapsed time is measured from just before the send.
int32_t wifi_ping(WifiInterface interface, uint32_t address, uint32_t timeout_ms, uint32_t* elapsed_ms) {
  if (elapsed_ms == nullptr) return WIFI_ERROR;
  LwipCall call;
  ip4_addr_t source;
  if (!lwip_socket_interface_address(interface, &source)) return WIFI_NOT_UP;
  raw_pcb* pcb = raw_new(IP_PROTO_ICMP);
  if (pcb == nullptr) return WIFI_ERROR;
  ip_addr_t local, target;
  ip_addr_copy_from_ip4(local, source);
  raw_bind(pcb, &local);
  raw_recv(pcb, on_icmp, nullptr);
  // A new sequence for each call makes a late reply to an earlier ping fail the seqno check. The
  // value wraps from 65535 to 0.
  s_echo = Echo{true, false, ++s_sequence, address};
  pbuf* p = echo_request(s_echo.sequence);
  ip_addr_set_ip4_u32_val(target, lwip_htonl(address));
  const uint64_t start = lwip_stack_now_ms();
  err_t error = ERR_MEM;
  if (p != nullptr) error = raw_sendto(pcb, p, &target);
  // raw_sendto does not take the pbuf, so it is freed here whether or not the send worked.
  if (p != nullptr) pbuf_free(p);
  // The && skips the wait when the send failed.
  bool answered = error == ERR_OK &&
                  lwip_wait(call, s_replied, lwip_socket_deadline(timeout_ms), [] { return s_echo.answered; });
  // Cleared before the pcb is removed, so any later reply is passed on.
  s_echo.waiting = false;
  raw_remove(pcb);
  if (error != ERR_OK) return WIFI_ERROR;
  if (!answered) return WIFI_TIMEOUT;
  *elapsed_ms = static_cast<uint32_t>(lwip_stack_now_ms() - start);
  return WIFI_SUCCESS;
}
