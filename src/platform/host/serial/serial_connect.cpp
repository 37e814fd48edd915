// --uart connect:HOST:PORT: the board is the TCP client of a serial port
// that listens (an emulator's UART, a serial server). While the far side is
// not there the module runs on as with its cable unplugged; the board tries
// again after a back-off that starts short and doubles, so a far side that
// stays away costs a connect() a second, never a busy loop. Each change
// between connected and not connected is told once on standard error.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/serial/serial_endpoint.h"

namespace {

constexpr uint64_t CONNECT_BACKOFF_FIRST_MS = 100;
constexpr uint64_t CONNECT_BACKOFF_MAX_MS = 1000;

// A connect to a free local port in the ephemeral range can meet itself
// (TCP simultaneous open): that is no far side.
bool connected_to_itself(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
    return false;
  }
  return local_length == peer_length && memcmp(&local, &peer, local_length) == 0;
}

}  // namespace

bool SerialEndpoint::open_connect(const BoardOptions& options, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(options.tcp_port);
  const int status = getaddrinfo(options.tcp_host.c_str(), port.c_str(), &hints, &found);
  if (status != 0) {
    error = "cannot resolve " + options.tcp_host + ": " + gai_strerror(status);
    return false;
  }
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    sockaddr_storage stored{};
    memcpy(&stored, address->ai_addr, address->ai_addrlen);
    connect_addresses_.push_back(stored);
    connect_lengths_.push_back(address->ai_addrlen);
  }
  freeaddrinfo(found);
  connect_name_ = "connect:" + options.tcp_host + ":" + port;
  host_log("uart %s%s", connect_name_.c_str(), telnet_option_ ? ",telnet" : "");
  connect_at_ms_ = host_monotonic_ms();
  connect_tick(connect_at_ms_);
  return true;
}

void SerialEndpoint::connect_tick(uint64_t now_ms) {
  if (kind_ != UartEndpointKind::CONNECT || client_fd_ >= 0 || connecting_fd_ >= 0 || now_ms < connect_at_ms_) {
    return;
  }
  const size_t index = connect_next_;
  connect_next_ = (connect_next_ + 1) % connect_addresses_.size();
  const auto* address = reinterpret_cast<const sockaddr*>(&connect_addresses_[index]);
  int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    connect_failed(-1, errno, now_ms);
    return;
  }
  if (connect(fd, address, connect_lengths_[index]) == 0) {
    connecting_fd_ = fd;
    connect_ready(now_ms);
  } else if (errno == EINPROGRESS) {
    connecting_fd_ = fd;
  } else {
    connect_failed(fd, errno, now_ms);
  }
}

void SerialEndpoint::connect_ready(uint64_t now_ms) {
  const int fd = connecting_fd_;
  if (fd < 0) return;
  connecting_fd_ = -1;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0 && connected_to_itself(fd)) error = ECONNREFUSED;
  if (error != 0) {
    connect_failed(fd, error, now_ms);
    return;
  }
  connect_backoff_ms_ = 0;
  report_connection(true, nullptr);
  client_connected(fd);
}

void SerialEndpoint::connect_failed(int fd, int error, uint64_t now_ms) {
  if (fd >= 0) ::close(fd);
  connect_backoff_ms_ = connect_backoff_ms_ == 0 ? CONNECT_BACKOFF_FIRST_MS
                                                 : std::min(connect_backoff_ms_ * 2, CONNECT_BACKOFF_MAX_MS);
  connect_at_ms_ = now_ms + connect_backoff_ms_;
  report_connection(false, strerror(error));
}

void SerialEndpoint::client_lost() {
  drop_client();
  if (kind_ != UartEndpointKind::CONNECT) return;
  // The far side went away: come back soon, as its restart is quick.
  connect_backoff_ms_ = 0;
  connect_at_ms_ = host_monotonic_ms() + CONNECT_BACKOFF_FIRST_MS;
  report_connection(false, "closed by the far side");
}

void SerialEndpoint::report_connection(bool up, const char* reason) {
  if (connect_reported_ == (up ? 1 : 0)) return;
  connect_reported_ = up ? 1 : 0;
  if (up) {
    host_log("uart %s connected", connect_name_.c_str());
  } else {
    host_log("uart %s not connected (%s), retrying", connect_name_.c_str(), reason);
  }
}

uint64_t SerialEndpoint::next_wakeup_ms() const {
  if (kind_ == UartEndpointKind::CONNECT) return client_fd_ < 0 && connecting_fd_ < 0 ? connect_at_ms_ : 0;
  return pty_idle_until_ms_;
}
