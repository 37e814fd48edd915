/*
 * Relays an SPI master's bytes from a Unix socket client to the firmware process, and the
 * firmware's two-byte messages back to the client. collect adds the listening socket, the client
 * and the firmware socket to the poll set. read_client hands the master's bytes on and counts them
 * in outstanding_. take_messages pairs each answer with one of those bytes, and answer_lost
 * answers for bytes no firmware will answer. discard_ swallows answers owed to a client that has
 * left, so the next client never receives them.
 */
#include "platform/host/serial/spi_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/board/unix_listen.h"
#include "platform/host/host_log.h"
#include "platform/host/serial/spi_wire.h"

namespace {

constexpr size_t RELAY_BLOCK = 4096;
// Back-pressure: the master's bytes are taken only while fewer answers than
// this wait for it.
constexpr size_t CLIENT_BACKLOG_MAX = 64 * 1024;

uint8_t line_bits(const BoardRegisters& registers) {
  uint8_t bits = 0;
  if (gpio_read_level(registers, BOARD_GPIO_SPI_READY)) bits |= SPI_WIRE_READY;
  if (gpio_read_level(registers, BOARD_GPIO_SPI_DROP)) bits |= SPI_WIRE_DROP;
  return bits;
}

}  // namespace

// The path is kept so that close can unlink the socket file.
bool SpiLink::open(const std::string& path, std::string& error) {
  listen_fd_ = unix_listen(path, 4, "SPI socket", error);
  if (listen_fd_ < 0) return false;
  path_ = path;
  host_log("spi %s", path.c_str());
  return true;
}

void SpiLink::close() {
  drop_client();
  if (firmware_fd_ >= 0) ::close(firmware_fd_);
  firmware_fd_ = -1;
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Removing the socket file lets a later open bind the same path again.
    unlink(path_.c_str());
  }
  listen_fd_ = -1;
}

// A half message left from an earlier process would pair with the new process's first byte, so
// partial_ starts empty.
void SpiLink::firmware_started(int fd) {
  if (firmware_fd_ >= 0) ::close(firmware_fd_);
  firmware_fd_ = fd;
  partial_.clear();
}

// Order matters: reading first lets the process's last answers lower outstanding_, and only the
// rest are answered as lost. Example: 10 bytes given, 7 answered in the socket: outstanding_ falls
// to 3, and answer_lost(3) sends three lost answers before the line report.
void SpiLink::firmware_ended() {
  if (firmware_fd_ < 0) return;
  // The process is gone: its socket holds all it ever answered.
  read_firmware();
  answer_lost(outstanding_);
  outstanding_ = 0;
  to_firmware_.clear();
  partial_.clear();
  ::close(firmware_fd_);
  firmware_fd_ = -1;
  report(SPI_WIRE_NO_MODULE);
}

void SpiLink::collect(PollSet& poll_set, const BoardRegisters& registers) {
  if (listen_fd_ < 0) return;
  if (client_fd_ < 0) {
    poll_set.add(listen_fd_, POLLIN, [this, &registers](short) { accept_client(registers); });
  } else {
    short events = 0;
    // read_client overwrites to_firmware_, so the client is read only once the previous block has
    // been fully sent; a large backlog of answers also stops reading, which holds the master back.
    if (to_firmware_.empty() && to_client_.size() < CLIENT_BACKLOG_MAX) events |= POLLIN;
    if (!to_client_.empty()) events |= POLLOUT;
    poll_set.add(client_fd_, events, [this](short revents) {
      if ((revents & POLLOUT) != 0) flush_client();
      // flush_client may have dropped the client, so it is checked again before reading.
      if (client_fd_ >= 0 && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_client();
    });
  }
  if (firmware_fd_ < 0) return;
  short events = 0;
  // Past the backlog the firmware's output is left in its socket, which in turn holds the firmware
  // back.
  if (to_client_.size() < CLIENT_BACKLOG_MAX) events |= POLLIN;
  if (!to_firmware_.empty()) events |= POLLOUT;
  poll_set.add(firmware_fd_, events, [this](short revents) {
    if ((revents & POLLOUT) != 0) push_to_firmware();
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_firmware();
  });
}

void SpiLink::accept_client(const BoardRegisters& registers) {
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  client_fd_ = fd;
  to_client_.clear();
  // The first message a new client gets is a line report, with NO_MODULE set when no firmware
  // runs.
  report(static_cast<uint8_t>(line_bits(registers) | (firmware_fd_ < 0 ? SPI_WIRE_NO_MODULE : 0)));
}

void SpiLink::drop_client() {
  if (client_fd_ < 0) return;
  ::close(client_fd_);
  client_fd_ = -1;
  to_client_.clear();
  // Answers still to come belong to the client that left.
  discard_ = outstanding_;
}

void SpiLink::read_client() {
  char block[RELAY_BLOCK];
  ssize_t got = recv(client_fd_, block, sizeof block, MSG_DONTWAIT);
  // End of stream or a hard error drops the client; EAGAIN and EINTR only end this read.
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    drop_client();
    return;
  }
  if (got < 0) return;
  if (log_ != nullptr) log_->bytes("spi>m", reinterpret_cast<const uint8_t*>(block), static_cast<size_t>(got));
  // Every master byte counts as an exchange, even one answered as lost.
  exchanges_ += static_cast<uint64_t>(got);
  if (firmware_fd_ < 0) {
    answer_lost(static_cast<uint64_t>(got));
    return;
  }
  to_firmware_.assign(block, static_cast<size_t>(got));
  outstanding_ += static_cast<uint64_t>(got);
  push_to_firmware();
}

void SpiLink::push_to_firmware() {
  while (!to_firmware_.empty()) {
    ssize_t sent = send(firmware_fd_, to_firmware_.data(), to_firmware_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      return;  // the firmware is ending; firmware_ended answers these bytes
    }
    to_firmware_.erase(0, static_cast<size_t>(sent));
  }
}

void SpiLink::read_firmware() {
  char block[RELAY_BLOCK];
  for (;;) {
    ssize_t got = recv(firmware_fd_, block, sizeof block, MSG_DONTWAIT);
    if (got <= 0) return;
    take_messages(block, static_cast<size_t>(got));
  }
}

// The firmware's stream may split a message, so one leftover byte is carried over. Example: a
// leftover byte plus 4 new bytes gives 5: messages are taken from the first 4, and the fifth byte
// waits in partial_. Line reports reach a connected client unconditionally; answers first settle
// outstanding_ and discard_.
void SpiLink::take_messages(const char* data, size_t length) {
  std::string bytes = partial_ + std::string(data, length);
  size_t whole = bytes.size() - bytes.size() % SPI_WIRE_MESSAGE;
  partial_ = bytes.substr(whole);
  std::string answers;  // the bytes the module shifted out, for the log
  for (size_t i = 0; i < whole; i += SPI_WIRE_MESSAGE) {
    const bool answer = (static_cast<uint8_t>(bytes[i]) & SPI_WIRE_ANSWER) != 0;
    if (answer) answers += bytes[i + 1];
    if (answer && outstanding_ > 0) --outstanding_;
    if (answer && discard_ > 0) {
      --discard_;
      continue;
    }
    if (client_fd_ >= 0) to_client_.append(bytes, i, SPI_WIRE_MESSAGE);
  }
  if (log_ != nullptr && !answers.empty()) {
    log_->bytes("m>spi", reinterpret_cast<const uint8_t*>(answers.data()), answers.size());
  }
  flush_client();
}

// Each lost exchange still gets its own answer, in order, with NO_MODULE set and the floating data
// byte, unless it is owed to a departed client.
void SpiLink::answer_lost(uint64_t count) {
  for (; count > 0; --count) {
    if (discard_ > 0) {
      --discard_;
      continue;
    }
    if (client_fd_ < 0) continue;
    to_client_ += static_cast<char>(SPI_WIRE_ANSWER | SPI_WIRE_NO_MODULE);
    to_client_ += static_cast<char>(SPI_WIRE_FLOATING);
  }
  flush_client();
}

void SpiLink::report(uint8_t status) {
  if (client_fd_ < 0) return;
  to_client_ += static_cast<char>(status);
  to_client_ += '\0';
  flush_client();
}

// Sends what the socket takes now and keeps the rest for the next POLLOUT; a hard error drops the
// client.
void SpiLink::flush_client() {
  while (client_fd_ >= 0 && !to_client_.empty()) {
    ssize_t sent = send(client_fd_, to_client_.data(), to_client_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      drop_client();
      return;
    }
    to_client_.erase(0, static_cast<size_t>(sent));
  }
}
