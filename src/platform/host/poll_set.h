// The board's event loop collects descriptors with a handler each, polls
// them once and runs the handlers of those that are ready.
#pragma once

#include <poll.h>

#include <functional>
#include <vector>

class PollSet {
 public:
  using Handler = std::function<void(short revents)>;

  void add(int fd, short events, Handler handler) {
    if (fd < 0) return;
    fds_.push_back(pollfd{fd, events, 0});
    handlers_.push_back(std::move(handler));
  }

  // Poll for up to timeout_ms and run the handlers of ready descriptors.
  void poll_and_dispatch(int timeout_ms) {
    if (::poll(fds_.data(), fds_.size(), timeout_ms) <= 0) return;
    for (size_t i = 0; i < fds_.size(); ++i) {
      if (fds_[i].revents != 0) handlers_[i](fds_[i].revents);
    }
  }

 private:
  std::vector<pollfd> fds_;
  std::vector<Handler> handlers_;
};
