// The board process: owns the serial endpoint, the flash file path, the
// control socket, the GPIO input levels and the reset history, and runs the
// firmware as a child process that it restarts on every reset.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/host/ap/frame_network.h"
#include "platform/host/board/board_button.h"
#include "platform/host/board/board_options.h"
#include "platform/host/board/board_registers.h"
#include "platform/host/board/control_server.h"
#include "platform/host/board/path_lock.h"
#include "platform/host/board/poll_set.h"
#include "platform/host/serial/serial_endpoint.h"
#include "platform/host/serial/spi_link.h"
#include "platform/host/serial/traffic_log.h"
#include "platform/host/serial/uart_line.h"

// BOOT_LOADER: the boot loader starts the firmware after its update mode.
enum class ResetCause { POWER_ON, SOFTWARE, WATCHDOG, PIN, CRASH, BOOT_LOADER };

const char* reset_cause_name(ResetCause cause);

class Board {
 public:
  // Runs until a signal or the terminal's quit key ends the simulator.
  int run(const BoardOptions& options);

  // For the control commands.
  BoardRegisters& registers() { return *registers_; }
  // A board that is not run works on these registers (the control
  // protocol's fuzz target drives its commands without a firmware).
  void use_registers(BoardRegisters* registers) { registers_ = registers; }
  void pin_reset();
  bool freeze(uint32_t ms, std::string& error);
  bool firmware_running() const { return child_pid_ > 0; }
  bool frozen() const { return frozen_; }
  pid_t firmware_pid() const { return child_pid_; }
  uint64_t uptime_ms() const;
  uint32_t reset_count() const { return reset_count_; }
  ResetCause last_cause() const { return last_cause_; }
  ButtonSequencer& button() { return button_; }
  const SpiLink& spi() const { return spi_; }
  // The module's frames and the access points of its interfaces.
  const FrameNetwork& frames() const { return frames_; }
  // The boot loader's firmware-update mode (board_update.cpp).
  bool update_mode() const { return update_mode_; }
  const std::string& update_network() const { return update_network_; }
  uint64_t update_remaining_ms() const;
  bool leave_update_mode();

 private:
  bool claim_paths(const BoardOptions& options, std::string& error);
  bool start_capture(const BoardOptions& options, std::string& error);
  bool set_up(const BoardOptions& options, std::string& error);
  bool input_done(uint64_t now);
  bool note_input_taken(uint64_t now);
  void tear_down();
  void start_firmware(ResetCause cause);
  void prepare_registers(ResetCause cause);
  // Kill the running firmware and wait for it; it restarts with cause.
  void kill_firmware(ResetCause cause);
  void firmware_ended(int status, ResetCause known_cause, bool cause_known);
  void reap_children();
  void handle_signal();
  void check_timers(uint64_t now);
  int64_t poll_timeout_us(uint64_t now) const;
  void collect(PollSet& poll_set, uint64_t now);
  // The serial relay between the endpoint and the firmware (serial_relay.cpp).
  void collect_relay(PollSet& poll_set, uint64_t now);
  bool input_allowed() const;
  bool uart_receiving() const;
  void take_host_input(uint64_t now);
  // Paced host input (board_uart_wire.cpp): the host's bytes cross the line
  // at the module's line rate.
  bool host_input_paced() const;
  void start_host_run();
  void pace_host_input(uint64_t now);
  int64_t host_run_wait_us() const;
  // Bytes crossing the line, as the far end takes them (board_uart_wire.cpp).
  void host_bytes_to_module(const uint8_t* data, size_t length);
  void module_bytes_to_host(const uint8_t* data, size_t length);
  bool line_garbles();
  void watch_link();
  void check_line_agreement();
  void push_input_to_firmware();
  void take_firmware_output();
  void send_output_to_host();
  void enter_update_mode();
  void check_update_mode(uint64_t now);

  BoardOptions options_;
  BoardRegisters* registers_ = nullptr;
  int registers_fd_ = -1;
  int signal_fd_ = -1;
  int rts_event_fd_ = -1;  // the firmware counts it up when it lowers RTS
  SerialEndpoint endpoint_;
  ControlServer control_;
  bool has_control_ = false;
  bool quitting_ = false;
  bool start_failed_ = false;  // the firmware could not be started: exit status 1
  PathLock path_locks_[4];           // flash file, control, SPI, PTY link
  uint64_t last_output_ms_ = 0;      // last firmware output or start
  uint64_t last_input_ms_ = 0;       // the firmware took the host's last bytes
  bool input_unread_ = false;        // host bytes wait in the firmware's socket

  pid_t child_pid_ = -1;
  int child_fd_ = -1;                 // UART socket of the running firmware
  bool child_output_ended_ = false;   // it closed the socket (it is exiting)
  std::deque<int> output_sources_;    // sockets of ended firmware, still to relay
  uint64_t child_start_ms_ = 0;
  uint32_t reset_count_ = 0;
  ResetCause last_cause_ = ResetCause::POWER_ON;
  bool power_on_pending_ = false;      // --wait-host: no client yet
  bool restart_pending_ = false;
  ResetCause restart_cause_ = ResetCause::CRASH;
  uint64_t restart_at_ms_ = 0;
  bool frozen_ = false;
  uint64_t thaw_at_ms_ = 0;

  LinePacer host_run_;                // host bytes crossing the line towards the module
  bool host_running_ = false;         // a run has begun and the host had bytes at its last look
  UartFrame host_frame_;              // the host's line settings when the endpoint shows them
  bool line_disagrees_ = false;
  std::string line_texts_;            // the disagreeing settings last logged
  TrafficLog traffic_;
  uint64_t logged_line_ = 0;          // the module's frame last logged
  std::string logged_host_line_;
  bool logged_rts_ = false;
  bool logged_cts_ = false;
  std::vector<uint8_t> to_firmware_;  // host bytes not yet taken by the socket
  size_t to_firmware_sent_ = 0;
  std::vector<uint8_t> to_host_;      // firmware bytes not yet taken by the endpoint
  size_t to_host_sent_ = 0;

  SpiLink spi_;
  FrameNetwork frames_;
  ButtonSequencer button_;
  bool update_mode_ = false;
  uint64_t update_until_ms_ = 0;
  std::string update_network_;
};
