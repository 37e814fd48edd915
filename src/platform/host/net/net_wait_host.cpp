// Waits and socket-record bookkeeping of the virtual network stack.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>

#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/net_host.h"

namespace {

// Sentinel deadline meaning no timeout; net_host_wait then passes -1 to poll and never reads the
// clock.
constexpr uint64_t NEVER = UINT64_MAX;

// Waited on by net_host_handle_retire under the pool lock, and notified whenever a handle's user
// count drops to zero.
std::condition_variable s_users_left;

}  // namespace

// Turns a relative timeout into an absolute monotonic deadline: 250 ms at clock 10000 gives 10250.
uint64_t net_host_deadline(uint32_t timeout_ms) {
  if (timeout_ms == NET_WAIT_FOREVER) return NEVER;
  return host_monotonic_ms() + timeout_ms;
}

NetWait net_host_wait(int fd, short events, int wake_fd, uint64_t deadline_ms) {
  for (;;) {
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, events, 0}};
    int timeout = -1;
    if (deadline_ms != NEVER) {
      uint64_t now = host_monotonic_ms();
      // The remaining time is recomputed on every pass, so an EINTR retry does not lengthen the
      // wait: deadline 10250 at now 10100 gives poll 150 ms, and a deadline already passed gives
      // 0, a non-blocking check.
      timeout = now >= deadline_ms ? 0 : static_cast<int>(deadline_ms - now);
    }
    int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return NetWait::FAILED;
    }
    // The wake descriptor is tested first, so a wake-up wins even when the socket is ready too.
    if (fds[0].revents != 0) return NetWait::WOKEN;
    // Errors and hang-ups count as ready: the following call reports them.
    if (fds[1].revents != 0) return NetWait::READY;
    if (ready == 0) return NetWait::TIMEOUT;
  }
}

// A function-local static, so the lock exists on first use whatever the order of static
// initialisation.
std::mutex& net_host_pool_lock() {
  static std::mutex lock;
  return lock;
}

// Refuses a handle that is dead or being retired, so no new user can lengthen a retire's wait;
// each true must be matched by one net_host_handle_leave.
bool net_host_handle_enter(NetHandle& handle) {
  std::lock_guard<std::mutex> lock(net_host_pool_lock());
  if (!handle.live || handle.dying) return false;
  ++handle.users;
  return true;
}

void net_host_handle_leave(NetHandle& handle) {
  std::lock_guard<std::mutex> lock(net_host_pool_lock());
  if (--handle.users == 0) s_users_left.notify_all();
}

bool net_host_handle_is_owner(const NetHandle& handle) {
  return pthread_equal(handle.owner, pthread_self()) != 0;
}

// Setting dying first shuts out net_host_handle_enter while the wait drops the lock until the last
// user leaves; the handle then ends neither live nor dying.
void net_host_handle_retire(NetHandle& handle) {
  std::unique_lock<std::mutex> lock(net_host_pool_lock());
  handle.dying = true;
  s_users_left.wait(lock, [&] { return handle.users == 0; });
  handle.live = false;
  handle.dying = false;
}

NetDeleter net_host_deleter(NetHandle& handle) {
  std::lock_guard<std::mutex> lock(net_host_pool_lock());
  if (!handle.live || handle.dying) return NetDeleter::INVALID;
  return net_host_handle_is_owner(handle) ? NetDeleter::OWNER : NetDeleter::OTHER;
}

void net_host_signal(int wake_fd) {
  uint64_t one = 1;
  // Adds one to the descriptor's 8-byte counter, as an eventfd expects.
  ssize_t written = write(wake_fd, &one, sizeof one);
  (void)written;  // a counter at its limit is still signalled
}
