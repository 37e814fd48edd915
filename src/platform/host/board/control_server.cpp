/*
 * Serves the control socket without blocking. collect registers the listening socket and each
 * client with a PollSet; its callbacks accept clients, gather bytes into per-client lines, run
 * each complete line through control_execute, queue the answer and send as much as the socket
 * takes. A closed client keeps its slot with fd -1 until the next collect erases it, so the
 * indices captured during one poll round stay valid. collect is meant to run before each poll.
 */
#include "platform/host/board/control_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/board/unix_listen.h"
#include "platform/host/host_log.h"

namespace {
// A client that never reads its answers is dropped rather than buffered for ever.
constexpr size_t CONTROL_OUTPUT_MAX = 64 * 1024;
}  // namespace

bool ControlServer::open(const std::string& path, std::string& error) {
  // 16 is the listen backlog.
  listen_fd_ = unix_listen(path, 16, "control socket", error);
  if (listen_fd_ < 0) return false;
  path_ = path;
  host_log("control %s", path.c_str());
  return true;
}

// The socket path is unlinked only if a socket was actually opened.
void ControlServer::close() {
  for (Client& client : clients_) close_client(client);
  clients_.clear();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    unlink(path_.c_str());
  }
  listen_fd_ = -1;
}

void ControlServer::collect(PollSet& poll_set, Board& board) {
  std::erase_if(clients_, [](const Client& client) { return client.fd < 0; });
  poll_set.add(listen_fd_, POLLIN, [this](short) { accept_client(); });
  for (size_t i = 0; i < clients_.size(); ++i) {
    // A client with queued answers waits only for POLLOUT, so it is not read again until its
    // answers have drained.
    short events = clients_[i].output.empty() ? POLLIN : POLLOUT;
    // The callback captures an index, not a reference, because accept_client may push_back in the
    // same round and reallocate clients_.
    poll_set.add(clients_[i].fd, events, [this, i, &board](short revents) {
      Client& client = clients_[i];
      if ((revents & POLLOUT) != 0) flush_client(client);
      if (client.fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_client(client, board);
    });
  }
}

void ControlServer::accept_client() {
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) clients_.push_back(Client{fd, {}, {}, false});
}

void ControlServer::read_client(Client& client, Board& board) {
  char block[4096];
  ssize_t got = recv(client.fd, block, sizeof block, 0);
  // EAGAIN or EINTR means there is nothing to read yet; 0 is end of stream, and any other error
  // closes the client.
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    close_client(client);
    return;
  }
  // The loop stops early if handling a line has closed the client.
  for (ssize_t i = 0; i < got && client.fd >= 0; ++i) {
    char byte = block[i];
    if (byte == '\n') {
      if (client.skipping_long_line) {
        client.skipping_long_line = false;
      } else {
        std::string_view line = client.input;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        handle_line(client, board, line);
      }
      client.input.clear();
    } else if (!client.skipping_long_line) {
      client.input.push_back(byte);
      // One byte more than the limit allows for a "\r" before the "\n".
      if (client.input.size() > CONTROL_LINE_MAX + 1) {
        // The rest of the line is dropped up to its newline. That newline only ends the skipping,
        // so one error answer is given per long line.
        client.input.clear();
        client.skipping_long_line = true;
        client.output += "ERROR line too long\n";
      }
    }
  }
  flush_client(client);
}

void ControlServer::handle_line(Client& client, Board& board, std::string_view line) {
  // This catches a line that read_client let through with its allowance for "\r". For example, 256
  // bytes and then "\n", with no "\r", are not over 256 there, but are over 255 here.
  if (line.size() > CONTROL_LINE_MAX) {
    client.output += "ERROR line too long\n";
    return;
  }
  client.output += control_execute(board, line);
  client.output += '\n';
}

void ControlServer::flush_client(Client& client) {
  while (client.fd >= 0 && !client.output.empty()) {
    // MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE in the board.
    ssize_t sent = send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      close_client(client);
      return;
    }
    client.output.erase(0, static_cast<size_t>(sent));
  }
  // Output still above 64 KiB after sending as much as possible closes the client.
  if (client.output.size() > CONTROL_OUTPUT_MAX) close_client(client);
}

void ControlServer::close_client(Client& client) {
  if (client.fd >= 0) ::close(client.fd);
  client.fd = -1;
  client.input.clear();
  client.output.clear();
}
