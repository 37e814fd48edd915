// The stack thread: frames in, lwIP's timers, and the lock every call into
// lwIP takes.
#include "platform/host/net/lwip/lwip_stack.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "lwip/init.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/sys.h"
#include "lwip/timeouts.h"
#include "platform/host/board/firmware_host.h"
#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/lwip/lwip_netif.h"
#include "platform/host/net/lwip/service_bridge_lwip.h"
#include "platform/host/radio/world.h"

namespace {

std::mutex s_lock;
int s_frames_fd = -1;
int s_wake_fd = -1;
bool s_started = false;

// How often a flush looks whether the stack's data has left.
constexpr uint32_t FLUSH_POLL_MS = 10;
// Local sockets of the SDK's services the thread serves at most.
constexpr size_t BRIDGE_FDS_MAX = 32;
// Frames read per wake-up before the timers get their turn.
constexpr int FRAMES_PER_ROUND = 64;

void kick() {
  if (s_wake_fd < 0) return;
  uint64_t one = 1;
  ssize_t written = write(s_wake_fd, &one, sizeof one);
  (void)written;
}

void drain_wake() {
  uint64_t count = 0;
  ssize_t got = read(s_wake_fd, &count, sizeof count);
  (void)got;
}

// Reads the waiting frames (at most a round's worth) and hands them to lwIP.
// False when the channel has ended (the board is gone).
bool read_frames() {
  uint8_t message[LWIP_FRAME_MAX + 2];
  for (int i = 0; i < FRAMES_PER_ROUND; ++i) {
    ssize_t got = recv(s_frames_fd, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) return false;
    std::lock_guard<std::mutex> lock(s_lock);
    // MSG_TRUNC gives the message's real length: an oversized one is refused.
    lwip_stack_frame_input(message, static_cast<size_t>(got));
  }
  return true;
}

void* stack_thread(void*) {
  bool channel = s_frames_fd >= 0;
  constexpr size_t FIXED = 2;
  pollfd fds[FIXED + BRIDGE_FDS_MAX];
  for (;;) {
    uint32_t sleep_ms;
    size_t bridges;
    {
      std::lock_guard<std::mutex> lock(s_lock);
      lwip_netif_deliver_own();
      sys_check_timeouts();
      sleep_ms = sys_timeouts_sleeptime();
      bridges = lwip_bridge_poll_set(fds + FIXED, BRIDGE_FDS_MAX);
    }
    fds[0] = {s_wake_fd, POLLIN, 0};
    fds[1] = {channel ? s_frames_fd : -1, POLLIN, 0};
    int timeout = sleep_ms == SYS_TIMEOUTS_SLEEPTIME_INFINITE ? -1 : static_cast<int>(sleep_ms);
    int ready = poll(fds, FIXED + bridges, timeout);
    if (ready < 0 && errno != EINTR) {
      host_log("lwip: poll failed (%d)", errno);
      usleep(10000);
      continue;
    }
    if (fds[0].revents != 0) drain_wake();
    if (channel && fds[1].revents != 0 && !read_frames()) {
      // The board closed the channel: it is ending; nothing arrives any more.
      channel = false;
    }
    if (ready > 0 && bridges > 0) {
      std::lock_guard<std::mutex> lock(s_lock);
      lwip_bridge_poll_done(fds + FIXED, bridges);
    }
  }
  return nullptr;
}

// Every TCP connection's data has left and been acknowledged.
bool lwip_tcp_idle() {
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if (pcb->unsent != nullptr || pcb->unacked != nullptr) return false;
  }
  return true;
}

void init_once() {
  if (s_started) return;
  s_started = true;
  std::lock_guard<std::mutex> lock(s_lock);
  lwip_init();
  lwip_netif_init_all(world().module.frames);
}

}  // namespace

LwipCall::LwipCall() : lock_(s_lock) {}
LwipCall::~LwipCall() {
  lock_.unlock();
  kick();
}

uint64_t lwip_stack_now_ms() { return host_monotonic_ms(); }

void lwip_stack_wait_until(LwipCall& call, std::condition_variable& condition, uint64_t deadline_ms) {
  // Any callback may have started a timer: the stack thread looks again.
  kick();
  if (deadline_ms == UINT64_MAX) {
    condition.wait(call.lock());
    return;
  }
  uint64_t now = host_monotonic_ms();
  if (now >= deadline_ms) return;
  condition.wait_for(call.lock(), std::chrono::milliseconds(deadline_ms - now));
}

void lwip_stack_flush(uint32_t max_ms) {
  const uint64_t deadline = host_monotonic_ms() + max_ms;
  while (host_monotonic_ms() < deadline) {
    if (s_lock.try_lock()) {
      bool idle = lwip_bridge_idle() && lwip_tcp_idle();
      s_lock.unlock();
      if (idle) return;
    }
    usleep(FLUSH_POLL_MS * 1000);
  }
}

void lwip_stack_start(int frames_fd) {
  s_frames_fd = frames_fd;
  s_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  init_once();
  lwip_netif_attach_channel(frames_fd, kick);
  host_start_peripheral_thread(stack_thread);
}

