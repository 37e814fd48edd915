/*
 * Runs the board process. It claims the flash, control, SPI and PTY paths, starts the packet
 * capture, and creates the shared registers and the signal and RTS descriptors. It then polls in a
 * loop until a signal, a quit request or the end of input stops it. Each firmware start resets the
 * firmware-driven registers and forks a child that re-executes this binary with the UART,
 * register, SPI, RTS and optional frame descriptors at fixed numbers. SIGCHLD arrives through a
 * signalfd, and the child's exit status picks the next reset cause, a delayed restart or update
 * mode. Timers handle restarts, thawing and the watchdog.
 */
#include "platform/host/board/board_supervisor.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host/board/capture_board.h"
#include "platform/host/board/firmware_host.h"
#include "platform/host/board/link_board.h"
#include "platform/host/board/medium_board.h"
#include "platform/host/board/world_board.h"
#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/port/wifi_start.h"

namespace {

// Idle tick of the event loop; the watchdog is checked at least this often.
// Everything else wakes the loop itself, so an idle board costs little CPU.
constexpr int TICK_MS = 250;
// While RTS holds the host back, RTS is looked at again this often.
constexpr int RTS_RECHECK_MS = 2;
constexpr int UART_QUEUE_BYTES = 64 * 1024;
// While the endpoint carries modem lines, RTS is reported within this time.
constexpr int MODEM_LINES_RECHECK_MS = 5;
// The module's frames reach the board when its network stack runs on them
// (the lwIP build); the host-socket build's firmware needs no channel.
#ifdef TARKO_NET_STACK_LWIP
constexpr bool FRAMES_CHANNEL = true;
#else
// Without the lwIP stack no frame socketpair is made: frames_pair stays {-1, -1}, and
// exec_firmware then leaves FIRMWARE_FRAMES_FD unset.
constexpr bool FRAMES_CHANNEL = false;
#endif
// A crashed firmware is restarted after this pause, so a crash loop does not spin.
constexpr uint64_t CRASH_RESTART_DELAY_MS = 200;

// Gives the bit that prepare_registers ORs into reset_flags. A boot loader start is recorded as a
// software reset, and a value outside the switch gives 0, which leaves the flags as they were.
uint32_t reset_flag(ResetCause cause) {
  switch (cause) {
    case ResetCause::POWER_ON:
      return RESET_FLAG_POWER_ON;
    case ResetCause::SOFTWARE:
      return RESET_FLAG_SOFTWARE;
    case ResetCause::WATCHDOG:
      return RESET_FLAG_WATCHDOG;
    case ResetCause::PIN:
      return RESET_FLAG_PIN;
    case ResetCause::CRASH:
      return RESET_FLAG_CRASH;
    case ResetCause::BOOT_LOADER:
      return RESET_FLAG_SOFTWARE;
  }
  return 0;
}

// Examples: "a/b/f" gives "a/b", "/f" gives "/", and "f" gives ".".
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Only the directory goes through realpath, so the file itself need not exist yet. If realpath
// fails, the path comes back unchanged. Example: in /w, "./x.bin" gives "/w/x.bin".
std::string absolute_path(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string directory = directory_of(path);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(directory.c_str(), resolved) == nullptr) return path;
  std::string result = resolved;
  if (result.back() != '/') result += '/';
  return result + name;
}

// A locally administered unicast MAC that stays the same for one flash file.
void mac_from_path(const std::string& path, uint8_t mac[6]) {
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // The first byte 0x02 sets the locally administered bit and clears the multicast bit. Bytes 1 to
  // 5 take the hash's lowest five bytes, lowest first. Callers pass the absolute path, so the same
  // file gives the same MAC from any working directory.
  mac[0] = 0x02;
  for (int i = 1; i < 6; ++i) mac[i] = static_cast<uint8_t>(hash >> (8 * (i - 1)));
}

// The chip's own MAC: --mac, or one derived from the flash file's path.
void chip_mac(const BoardOptions& options, uint8_t mac[6]) {
  if (options.mac_given) {
    memcpy(mac, options.mac, 6);
  } else {
    mac_from_path(absolute_path(options.flash), mac);
  }
}

// The MAC the next firmware will use: a valid one stored in the flash file,
// else the chip's.
void module_mac(const std::string& flash, const uint8_t chip[6], uint8_t mac[6]) {
  // Both conditions must hold; a stored but invalid MAC falls back to the chip's.
  if (dct_host_stored_mac(flash.c_str(), mac) && wifi_port_mac_is_valid(mac)) return;
  memcpy(mac, chip, 6);
}

// The firmware replaces the flash file by writing a new one beside it and
// renaming it: the directory must take new files, and an existing file must
// be a readable regular file.
bool check_flash_file(const std::string& path, std::string& error) {
  std::string directory = directory_of(path);
  // Creating the replacement file and renaming it over the old one needs write and search
  // permission on the directory.
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    error = "cannot use flash file " + path + ": directory " + directory + ": " + strerror(errno);
    return false;
  }
  struct stat existing {};
  if (stat(path.c_str(), &existing) != 0) {
    if (errno == ENOENT) return true;  // created on the first write
    error = "cannot use flash file " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(existing.st_mode)) {
    error = "cannot use flash file " + path + ": not a regular file";
    return false;
  }
  // The open only proves that read-write access works. Nothing is read, and the descriptor is
  // closed at once.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot use flash file " + path + ": " + strerror(errno);
    return false;
  }
  close(fd);
  return true;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// In the forked child: become the firmware process.
[[noreturn]] void exec_firmware(int uart_fd, int registers_fd, int spi_fd, int rts_fd, int frames_fd) {
  sigset_t none;
  sigemptyset(&none);
  // The fork inherits set_up's blocked SIGCHLD, SIGINT, SIGTERM and SIGHUP, and a signal mask
  // survives exec. It is cleared here so the firmware receives those signals normally.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Its own process group: a Ctrl-C on the terminal ends the board, which
  // then ends the firmware, instead of looking like a firmware crash.
  setpgid(0, 0);
  // Each source is copied to a number of 10 or more first, so a dup2 to a fixed number cannot
  // overwrite a source that another dup2 still needs. The copies keep close-on-exec while dup2
  // clears it, so only the fixed numbers survive the exec.
  int uart = fcntl(uart_fd, F_DUPFD_CLOEXEC, 10);
  int registers = fcntl(registers_fd, F_DUPFD_CLOEXEC, 10);
  int spi = fcntl(spi_fd, F_DUPFD_CLOEXEC, 10);
  int rts = fcntl(rts_fd, F_DUPFD_CLOEXEC, 10);
  int frames = frames_fd >= 0 ? fcntl(frames_fd, F_DUPFD_CLOEXEC, 10) : -1;
  if (uart < 0 || registers < 0 || spi < 0 || rts < 0 || dup2(uart, FIRMWARE_UART_FD) < 0 ||
      dup2(registers, FIRMWARE_REGISTERS_FD) < 0 || dup2(spi, FIRMWARE_SPI_FD) < 0 ||
      dup2(rts, FIRMWARE_RTS_FD) < 0 || (frames_fd >= 0 && (frames < 0 || dup2(frames, FIRMWARE_FRAMES_FD) < 0))) {
    _exit(127);
  }
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Only stdin is replaced: the firmware reads nothing from the terminal, but its stdout and
  // stderr stay shared with the board.
  if (null >= 0) dup2(null, STDIN_FILENO);
  // Re-executes the running binary itself; --firmware-child makes it run as the firmware.
  execl("/proc/self/exe", "tarko310-sim", "--firmware-child", static_cast<char*>(nullptr));
  _exit(127);
}

}  // namespace

const char* reset_cause_name(ResetCause cause) {
  switch (cause) {
    case ResetCause::POWER_ON:
      return "power-on";
    case ResetCause::SOFTWARE:
      return "software";
    case ResetCause::WATCHDOG:
      return "watchdog";
    case ResetCause::PIN:
      return "pin";
    case ResetCause::CRASH:
      return "crash";
    case ResetCause::BOOT_LOADER:
      return "boot-loader";
  }
  return "?";
}

// Exit codes: 2 if a path or the capture cannot be claimed, 1 if set-up or a firmware start fails,
// 0 otherwise. Each pass runs power-on, timers, link checks and host pacing, then one poll, so the
// timers see the time from before the poll.
int Board::run(const BoardOptions& options) {
  std::string error;
  if (!claim_paths(options, error)) {
    host_log("%s", error.c_str());
    return 2;
  }
  if (!start_capture(options, error)) {
    host_log("%s", error.c_str());
    tear_down();
    return 2;
  }
  if (!set_up(options, error)) {
    host_log("%s", error.c_str());
    tear_down();
    return 1;
  }
  power_on_pending_ = true;
  bool relaying = false;
  while (!quitting_) {
    uint64_t now = host_monotonic_ms();
    // With wait_host, the first power-on waits until the endpoint reports a ready host.
    if (power_on_pending_ && (!options_.wait_host || endpoint_.host_ready(now))) {
      power_on_pending_ = false;
      start_firmware(ResetCause::POWER_ON);
    }
    check_timers(now);
    watch_link();
    pace_host_input(now);
    PollSet poll_set;
    collect(poll_set, now);
    relaying = poll_set.poll_and_dispatch(poll_timeout_us(now), relaying);
    frames_.after_poll();
    // The time is read again because the poll may have blocked for the whole timeout.
    if (endpoint_.quit_requested() || input_done(host_monotonic_ms())) quitting_ = true;
  }
  tear_down();
  return start_failed_ ? 1 : 0;
}

bool Board::claim_paths(const BoardOptions& options, std::string& error) {
  std::string flash = absolute_path(options.flash);
  // The flash lock is taken on the absolute path, so relative and absolute spellings of one file
  // collide. The other paths are locked as given.
  if (!path_locks_[0].take(flash, "flash file", error) || !check_flash_file(flash, error)) return false;
  if (!options.control.empty() && !path_locks_[1].take(options.control, "control socket", error)) return false;
  if (!options.spi.empty() && !path_locks_[2].take(options.spi, "SPI socket", error)) return false;
  return options.uart_link.empty() || path_locks_[3].take(options.uart_link, "PTY link", error);
}

// Before anything opens: an unwritable capture path stops the start, as a
// flash path does. A write error later stops only the capture.
bool Board::start_capture(const BoardOptions& options, std::string& error) {
  signal(SIGXFSZ, SIG_IGN);  // a file past its size limit fails its write instead
  uint8_t chip[6];
  uint8_t mac[6];
  chip_mac(options, chip);
  // The capture is tagged with the MAC the next firmware will use, which is the stored one if
  // valid.
  module_mac(absolute_path(options.flash), chip, mac);
  // pcap_max_mb is in MiB: 5 becomes 5 << 20 = 5242880 bytes.
  capture_board_set_max_bytes(static_cast<uint64_t>(options.pcap_max_mb) << 20);
  capture_board_set_mac(mac);
  return options.pcap.empty() || capture_board_start(options.pcap, error);
}

bool Board::set_up(const BoardOptions& options, std::string& error) {
  options_ = options;
  registers_ = board_registers_create(&registers_fd_);
  if (registers_ == nullptr) {
    error = std::string("cannot create the board registers: ") + strerror(errno);
    return false;
  }
  std::string flash = absolute_path(options.flash);
  // The path needs room for its terminator, since the memcpy below copies size + 1 bytes.
  if (flash.size() >= BOARD_FLASH_PATH_MAX) {
    error = "flash file path too long";
    return false;
  }
  memcpy(registers_->flash_path, flash.c_str(), flash.size() + 1);
  chip_mac(options, registers_->chip_mac);
  registers_->ignore_rts = options.ignore_rts;
  registers_->uart_pace = options.uart_pace;
  registers_->board_pid = getpid();
  if (!world_board_setup(options, *registers_, error)) return false;

  // With SIGPIPE ignored, a write to a closed socket fails with EPIPE instead of ending the board.
  signal(SIGPIPE, SIG_IGN);
  sigset_t handled;
  sigemptyset(&handled);
  for (int number : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, number);
  // The signals are blocked before signalfd so they arrive only through signal_fd_ and never
  // through default handlers.
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  signal_fd_ = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    error = std::string("cannot watch signals: ") + strerror(errno);
    return false;
  }
  rts_event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (rts_event_fd_ < 0) {
    error = std::string("cannot create the RTS event: ") + strerror(errno);
    return false;
  }
  if (!endpoint_.open(options, error)) return false;
  if (!options.spi.empty() && !spi_.open(options.spi, error)) return false;
  if (!options.uart_log.empty()) {
    if (!traffic_.open(options.uart_log, error)) return false;
    spi_.set_log(&traffic_);
    traffic_.event("board start");
  }
  // Set only for a stdio endpoint whose stdin and stderr are both terminals.
  registers_->raw_terminal = options.uart == UartEndpointKind::STDIO && isatty(STDERR_FILENO) &&
                             isatty(STDIN_FILENO);
  if (!options.control.empty()) {
    if (!control_.open(options.control, error)) return false;
    has_control_ = true;
  }
  return true;
}

// Every descriptor is checked against -1 before it is closed, so this also works after a set_up
// that stopped partway. A running child is killed and waited for before its sockets are closed.
void Board::tear_down() {
  quitting_ = true;
  if (child_pid_ > 0) {
    kill(child_pid_, SIGKILL);
    waitpid(child_pid_, nullptr, 0);
    medium_board_firmware_ended(child_pid_);
    child_pid_ = -1;
  }
  frames_.firmware_ended();
  medium_board_close();
  for (int fd : output_sources_) close(fd);
  output_sources_.clear();
  if (child_fd_ >= 0) close(child_fd_);
  child_fd_ = -1;
  endpoint_.close();
  spi_.close();
  if (has_control_) control_.close();
  traffic_.close();
  capture_board_stop();
  if (rts_event_fd_ >= 0) close(rts_event_fd_);
  rts_event_fd_ = -1;
  if (signal_fd_ >= 0) close(signal_fd_);
  signal_fd_ = -1;
  for (PathLock& lock : path_locks_) lock.release();
}

void Board::prepare_registers(ResetCause cause) {
  // A reset returns every pin the firmware drives to its reset state; levels
  // driven from outside, CTS and the reset flags stay.
  for (uint32_t pin = 0; pin < BOARD_GPIO_COUNT; ++pin) {
    registers_->gpio_mode[pin] = GPIO_MODE_UNSET;
    registers_->gpio_output[pin] = 0;
  }
  registers_->rts_high = false;
  // After a reset the UART starts enabled with no frame set (uart_line 0) and no set-ups counted.
  registers_->uart_enabled = true;
  registers_->uart_line = 0;
  registers_->uart_setups = 0;
  registers_->cpu_hogged = false;
  registers_->mcu_powersave = false;
  registers_->spi_mode = 0;
  // The new firmware gets a full watchdog period from its start.
  registers_->watchdog_refresh_ms = host_monotonic_ms();
  if (cause == ResetCause::POWER_ON) {
    registers_->reset_flags = RESET_FLAG_POWER_ON;
  } else {
    // Flags accumulate across resets: a watchdog reset followed by a pin reset leaves WATCHDOG |
    // PIN, which is 4 | 8 = 12. Only a power-on replaces them.
    registers_->reset_flags |= reset_flag(cause);
  }
}

void Board::start_firmware(ResetCause cause) {
  // Every start ends update mode, including the boot loader's own start.
  update_mode_ = false;
  prepare_registers(cause);
  uint8_t mac[6];
  module_mac(registers_->flash_path, registers_->chip_mac, mac);
  capture_board_set_mac(mac);
  int pair[2];
  int spi_pair[2];
  int frames_pair[2] = {-1, -1};
  // The frame channel is SEQPACKET so each frame keeps its boundaries. The UART and SPI sockets
  // are plain streams.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, spi_pair) != 0 ||
      (FRAMES_CHANNEL && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, frames_pair) != 0)) {
    host_log("cannot create the UART, SPI and frame sockets: %s", strerror(errno));
    quitting_ = true;
    start_failed_ = true;
    return;
  }
  pid_t pid = fork();
  if (pid == 0) exec_firmware(pair[1], registers_fd_, spi_pair[1], rts_event_fd_, frames_pair[1]);
  // The parent closes the child's ends so that it sees end of file once the firmware exits.
  close(pair[1]);
  close(spi_pair[1]);
  if (frames_pair[1] >= 0) close(frames_pair[1]);
  if (pid < 0) {
    host_log("cannot start the firmware: %s", strerror(errno));
    close(pair[0]);
    close(spi_pair[0]);
    if (frames_pair[0] >= 0) close(frames_pair[0]);
    quitting_ = true;
    start_failed_ = true;
    return;
  }
  set_nonblocking(pair[0]);
  set_nonblocking(spi_pair[0]);
  // Bytes on their way to the firmware's receive ring: unpaced, the most a
  // host can send beyond a full ring before it is held back.
  const int queue_bytes = UART_QUEUE_BYTES;
  // Caps what the socket queues toward the firmware at UART_QUEUE_BYTES. Beyond that, writes would
  // block, and the relay holds the host's bytes back.
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &queue_bytes, sizeof queue_bytes);
  spi_.firmware_started(spi_pair[0]);
  if (frames_pair[0] >= 0) {
    set_nonblocking(frames_pair[0]);
    frames_.firmware_started(frames_pair[0]);
  }
  child_fd_ = pair[0];
  child_output_ended_ = false;
  child_pid_ = pid;
  child_start_ms_ = host_monotonic_ms();
  last_output_ms_ = child_start_ms_;
  // Only resets are counted, so the first start logs count=0.
  if (cause != ResetCause::POWER_ON) ++reset_count_;
  last_cause_ = cause;
  host_log("firmware started (count=%u cause=%s)", reset_count_, reset_cause_name(cause));
  traffic_.event("firmware started (count=%u cause=%s)", reset_count_, reset_cause_name(cause));
}

void Board::kill_firmware(ResetCause cause) {
  if (child_pid_ <= 0) {
    // With no firmware running it starts one at once and clears any pending restart or power-on,
    // which would otherwise start a second firmware.
    restart_pending_ = false;
    power_on_pending_ = false;
    start_firmware(cause);
    return;
  }
  pid_t pid = child_pid_;
  kill(pid, SIGKILL);
  int status = 0;
  // Waits through EINTR. Reaping here means the SIGCHLD that follows finds no matching child_pid_
  // in reap_children.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  firmware_ended(status, cause, true);
}

void Board::firmware_ended(int status, ResetCause cause, bool cause_known) {
  spi_.firmware_ended();
  frames_.firmware_ended();
  // A cause is unknown only when the child ended by itself. Its exit status then decides: the
  // update-mode status hands over to the boot loader, the system-reset status is a software reset,
  // and any other status or any signal is a crash.
  const bool hands_over = !cause_known && WIFEXITED(status) && WEXITSTATUS(status) == FIRMWARE_EXIT_UPDATE_MODE;
  if (!cause_known && !hands_over) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == FIRMWARE_EXIT_SYSTEM_RESET) {
      cause = ResetCause::SOFTWARE;
    } else {
      cause = ResetCause::CRASH;
      if (WIFSIGNALED(status)) {
        host_log("firmware crashed: signal %d", WTERMSIG(status));
      } else {
        host_log("firmware crashed: exit status %d", WEXITSTATUS(status));
      }
    }
  }
  medium_board_firmware_ended(child_pid_);
  child_pid_ = -1;
  frozen_ = false;
  if (WIFSIGNALED(status)) {
    traffic_.event("firmware ended (signal %d)", WTERMSIG(status));
  } else {
    traffic_.event("firmware ended (exit status %d)", WEXITSTATUS(status));
  }
  // What the firmware wrote before the reset still reaches the host; host
  // bytes it had not received yet are lost with it.
  output_sources_.push_back(child_fd_);
  child_fd_ = -1;
  to_firmware_.clear();
  to_firmware_sent_ = 0;
  // While quitting, no firmware is started again.
  if (quitting_) return;
  if (hands_over) {
    enter_update_mode();
    return;
  }
  if (cause == ResetCause::CRASH) {
    restart_pending_ = true;
    restart_cause_ = cause;
    // A crash restart waits CRASH_RESTART_DELAY_MS, and check_timers starts it.
    restart_at_ms_ = host_monotonic_ms() + CRASH_RESTART_DELAY_MS;
    return;
  }
  start_firmware(cause);
}

void Board::reap_children() {
  int status = 0;
  pid_t pid;
  // WNOHANG drains every exited child. Only the current firmware's pid triggers firmware_ended.
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    if (pid == child_pid_) firmware_ended(status, ResetCause::CRASH, false);
  }
}

void Board::handle_signal() {
  signalfd_siginfo info{};
  // Drains the signalfd: each SIGCHLD reaps children, and any other handled signal (INT, TERM or
  // HUP) quits.
  while (read(signal_fd_, &info, sizeof info) == sizeof info) {
    if (info.ssi_signo == SIGCHLD) {
      reap_children();
    } else {
      quitting_ = true;
    }
  }
}

void Board::pin_reset() { kill_firmware(ResetCause::PIN); }

bool Board::freeze(uint32_t ms, std::string& error) {
  if (child_pid_ <= 0) {
    error = "no firmware running";
    return false;
  }
  // A stopped firmware does not refresh the watchdog. A freeze longer than
  // BOARD_WATCHDOG_PERIOD_MS therefore ends in a watchdog reset once check_timers thaws it.
  kill(child_pid_, SIGSTOP);
  frozen_ = true;
  thaw_at_ms_ = host_monotonic_ms() + ms;
  return true;
}

uint64_t Board::uptime_ms() const { return child_pid_ > 0 ? host_monotonic_ms() - child_start_ms_ : 0; }

void Board::check_timers(uint64_t now) {
  if (restart_pending_ && now >= restart_at_ms_) {
    restart_pending_ = false;
    start_firmware(restart_cause_);
  }
  if (frozen_ && now >= thaw_at_ms_) {
    kill(child_pid_, SIGCONT);
    frozen_ = false;
  }
  // A firmware last refreshed at t is killed at the first check after t +
  // BOARD_WATCHDOG_PERIOD_MS.
  if (child_pid_ > 0 && now > registers_->watchdog_refresh_ms + BOARD_WATCHDOG_PERIOD_MS) {
    kill_firmware(ResetCause::WATCHDOG);
  }
  button_.tick(*registers_, now);
  world_events_tick(*this, now);
  check_update_mode(now);
}

// The wait starts at TICK_MS and shrinks to the nearest deadline; for example, a restart due in 80
// ms gives 80 ms, and an overdue one gives 0. A wakeup of 0 means none and is skipped. The result
// is in microseconds, capped by the frame network's wait, and by the host run's wait unless that
// is negative.
int64_t Board::poll_timeout_us(uint64_t now) const {
  uint64_t wait = TICK_MS;
  if (restart_pending_) wait = std::min(wait, restart_at_ms_ > now ? restart_at_ms_ - now : 0);
  if (frozen_) wait = std::min(wait, thaw_at_ms_ > now ? thaw_at_ms_ - now : 0);
  if (!input_allowed()) wait = std::min<uint64_t>(wait, RTS_RECHECK_MS);
  if (endpoint_.carries_modem_lines()) wait = std::min<uint64_t>(wait, MODEM_LINES_RECHECK_MS);
  uint64_t endpoint_wakeup = endpoint_.next_wakeup_ms();
  if (endpoint_wakeup > now) wait = std::min(wait, endpoint_wakeup - now);
  for (uint64_t wakeup : {button_.next_wakeup_ms(), update_mode_ ? update_until_ms_ : 0,
                          world_events_next_wakeup_ms(registers_->world)}) {
    if (wakeup != 0) wait = std::min(wait, wakeup > now ? wakeup - now : 0);
  }
  const int64_t run_wait_us = host_run_wait_us();
  const int64_t wait_us = std::min(static_cast<int64_t>(wait) * 1000, frames_.wait_us());
  return run_wait_us >= 0 ? std::min(wait_us, run_wait_us) : wait_us;
}

void Board::collect(PollSet& poll_set, uint64_t now) {
  // The poll set is rebuilt on every pass because the firmware's descriptors change with each
  // restart.
  poll_set.add(signal_fd_, POLLIN, [this](short) { handle_signal(); });
  collect_relay(poll_set, now);
  spi_.collect(poll_set, *registers_);
  frames_.collect(poll_set, registers_->world, child_pid_);
  if (has_control_) control_.collect(poll_set, *this);
}
