// The board's serial relay: the host's bytes from the serial endpoint to the
// running firmware's UART socket while the host may send, and the
// firmware's output (also what a firmware wrote just before its reset) to
// the endpoint. The line the bytes cross is board_uart_wire.cpp.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/board/board_supervisor.h"
#include "platform/host/kernel/host_clock.h"

namespace {

constexpr size_t RELAY_BLOCK = 64 * 1024;
// The firmware sets its UART up twice as it starts: the reset settings, then
// those of its stored profile.
constexpr uint32_t UART_SETUPS_AT_START = 2;

}  // namespace

// --uart stdio: the input has ended, the firmware has taken all of it, the
// firmware has been silent for a while since its last output and since it
// took the last input byte (its chance to answer that byte), and everything
// it wrote has reached the output.
bool Board::input_done(uint64_t now) {
  if (options_.uart != UartEndpointKind::STDIO || options_.stay_after_eof || !endpoint_.input_ended()) return false;
  if (!to_firmware_.empty() || to_host_sent_ < to_host_.size() || !output_sources_.empty()) return false;
  if (!note_input_taken(now)) return false;
  return now >= std::max(last_output_ms_, last_input_ms_) + options_.eof_quiet_ms;
}

// Whether the firmware has read every byte handed to its UART socket; the
// first look that finds it so dates the last input it took. A late look
// only lengthens the quiet time.
bool Board::note_input_taken(uint64_t now) {
  if (!input_unread_) return true;
  int unread = 0;
  if (child_fd_ >= 0 && ioctl(child_fd_, SIOCOUTQ, &unread) == 0 && unread > 0) return false;
  input_unread_ = false;
  last_input_ms_ = now;
  return true;
}

bool Board::input_allowed() const {
  // A script cannot wait for the banner before it sends: its bytes wait in
  // the pipe until the running firmware's UART receives.
  if (endpoint_.scripted_input() && !uart_receiving()) return false;
  // Without a firmware the bytes are taken and lost; otherwise a host that
  // honours flow control sends only while RTS is low. Unpaced, the line has
  // no byte time in which a host could look at RTS: the bytes queue in the
  // firmware's socket like a host's transmit queue, and a full ring (RTS
  // high) holds the host back once that queue is full too. Waiting for RTS
  // to fall there would hand the stream over one ring at a time.
  if (child_pid_ <= 0 || options_.ignore_rts || !options_.uart_pace) return true;
  // Published before RTS is read, so a fall between the read and the wait
  // still signals the event (uart_set_rts).
  registers_->rts_fall_wanted.store(true);
  return !registers_->rts_high;
}

// The running firmware has set its UART up with the stored settings, after
// the start-up's flash writes that turn it off, and it is enabled.
bool Board::uart_receiving() const {
  return child_pid_ > 0 && registers_->uart_enabled && registers_->uart_setups >= UART_SETUPS_AT_START;
}

void Board::collect_relay(PollSet& poll_set, uint64_t now) {
  const bool line_full = to_firmware_sent_ < to_firmware_.size();
  if (line_full) {
    poll_set.add(child_fd_, POLLOUT, [this](short) { push_input_to_firmware(); });
  } else if (input_allowed() && !host_running_) {
    poll_set.add(endpoint_.input_fd(now), POLLIN, [this, now](short revents) {
      if ((revents & (POLLIN | POLLERR)) == 0) {
        endpoint_.hangup(now);
      } else if (host_input_paced()) {
        start_host_run();
      } else {
        take_host_input(now);
      }
    });
  }
  // Held back, the host's bytes wait where they are, but a client that
  // leaves now is seen at once: one that had suspended the module's output
  // would otherwise leave the firmware waiting on it for good, RTS high,
  // and the next client would never be served.
  if (line_full || !input_allowed()) {
    poll_set.add(endpoint_.departure_fd(), endpoint_.departure_events(),
                 [this, now](short revents) { endpoint_.departure(revents, now); });
  }
  poll_set.add(endpoint_.accept_fd(), POLLIN, [this](short) { endpoint_.accept_client(); });
  endpoint_.connect_tick(now);
  poll_set.add(endpoint_.connect_fd(), POLLOUT, [this, now](short) { endpoint_.connect_ready(now); });
  // While RTS holds the host back, the firmware's lowering of RTS wakes the
  // board at once: a stream that fills the ring goes on without a pause.
  if (!input_allowed()) {
    poll_set.add(rts_event_fd_, POLLIN, [this](short) {
      uint64_t count = 0;
      ssize_t ignored = read(rts_event_fd_, &count, sizeof count);
      (void)ignored;
    });
  }

  if (to_host_sent_ < to_host_.size() && endpoint_.output_fd() < 0) {
    to_host_.clear();  // the client left: nobody receives these bytes
    to_host_sent_ = 0;
  }
  if (to_host_sent_ < to_host_.size()) {
    if (!endpoint_.output_suspended()) {
      poll_set.add(endpoint_.output_fd(), POLLOUT, [this](short) { send_output_to_host(); });
    }
  } else {
    int source = !output_sources_.empty() ? output_sources_.front() : child_output_ended_ ? -1 : child_fd_;
    poll_set.add(source, POLLIN, [this](short) { take_firmware_output(); });
    if (endpoint_.output_pending()) poll_set.add(endpoint_.output_fd(), POLLOUT, [this](short) { endpoint_.flush(); });
  }
}

void Board::take_host_input(uint64_t now) {
  uint8_t block[RELAY_BLOCK];
  size_t got = endpoint_.read(block, sizeof block, now);
  if (got == 0 || child_fd_ < 0) return;  // no firmware runs: the bytes are lost
  host_bytes_to_module(block, got);
}

void Board::push_input_to_firmware() {
  while (to_firmware_sent_ < to_firmware_.size()) {
    ssize_t sent = send(child_fd_, to_firmware_.data() + to_firmware_sent_,
                        to_firmware_.size() - to_firmware_sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      break;  // the firmware is going away; its reset loses these bytes
    }
    to_firmware_sent_ += static_cast<size_t>(sent);
    input_unread_ = true;
  }
  to_firmware_.clear();
  to_firmware_sent_ = 0;
}

void Board::take_firmware_output() {
  int source = output_sources_.empty() ? child_fd_ : output_sources_.front();
  uint8_t block[RELAY_BLOCK];
  ssize_t got = recv(source, block, sizeof block, MSG_DONTWAIT);
  if (got < 0) return;
  if (got == 0) {
    if (!output_sources_.empty()) {
      close(source);
      output_sources_.pop_front();
    } else {
      // The running firmware closed its UART: it is ending, and its exit
      // moves the socket to output_sources_. Until then nothing comes.
      child_output_ended_ = true;
    }
    return;
  }
  last_output_ms_ = host_monotonic_ms();
  module_bytes_to_host(block, static_cast<size_t>(got));
}

void Board::send_output_to_host() {
  while (to_host_sent_ < to_host_.size()) {
    ssize_t written = endpoint_.write(to_host_.data() + to_host_sent_, to_host_.size() - to_host_sent_);
    if (written < 0) break;  // nobody is connected: the bytes are dropped
    if (written == 0) return;
    to_host_sent_ += static_cast<size_t>(written);
  }
  to_host_.clear();
  to_host_sent_ = 0;
}
