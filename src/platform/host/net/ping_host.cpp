// ICMP echo of the virtual network stack: a real echo request through the
// host, from the interface's host address. Unprivileged ICMP datagram
// sockets where the host allows them, raw ICMP sockets otherwise (root).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/link_host.h"
#include "platform/host/net/netif_host.h"
#include "platform/wifi.h"

namespace {

constexpr size_t PAYLOAD = 32;
std::atomic<uint16_t> s_sequence{0};

uint16_t checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2 != 0) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An ICMP socket and whether replies carry their IP header (raw sockets).
int open_icmp(bool* raw) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  *raw = false;
  if (fd >= 0) return fd;
  *raw = true;
  return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// True when the datagram is the echo reply to our request.
bool is_our_reply(const uint8_t* data, ssize_t length, bool raw, uint16_t id, uint16_t sequence, uint32_t target) {
  if (raw) {
    if (length < static_cast<ssize_t>(sizeof(iphdr))) return false;
    const auto* ip = reinterpret_cast<const iphdr*>(data);
    size_t header = ip->ihl * 4u;
    if (ntohl(ip->saddr) != target || length < static_cast<ssize_t>(header + 8)) return false;
    data += header;
    length -= static_cast<ssize_t>(header);
  }
  if (length < 8 || data[0] != ICMP_ECHOREPLY) return false;
  uint16_t reply_id = static_cast<uint16_t>(data[4] << 8 | data[5]);
  uint16_t reply_sequence = static_cast<uint16_t>(data[6] << 8 | data[7]);
  // Datagram sockets get the kernel's identifier; only raw ones keep ours.
  return reply_sequence == sequence && (!raw || reply_id == id);
}

}  // namespace

int32_t wifi_ping(WifiInterface interface, uint32_t address, uint32_t timeout_ms, uint32_t* elapsed_ms) {
  if (elapsed_ms == nullptr) return WIFI_ERROR;
  if (!wifi_interface_is_up(interface)) return WIFI_NOT_UP;
  uint32_t target = netif_host_peer_endpoint(interface, address, 0).address;
  bool raw = false;
  int fd = open_icmp(&raw);
  if (fd < 0) return WIFI_ERROR;
  uint32_t source = netif_host_source_address(interface, target);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(source);
  if (source != 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return WIFI_ERROR;
  }
  const auto id = static_cast<uint16_t>(getpid());
  const uint16_t sequence = ++s_sequence;
  uint8_t request[8 + PAYLOAD] = {ICMP_ECHO, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(sequence >> 8),
                                  uint8_t(sequence)};
  for (size_t i = 0; i < PAYLOAD; ++i) request[8 + i] = static_cast<uint8_t>('a' + i % 26);
  uint16_t sum = checksum(request, sizeof request);
  request[2] = static_cast<uint8_t>(sum >> 8);
  request[3] = static_cast<uint8_t>(sum);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(target);
  // The link: the request and the reply each take its delay and may be lost.
  const LinkSettings link = link_host_settings(interface);
  const bool lost = link_host_lost(link) || link_host_lost(link);
  const uint64_t round_trip_ms = (link_host_delay_us(link) + link_host_delay_us(link)) / 1000;
  const uint64_t start = host_monotonic_ms();
  if (lost) {
    close(fd);
    usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return WIFI_TIMEOUT;
  }
  if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer) < 0) {
    close(fd);
    return WIFI_ERROR;
  }
  const uint64_t deadline = start + timeout_ms;
  for (uint64_t now = start; now < deadline; now = host_monotonic_ms()) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(deadline - now)) <= 0) continue;
    uint8_t reply[1500];
    ssize_t got = recv(fd, reply, sizeof reply, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      close(fd);
      return WIFI_ERROR;  // e.g. the host reported the target unreachable
    }
    if (is_our_reply(reply, got, raw, id, sequence, target)) {
      if (start + round_trip_ms >= deadline) break;
      uint64_t now_ms = host_monotonic_ms();
      if (start + round_trip_ms > now_ms) usleep(static_cast<useconds_t>(start + round_trip_ms - now_ms) * 1000);
      *elapsed_ms = static_cast<uint32_t>(host_monotonic_ms() - start);
      close(fd);
      return WIFI_SUCCESS;
    }
  }
  close(fd);
  uint64_t now_ms = host_monotonic_ms();
  if (deadline > now_ms) usleep(static_cast<useconds_t>(deadline - now_ms) * 1000);
  return WIFI_TIMEOUT;
}
