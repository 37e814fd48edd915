#include "platform/host/serial/serial_endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/serial/pty_line.h"

namespace {

// While no PTY slave is open the master reports a hang-up continuously; it
// is looked at again after this pause instead of in a busy loop, and after a
// longer one once nobody has held the slave for a while (an idle fleet of
// modules then costs little CPU; a client's first bytes wait in the PTY).
constexpr uint64_t PTY_IDLE_RECHECK_MS = 20;
constexpr uint64_t PTY_LONG_IDLE_AFTER_MS = 1000;
constexpr uint64_t PTY_LONG_IDLE_RECHECK_MS = 200;
constexpr uint8_t STDIO_QUIT_KEY = 0x1D;  // Ctrl-]
constexpr uint32_t PTY_INITIAL_BAUD = 115200;  // the module's factory rate
// Most serial bytes escaped for a telnet peer at once.
constexpr size_t TELNET_BLOCK = 16 * 1024;
// An RFC 2217 client that purges nothing has set its port up once it has
// been quiet this long.
constexpr uint64_t TELNET_SETUP_QUIET_MS = 1000;

bool set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + strerror(errno); }

}  // namespace

bool SerialEndpoint::open(const BoardOptions& options, std::string& error) {
  kind_ = options.uart;
  telnet_option_ = options.uart_telnet;
  switch (kind_) {
    case UartEndpointKind::PTY:
      return open_pty(options, error);
    case UartEndpointKind::TCP:
    case UartEndpointKind::RFC2217:
      return open_tcp(options, error);
    case UartEndpointKind::CONNECT:
      return open_connect(options, error);
    case UartEndpointKind::STDIO:
      return open_stdio(error);
  }
  return false;
}

bool SerialEndpoint::open_pty(const BoardOptions& options, std::string& error) {
  pty_master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty_master_ < 0 || grantpt(pty_master_) != 0 || unlockpt(pty_master_) != 0) {
    error = errno_text("cannot create a pseudo-terminal");
    return false;
  }
  char slave[PATH_MAX];
  if (ptsname_r(pty_master_, slave, sizeof slave) != 0) {
    error = errno_text("cannot name the pseudo-terminal");
    return false;
  }
  // Raw bytes both ways: no echo, no line editing, no CR/LF translation.
  termios mode{};
  tcgetattr(pty_master_, &mode);
  cfmakeraw(&mode);
  tcsetattr(pty_master_, TCSANOW, &mode);
  set_nonblocking(pty_master_);
  pty_set_initial_rate(pty_master_, PTY_INITIAL_BAUD);
  // Until a slave has been opened once, the master does not report a hang-up;
  // opening and closing it here makes "no client" visible from the start.
  int probe = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (probe >= 0) ::close(probe);
  if (!options.uart_link.empty()) {
    unlink(options.uart_link.c_str());
    if (symlink(slave, options.uart_link.c_str()) != 0) {
      error = errno_text(("cannot create the link " + options.uart_link).c_str());
      return false;
    }
    pty_link_ = options.uart_link;
  }
  host_log("uart %s", slave);
  return true;
}

bool SerialEndpoint::open_tcp(const BoardOptions& options, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string port = std::to_string(options.tcp_port);
  const char* host = options.tcp_host.empty() ? nullptr : options.tcp_host.c_str();
  int status = getaddrinfo(host, port.c_str(), &hints, &found);
  if (status != 0) {
    error = "cannot resolve " + options.tcp_host + ": " + gai_strerror(status);
    return false;
  }
  for (addrinfo* address = found; address != nullptr && listen_fd_ < 0; address = address->ai_next) {
    int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, address->ai_addr, address->ai_addrlen) == 0 && listen(fd, 4) == 0) {
      listen_fd_ = fd;
    } else {
      error = errno_text(("cannot listen on tcp:" + options.tcp_host + ":" + port).c_str());
      ::close(fd);
    }
  }
  freeaddrinfo(found);
  if (listen_fd_ < 0) return false;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  char bound_port[16] = "?";
  getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, nullptr, 0, bound_port, sizeof bound_port,
              NI_NUMERICSERV);
  host_log("uart %s:%s:%s%s", kind_ == UartEndpointKind::RFC2217 ? "rfc2217" : "tcp", options.tcp_host.c_str(),
           bound_port, telnet_option_ ? ",telnet" : "");
  return true;
}

bool SerialEndpoint::open_stdio(std::string& /*error*/) {
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_terminal_) == 0) {
    termios mode = saved_terminal_;
    cfmakeraw(&mode);
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    terminal_raw_ = true;
    host_log_set_raw_terminal(isatty(STDERR_FILENO));
  }
  host_log("uart stdio (Ctrl-] quits)");
  return true;
}

void SerialEndpoint::close() {
  if (terminal_raw_) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal_);
    terminal_raw_ = false;
    host_log_set_raw_terminal(false);
  }
  if (!pty_link_.empty()) {
    unlink(pty_link_.c_str());
    pty_link_.clear();
  }
  drop_client();
  for (int* fd : {&pty_master_, &listen_fd_, &connecting_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

int SerialEndpoint::input_fd(uint64_t now_ms) const {
  switch (kind_) {
    case UartEndpointKind::PTY:
      return now_ms >= pty_idle_until_ms_ ? pty_master_ : -1;
    case UartEndpointKind::TCP:
    case UartEndpointKind::RFC2217:
    case UartEndpointKind::CONNECT:
      return client_fd_;
    case UartEndpointKind::STDIO:
      return stdin_open_ && !quit_requested_ ? STDIN_FILENO : -1;
  }
  return -1;
}

int SerialEndpoint::output_fd() const {
  switch (kind_) {
    case UartEndpointKind::PTY:
      return pty_master_;
    case UartEndpointKind::TCP:
    case UartEndpointKind::RFC2217:
    case UartEndpointKind::CONNECT:
      return client_fd_;
    case UartEndpointKind::STDIO:
      return STDOUT_FILENO;
  }
  return -1;
}

int SerialEndpoint::accept_fd() const {
  return is_tcp() && client_fd_ < 0 ? listen_fd_ : -1;
}

void SerialEndpoint::accept_client() {
  if (listen_fd_ < 0 || client_fd_ >= 0) return;
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  client_connected(fd);
}

void SerialEndpoint::client_connected(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_fd_ = fd;
  client_heard_ms_ = host_monotonic_ms();
  if (!speaks_telnet()) return;
  const TelnetRole role = kind_ == UartEndpointKind::RFC2217   ? TelnetRole::COM_PORT
                          : kind_ == UartEndpointKind::CONNECT ? TelnetRole::CLIENT
                                                               : TelnetRole::SERVER;
  telnet_ = ComPortServer(role);
  telnet_.start(telnet_out_);
  flush();
}

void SerialEndpoint::drop_client() {
  if (client_fd_ >= 0) ::close(client_fd_);
  client_fd_ = -1;
  client_finished_ = false;
  telnet_out_.clear();
}

// Its bytes still held back are taken as the module takes them; what goes
// out to it now (the output its suspension held, or a Telnet NOP) makes a
// closed connection answer with a reset, which the poll reports next.
void SerialEndpoint::departure(short revents, uint64_t now_ms) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    hangup(now_ms);
    return;
  }
  client_finished_ = true;
  if (!speaks_telnet()) return;
  ComPortServer::no_operation(telnet_out_);
  flush();
}

void SerialEndpoint::hangup(uint64_t now_ms) {
  switch (kind_) {
    case UartEndpointKind::PTY:
      // Nobody holds the slave: forget what waits in the terminal's buffers,
      // so the next client starts clean.
      tcflush(pty_master_, TCIOFLUSH);
      if (pty_idle_since_ms_ == 0) pty_idle_since_ms_ = now_ms;
      pty_idle_until_ms_ = now_ms + (now_ms - pty_idle_since_ms_ < PTY_LONG_IDLE_AFTER_MS ? PTY_IDLE_RECHECK_MS
                                                                                          : PTY_LONG_IDLE_RECHECK_MS);
      break;
    case UartEndpointKind::TCP:
    case UartEndpointKind::RFC2217:
    case UartEndpointKind::CONNECT:
      client_lost();
      break;
    case UartEndpointKind::STDIO:
      stdin_open_ = false;
      break;
  }
}

size_t SerialEndpoint::read(uint8_t* buffer, size_t size, uint64_t now_ms) {
  int fd = input_fd(now_ms);
  if (fd < 0) return 0;
  ssize_t got = ::read(fd, buffer, size);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (got <= 0) {
    hangup(now_ms);  // EOF, a closed PTY slave (EIO) or a reset connection
    return 0;
  }
  pty_idle_since_ms_ = 0;
  client_heard_ms_ = now_ms;
  if (speaks_telnet()) {
    std::vector<uint8_t> data;
    telnet_.receive(buffer, static_cast<size_t>(got), data, telnet_out_);
    std::copy(data.begin(), data.end(), buffer);  // never longer than what came
    flush();
    return data.size();
  }
  if (kind_ == UartEndpointKind::STDIO) {
    auto* quit = static_cast<uint8_t*>(memchr(buffer, STDIO_QUIT_KEY, static_cast<size_t>(got)));
    if (quit != nullptr) {
      quit_requested_ = true;
      return static_cast<size_t>(quit - buffer);
    }
  }
  return static_cast<size_t>(got);
}

bool SerialEndpoint::host_frame(const UartFrame& assumed, UartFrame& host) const {
  if (kind_ == UartEndpointKind::RFC2217) return client_fd_ >= 0 && telnet_.host_frame(host);
  return kind_ == UartEndpointKind::PTY && pty_host_frame(pty_master_, assumed, host);
}

void SerialEndpoint::module_rts(bool high) {
  if (!carries_modem_lines()) return;
  const size_t before = telnet_out_.size();
  telnet_.modem_lines(high, telnet_out_);
  if (telnet_out_.size() != before) flush();
}

bool SerialEndpoint::take_host_rts(bool& asserted) {
  return carries_modem_lines() && telnet_.take_rts_change(asserted);
}

void SerialEndpoint::line_errors(uint8_t state) {
  if (!carries_modem_lines()) return;
  telnet_.line_state(state, telnet_out_);
  flush();
}

uint8_t SerialEndpoint::take_purge() { return carries_modem_lines() ? telnet_.take_purge() : 0; }

void SerialEndpoint::flush() {
  while (!telnet_out_.empty() && client_fd_ >= 0) {
    ssize_t sent = send(client_fd_, telnet_out_.data(), telnet_out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) client_lost();
      return;
    }
    telnet_out_.erase(0, static_cast<size_t>(sent));
  }
}

bool SerialEndpoint::client_present() const {
  switch (kind_) {
    case UartEndpointKind::PTY: {
      // Only a hang-up means nobody holds the slave open; a full output
      // queue (no event at all) still has a client that reads later.
      pollfd probe{pty_master_, POLLOUT, 0};
      if (poll(&probe, 1, 0) < 0) return false;
      return (probe.revents & POLLHUP) == 0;
    }
    case UartEndpointKind::TCP:
    case UartEndpointKind::RFC2217:
    case UartEndpointKind::CONNECT:
      return client_fd_ >= 0;
    case UartEndpointKind::STDIO:
      return true;
  }
  return false;
}

bool SerialEndpoint::host_ready(uint64_t now_ms) const {
  if (!client_present()) return false;
  if (kind_ != UartEndpointKind::RFC2217) return true;
  return telnet_.opened() || now_ms >= client_heard_ms_ + TELNET_SETUP_QUIET_MS;
}

ssize_t SerialEndpoint::write(const uint8_t* data, size_t length) {
  int fd = output_fd();
  if (fd < 0) return -1;
  if (kind_ == UartEndpointKind::PTY && !client_present()) return -1;
  if (speaks_telnet()) {
    // Escaped bytes are taken whole once the earlier ones have gone, so a
    // doubled 0xFF is never split from its twin.
    flush();
    if (client_fd_ < 0) return -1;
    if (!telnet_out_.empty() || output_suspended()) return 0;
    const size_t taken = std::min(length, TELNET_BLOCK);
    ComPortServer::escape(data, taken, telnet_out_);
    flush();
    return client_fd_ >= 0 ? static_cast<ssize_t>(taken) : -1;
  }
  ssize_t done = is_tcp() ? send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, data, length);
  if (done >= 0) return done;
  if (errno == EAGAIN || errno == EINTR) return 0;
  if (is_tcp()) client_lost();
  return -1;
}
