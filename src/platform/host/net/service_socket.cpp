// Sockets and wake-ups of the SDK's own services.
#include "platform/host/net/service_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/host_log.h"
#include "platform/host/radio/world.h"

namespace {

// With BIND_RETRY_US, 40 tries wait about two seconds before giving up.
constexpr int BIND_TRIES = 40;
constexpr useconds_t BIND_RETRY_US = 50 * 1000;

// A module that just gave the address up may still be closing its own
// socket on it (its process ends a moment after its claim): wait a little.
bool bind_retrying(int fd, const sockaddr_in& address) {
  for (int i = 0; i < BIND_TRIES; ++i) {
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    // Only EADDRINUSE is retried; any other bind error fails at once.
    if (errno != EADDRINUSE) return false;
    usleep(BIND_RETRY_US);
  }
  return false;
}

}  // namespace

int service_socket_open(const char* service, int type, HostEndpoint endpoint, int backlog, uint16_t* bound_port) {
  int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.address);
  address.sin_port = htons(endpoint.port);
  socklen_t length = sizeof address;
  int on = 1;
  // The steps run in order and stop at the first failure, leaving its errno for the log line;
  // SO_REUSEADDR lets the bind succeed past connections left in TIME_WAIT.
  bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind_retrying(fd, address) &&
            (type != SOCK_STREAM || listen(fd, backlog) == 0) &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (!ok) {
    host_log("%s: cannot bind %s:%u: %s", service, world_address_text(endpoint.address).c_str(), endpoint.port,
             strerror(errno));
    // When socket() itself failed, fd is -1 and this only sets it to -1 again.
    service_close(fd);
    return -1;
  }
  if (bound_port != nullptr) *bound_port = ntohs(address.sin_port);
  return fd;
}

// Non-blocking, so clearing a counter that is already zero returns at once.
int service_wake_open() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void service_wake_signal(int wake_fd) {
  uint64_t one = 1;
  (void)!write(wake_fd, &one, sizeof one);
}

void service_wake_clear(int wake_fd) {
  uint64_t count = 0;
  (void)!read(wake_fd, &count, sizeof count);
}

void service_close(int& fd) {
  if (fd >= 0) close(fd);
  // Resetting to -1 makes a second close of the same variable do nothing.
  fd = -1;
}
