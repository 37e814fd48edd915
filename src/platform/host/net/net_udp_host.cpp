// UDP sockets of the virtual network stack on the host's own UDP, bound to
// the interface's host address. A received datagram becomes one packet of
// its full size (its length is peeked first, so nothing is cut), seen by the
// firmware as fragments of NET_UDP_FRAGMENT_DATA bytes as a chained packet
// of an MCU stack would be. Datagrams both ways take the delay, pacing and
// loss of the interface's link and the board's "drop N" faults (link_host.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/host/net/link_host.h"
#include "platform/host/net/net_host.h"
#include "platform/host/net/netif_host.h"

struct NetUdpSocket {
  NetHandle handle;
  std::mutex lock;  // flags below
  WifiInterface interface = WIFI_STA_INTERFACE;
  int fd = -1;
  int wake_fd = -1;
  bool shut = false;  // shut down (or deleted by another thread): receives fail
  int32_t service = -1;
  uint16_t module_port = 0;
};

namespace {

constexpr uint32_t UDP_SOCKETS = 32;
// A full host send buffer is a passing state for UDP: wait this long at most.
constexpr uint32_t SEND_WAIT_MS = 1000;

NetUdpSocket s_sockets[UDP_SOCKETS];
uint32_t s_next_socket = 0;

NetUdpSocket* record(NetUdpSocket* socket) { return net_host_record(s_sockets, socket); }

void wake(NetUdpSocket* s) { net_host_signal(s->wake_fd); }

bool is_shut(NetUdpSocket* s) {
  std::lock_guard<std::mutex> lock(s->lock);
  return s->shut;
}

// Opens and binds the host socket; the bound endpoint in *bound.
int32_t open_bound(WifiInterface interface, uint16_t port, int* fd, HostEndpoint* bound) {
  HostEndpoint endpoint{};
  if (!netif_host_bind_endpoint(interface, port, &endpoint)) return WIFI_NOT_UP;
  *fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (*fd < 0) return NET_NO_RESOURCES;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(endpoint.address);
  in.sin_port = htons(endpoint.port);
  socklen_t length = sizeof in;
  if (bind(*fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      getsockname(*fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) {
    close(*fd);
    *fd = -1;
    return NET_ERROR;
  }
  *bound = HostEndpoint{ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)};
  int on = 1;
  setsockopt(*fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);  // arrival times for the link's delay
  return NET_SUCCESS;
}

// The arrival time (monotonic microseconds) of a datagram from its kernel
// time stamp (real time); now when there is none.
uint64_t arrival_us(msghdr& message) {
  uint64_t now = link_host_now_us();
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    int64_t age = (static_cast<int64_t>(real.tv_sec) - stamp.tv_sec) * 1000000 + (real.tv_nsec - stamp.tv_nsec) / 1000;
    if (age > 0 && static_cast<uint64_t>(age) < now) return now - static_cast<uint64_t>(age);
  }
  return now;
}

// Reads the next datagram into a packet of its size: NET_SUCCESS, NET_PENDING
// when none is waiting, or a failure.
int32_t read_datagram(NetUdpSocket* s, NetPacket** packet, uint64_t* arrival) {
  uint8_t probe = 0;
  ssize_t size = recv(s->fd, &probe, sizeof probe, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? NET_PENDING : NET_ERROR;
  if (size > static_cast<ssize_t>(NET_UDP_DATAGRAM_MAX)) size = NET_UDP_DATAGRAM_MAX;
  NetPacket* received = net_host_packet_new(static_cast<uint16_t>(size), NET_UDP_FRAGMENT_DATA);
  if (received == nullptr) {
    recv(s->fd, &probe, sizeof probe, MSG_DONTWAIT);  // drop it rather than spin on it
    return NET_NO_RESOURCES;
  }
  sockaddr_in from{};
  iovec data{received->data, received->length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = recvmsg(s->fd, &message, MSG_DONTWAIT | MSG_TRUNC);
  if (got < 0) {
    net_packet_delete(received);
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? NET_PENDING : NET_ERROR;
  }
  // Never more than the buffer, even if the datagram grew between the calls.
  if (got < static_cast<ssize_t>(received->length)) received->length = static_cast<uint16_t>(got);
  HostEndpoint view =
      netif_host_module_view(s->interface, HostEndpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
  received->has_sender = true;
  received->sender_ip = view.address;
  received->sender_port = view.port;
  *arrival = arrival_us(message);
  *packet = received;
  return NET_SUCCESS;
}

// Whether the link takes the datagram: a "drop N" fault or the link's loss.
bool link_drops(NetUdpSocket* s, HostEndpoint module_peer) {
  if (link_host_fault_drops(s->module_port, module_peer)) return true;
  return link_host_lost(link_host_settings(s->interface));
}

// Holds a received datagram until the link delivers it; false when the
// socket was shut meanwhile.
bool wait_delivery(NetUdpSocket* s, uint64_t arrival, uint32_t bytes) {
  uint64_t due = link_host_receive_due_us(s->interface, arrival, bytes);
  if (due <= link_host_now_us()) return true;
  return net_host_wait(-1, 0, s->wake_fd, (due + 999) / 1000) == NetWait::TIMEOUT;
}

}  // namespace

int32_t net_udp_create(NetUdpSocket** socket, uint16_t port, WifiInterface interface, uint16_t* bound_port) {
  if (socket == nullptr) return NET_BAD_ARGUMENT;
  *socket = nullptr;
  if (!netif_host_interface_address(interface, nullptr, nullptr)) return WIFI_NOT_UP;
  int fd = -1;
  HostEndpoint bound{};
  int32_t result = open_bound(interface, port, &fd, &bound);
  if (result != NET_SUCCESS) return result;
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int32_t index = wake_fd < 0 ? -1
                              : net_host_handle_claim(UDP_SOCKETS, &s_next_socket,
                                                      [](uint32_t i) -> NetHandle& { return s_sockets[i].handle; });
  if (index < 0) {
    if (wake_fd >= 0) close(wake_fd);
    close(fd);
    return NET_NO_RESOURCES;
  }
  NetUdpSocket* s = &s_sockets[index];
  HostEndpoint view = netif_host_module_view(interface, bound);
  std::lock_guard<std::mutex> lock(s->lock);
  s->interface = interface;
  s->fd = fd;
  s->wake_fd = wake_fd;
  s->shut = false;
  s->module_port = view.port;
  s->service = netif_host_service_opened(interface, false, view.port, bound);
  if (bound_port != nullptr) *bound_port = view.port;
  *socket = s;
  return NET_SUCCESS;
}

int32_t net_udp_receive(NetUdpSocket* socket, NetPacket** packet, uint32_t timeout_ms) {
  NetUdpSocket* s = record(socket);
  NetUse<NetUdpSocket> use(s);
  if (!use.valid() || packet == nullptr) return NET_BAD_ARGUMENT;
  *packet = nullptr;
  const uint64_t deadline = net_host_deadline(timeout_ms);
  for (;;) {
    if (is_shut(s)) return NET_NOT_CONNECTED;
    uint64_t arrival = 0;
    int32_t result = read_datagram(s, packet, &arrival);
    if (result == NET_SUCCESS) {
      NetPacket* got = *packet;
      *packet = nullptr;
      if (link_drops(s, HostEndpoint{got->sender_ip, got->sender_port})) {
        net_packet_delete(got);
        continue;
      }
      if (!wait_delivery(s, arrival, got->length)) {
        net_packet_delete(got);
        return NET_NOT_CONNECTED;
      }
      *packet = got;
      return NET_SUCCESS;
    }
    if (result != NET_PENDING) return result;
    switch (net_host_wait(s->fd, POLLIN, s->wake_fd, deadline)) {
      case NetWait::READY:
        continue;
      case NetWait::TIMEOUT:
        return NET_TIMEOUT;
      case NetWait::WOKEN:
        return NET_NOT_CONNECTED;
      case NetWait::FAILED:
        return NET_ERROR;
    }
  }
}

int32_t net_udp_send(NetUdpSocket* socket, const NetIpAddress& address, uint16_t port, const void* data,
                     uint16_t length) {
  NetUdpSocket* s = record(socket);
  NetUse<NetUdpSocket> use(s);
  if (!use.valid() || address.version != 4 || port == 0 || (data == nullptr && length != 0)) {
    return NET_BAD_ARGUMENT;
  }
  HostEndpoint peer = netif_host_peer_endpoint(s->interface, address.ipv4, port);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(peer.address);
  in.sin_port = htons(peer.port);
  if (is_shut(s)) return NET_NOT_CONNECTED;
  // Lost on the link: the stack sent it all the same.
  if (link_drops(s, HostEndpoint{address.ipv4, port})) return NET_SUCCESS;
  if (link_host_send_later(s->interface, s->fd, peer.address, peer.port, data, length)) return NET_SUCCESS;
  const uint64_t deadline = net_host_deadline(SEND_WAIT_MS);
  for (;;) {
    if (is_shut(s)) return NET_NOT_CONNECTED;
    ssize_t sent = sendto(s->fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&in),
                          sizeof in);
    if (sent >= 0) return NET_SUCCESS;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return NET_ERROR;
    NetWait wait = net_host_wait(s->fd, POLLOUT, s->wake_fd, deadline);
    if (wait == NetWait::TIMEOUT) return NET_TIMEOUT;
    if (wait != NetWait::READY) return NET_NOT_CONNECTED;
  }
}

int32_t net_udp_shutdown(NetUdpSocket* socket) {
  NetUdpSocket* s = record(socket);
  NetUse<NetUdpSocket> use(s);
  if (!use.valid()) return NET_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(s->lock);
  if (!s->shut) {
    s->shut = true;
    shutdown(s->fd, SHUT_RDWR);
    wake(s);
  }
  return NET_SUCCESS;
}

int32_t net_udp_delete(NetUdpSocket* socket) {
  NetUdpSocket* s = record(socket);
  if (s == nullptr) return NET_BAD_ARGUMENT;
  NetDeleter deleter = net_host_deleter(s->handle);
  if (deleter == NetDeleter::INVALID) return NET_BAD_ARGUMENT;
  // Another thread only ends the waits; the owner frees the record.
  if (deleter == NetDeleter::OTHER) return net_udp_shutdown(s);
  wake(s);
  net_host_handle_retire(s->handle);
  std::lock_guard<std::mutex> lock(s->lock);
  netif_host_service_closed(s->service);
  s->service = -1;
  close(s->fd);
  close(s->wake_fd);
  s->fd = -1;
  s->wake_fd = -1;
  return NET_SUCCESS;
}
