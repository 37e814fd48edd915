// The board's event loop collects descriptors with a handler each, polls
// them once and runs the handlers of those that are ready.
#pragma once

#include <poll.h>

#include <cstdint>
#include <ctime>

#include <functional>
#include <vector>

#include "platform/host/kernel/host_spin.h"

class PollSet {
 public:
  using Handler = std::function<void(short revents)>;

  void add(int fd, short events, Handler handler) {
    if (fd < 0) return;
    fds_.push_back(pollfd{fd, events, 0});
    handlers_.push_back(std::move(handler));
  }

  // Poll for up to timeout_us and run the handlers of ready descriptors;
  // true when any was ready to read or write (a hang-up alone, such as a PTY
  // that nobody holds, moves no bytes). With spin_first the descriptors are
  // looked at without sleeping for a moment first (see host_spin.h): a loop
  // that has just relayed bytes usually has more to relay at once.
  bool poll_and_dispatch(int64_t timeout_us, bool spin_first = false) {
    int ready = 0;
    if (spin_first) host_spin_until([this, &ready] { return (ready = ::poll(fds_.data(), fds_.size(), 0)) > 0; });
    if (ready <= 0) {
      const timespec limit{static_cast<time_t>(timeout_us / 1000000), static_cast<long>(timeout_us % 1000000) * 1000};
      ready = ::ppoll(fds_.data(), fds_.size(), &limit, nullptr);
    }
    if (ready <= 0) return false;
    bool moving = false;
    for (size_t i = 0; i < fds_.size(); ++i) {
      if (fds_[i].revents == 0) continue;
      moving = moving || (fds_[i].revents & (POLLIN | POLLOUT)) != 0;
      handlers_[i](fds_[i].revents);
    }
    return moving;
  }

 private:
  std::vector<pollfd> fds_;
  std::vector<Handler> handlers_;
};
