// The host side of the module's UART: a pseudo-terminal, a TCP listening
// socket with one client at a time (raw, plain telnet, or speaking the
// Telnet COM port option), a TCP connection the board makes to a listening
// emulator (raw or plain telnet), or this process's terminal.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/board/board_options.h"
#include "platform/host/serial/rfc2217.h"
#include "platform/host/serial/uart_line.h"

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
  // While the host's bytes are held back (RTS high, a full line): the TCP
  // client to poll for its leaving, or -1, and the events to poll for.
  int departure_fd() const { return is_tcp() ? client_fd_ : -1; }
  short departure_events() const { return client_finished_ ? 0 : POLLRDHUP; }
  // The poll saw the client finish sending (POLLRDHUP), or go.
  void departure(short revents, uint64_t now_ms);

  // Host bytes into buffer: the count, or 0 when nothing came (the endpoint
  // may have lost its client).
  size_t read(uint8_t* buffer, size_t size, uint64_t now_ms);
  // Writes what the endpoint takes now. Returns -1 when nobody is there to
  // receive the bytes (they are to be dropped).
  ssize_t write(const uint8_t* data, size_t length);
  void accept_client();
  // connect: starts the next attempt when one is due, and the descriptor
  // to poll for its completion (POLLOUT), or -1.
  void connect_tick(uint64_t now_ms);
  int connect_fd() const { return connecting_fd_; }
  void connect_ready(uint64_t now_ms);
  // The poll reported a hang-up on the input descriptor.
  void hangup(uint64_t now_ms);

  // The host's line settings where the endpoint shows them (a PTY), with
  // what it cannot show taken from assumed; false where they are unknown.
  bool host_frame(const UartFrame& assumed, UartFrame& host) const;

  // Modem lines, where the endpoint carries them (RFC 2217): the module's
  // RTS towards the host; the host's RTS (true: asserted) when it changed.
  bool carries_modem_lines() const { return kind_ == UartEndpointKind::RFC2217 && client_fd_ >= 0; }
  void module_rts(bool high);
  bool take_host_rts(bool& asserted);
  // Line errors to report to the host (RFC 2217 LINESTATE bits).
  void line_errors(uint8_t state);
  // PURGE-DATA requests: bit 0 module-to-host bytes, bit 1 host-to-module bytes.
  uint8_t take_purge();
  // Protocol bytes wait to be sent; flush sends what the socket takes.
  bool output_pending() const { return !telnet_out_.empty(); }
  // The host asked for no serial data for now (RFC 2217 FLOWCONTROL-SUSPEND).
  // A client that has finished sending has closed, or reads no more
  // either: its suspension ends with it.
  bool output_suspended() const { return carries_modem_lines() && telnet_.suspended() && !client_finished_; }
  void flush();

  // Somebody holds the endpoint: a PTY slave is open or a TCP client is connected.
  bool client_present() const;
  // Somebody holds the endpoint and is ready for the module's first bytes:
  // an RFC 2217 client once it has opened its port (its purge, or a second
  // without a byte for clients that purge nothing), others at once.
  bool host_ready(uint64_t now_ms) const;
  bool quit_requested() const { return quit_requested_; }
  // Standard input that is not a terminal has ended.
  bool input_ended() const { return kind_ == UartEndpointKind::STDIO && !stdin_open_; }
  // Standard input that is not a terminal: a script's pipe or a file.
  bool scripted_input() const { return kind_ == UartEndpointKind::STDIO && !terminal_raw_; }
  // When the endpoint wants to be looked at again without any event (0: never).
  uint64_t next_wakeup_ms() const;

 private:
  bool open_pty(const BoardOptions& options, std::string& error);
  bool open_tcp(const BoardOptions& options, std::string& error);
  bool open_connect(const BoardOptions& options, std::string& error);
  bool is_tcp() const {
    return kind_ == UartEndpointKind::TCP || kind_ == UartEndpointKind::RFC2217 ||
           kind_ == UartEndpointKind::CONNECT;
  }
  // Data framed as telnet: RFC 2217, or a TCP endpoint with ",telnet".
  bool speaks_telnet() const { return kind_ == UartEndpointKind::RFC2217 || telnet_option_; }
  bool open_stdio(std::string& error);
  void client_connected(int fd);
  void drop_client();
  // The connection went away (far side closed, reset): connect: tries again.
  void client_lost();
  void connect_failed(int fd, int error, uint64_t now_ms);
  void report_connection(bool up, const char* reason);

  UartEndpointKind kind_ = UartEndpointKind::PTY;
  int pty_master_ = -1;
  std::string pty_link_;
  uint64_t pty_idle_until_ms_ = 0;  // no slave open: look again after this
  uint64_t pty_idle_since_ms_ = 0;  // since when no slave is open (0: one is)
  int listen_fd_ = -1;
  int client_fd_ = -1;
  bool client_finished_ = false;  // the client's end of the stream came
  uint64_t client_heard_ms_ = 0;  // its connection or its last bytes
  bool stdin_open_ = true;
  bool terminal_raw_ = false;
  termios saved_terminal_{};
  bool quit_requested_ = false;
  bool telnet_option_ = false;
  ComPortServer telnet_;
  // connect: the far side's addresses (tried in turn), the attempt under
  // way, when the next one is due and the back-off after a failure.
  std::vector<sockaddr_storage> connect_addresses_;
  std::vector<socklen_t> connect_lengths_;
  size_t connect_next_ = 0;
  std::string connect_name_;
  int connecting_fd_ = -1;
  uint64_t connect_at_ms_ = 0;
  uint64_t connect_backoff_ms_ = 0;
  int connect_reported_ = -1;  // the state last reported: 1 up, 0 down, -1 none yet
  std::string telnet_out_;  // escaped data and protocol bytes not yet sent
};
