// The host side of the module's UART: a pseudo-terminal, a TCP listening
// socket with one client at a time, or this process's terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/host/board_options.h"

class SerialEndpoint {
 public:
  bool open(const BoardOptions& options, std::string& error);
  void close();

  // Descriptor to poll for host input, or -1 while there is nothing to read.
  int input_fd(uint64_t now_ms) const;
  // Descriptor to poll for room to write, or -1.
  int output_fd() const;
  // TCP listening socket to poll while no client is connected, or -1.
  int accept_fd() const;

  // Host bytes into buffer: the count, or 0 when nothing came (the endpoint
  // may have lost its client).
  size_t read(uint8_t* buffer, size_t size, uint64_t now_ms);
  // Writes what the endpoint takes now. Returns -1 when nobody is there to
  // receive the bytes (they are to be dropped).
  ssize_t write(const uint8_t* data, size_t length);
  void accept_client();
  // The poll reported a hang-up on the input descriptor.
  void hangup(uint64_t now_ms);

  // Somebody holds the endpoint: a PTY slave is open or a TCP client is connected.
  bool client_present() const;
  bool quit_requested() const { return quit_requested_; }
  // Standard input that is not a terminal has ended.
  bool input_ended() const { return kind_ == UartEndpointKind::STDIO && !stdin_open_; }
  // When the endpoint wants to be looked at again without any event (0: never).
  uint64_t next_wakeup_ms() const { return pty_idle_until_ms_; }

 private:
  bool open_pty(const BoardOptions& options, std::string& error);
  bool open_tcp(const BoardOptions& options, std::string& error);
  bool open_stdio(std::string& error);
  void drop_client();

  UartEndpointKind kind_ = UartEndpointKind::PTY;
  int pty_master_ = -1;
  std::string pty_link_;
  uint64_t pty_idle_until_ms_ = 0;  // no slave open: look again after this
  uint64_t pty_idle_since_ms_ = 0;  // since when no slave is open (0: one is)
  int listen_fd_ = -1;
  int client_fd_ = -1;
  bool stdin_open_ = true;
  bool terminal_raw_ = false;
  termios saved_terminal_{};
  bool quit_requested_ = false;
};
