// The board's side of the host UART's line: the host's bytes cross it
// towards the module at the module's line rate, one byte time each, and
// only while the host may send (RTS low, unless the host ignores RTS).
// Pacing towards the host is the firmware's: its transmit routine takes
// the line time (uart_host.cpp). Where the endpoint shows the host's line
// settings, the board compares them with the module's whenever bytes move,
// logs when the two ends fall out of and back into agreement and, with
// --uart-strict, lets bytes cross a disagreeing line only as the receiver
// would take them (uart_resample.h).
#include <poll.h>

#include <algorithm>

#include "platform/host/board/board_supervisor.h"
#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/serial/uart_resample.h"

namespace {

// Most bytes taken from the host at one look; a late look takes the rest
// at the next.
constexpr size_t PACED_BLOCK = 16 * 1024;
constexpr uint8_t LINE_FRAMING_ERROR = 0x08;  // RFC 2217 LINESTATE bit

// The module's frame as its firmware set the UART up; before that, the
// reset settings.
UartFrame module_frame(const BoardRegisters& registers) {
  const uint64_t word = registers.uart_line;
  return word != 0 ? uart_frame_unpack(word) : uart_reset_frame();
}

}  // namespace

bool Board::host_input_paced() const {
  return options_.uart_pace && child_pid_ > 0 && uart_byte_ps(module_frame(*registers_)) != 0;
}

void Board::start_host_run() {
  pacer_begin(host_run_, uart_byte_ps(module_frame(*registers_)), host_monotonic_ns());
  host_running_ = true;
}

void Board::pace_host_input(uint64_t now) {
  if (!host_running_) return;
  // A held line (RTS, a full socket) or a reset ends the run; the next byte
  // the host offers begins a new one.
  if (!host_input_paced() || !input_allowed() || to_firmware_sent_ < to_firmware_.size()) {
    host_running_ = false;
    return;
  }
  const uint64_t due = pacer_due(host_run_, host_monotonic_ns());
  if (due == 0) return;
  // Some endpoints block on reads (a terminal or pipe on standard input):
  // read only what is there.
  pollfd probe{endpoint_.input_fd(now), POLLIN, 0};
  if (probe.fd < 0 || poll(&probe, 1, 0) <= 0 || (probe.revents & (POLLIN | POLLERR)) == 0) {
    host_running_ = false;  // nothing there, or a hang-up the event loop handles
    return;
  }
  uint8_t block[PACED_BLOCK];
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(due, sizeof block));
  const size_t got = endpoint_.read(block, wanted, now);
  pacer_count(host_run_, got);
  if (got < wanted) host_running_ = false;  // the host had no more: the line idles
  if (got == 0) return;
  host_bytes_to_module(block, got);
}

void Board::host_bytes_to_module(const uint8_t* data, size_t length) {
  traffic_.bytes("h>m", data, length);
  to_firmware_.clear();
  to_firmware_sent_ = 0;
  if (line_garbles()) {
    uart_resample(data, length, host_frame_, module_frame(*registers_), to_firmware_);
  } else {
    to_firmware_.assign(data, data + length);
  }
  push_input_to_firmware();
}

void Board::module_bytes_to_host(const uint8_t* data, size_t length) {
  traffic_.bytes("m>h", data, length);
  to_host_.clear();
  to_host_sent_ = 0;
  if (line_garbles()) {
    uart_resample(data, length, module_frame(*registers_), host_frame_, to_host_);
    endpoint_.line_errors(LINE_FRAMING_ERROR);
  } else {
    to_host_.assign(data, data + length);
  }
  send_output_to_host();
}

bool Board::line_garbles() {
  check_line_agreement();
  return options_.uart_strict && line_disagrees_;
}

void Board::check_line_agreement() {
  const UartFrame module = module_frame(*registers_);
  UartFrame host;
  // Unknown host settings (standard input, raw TCP) always agree.
  const bool known = endpoint_.host_frame(module, host);
  const bool disagrees = known && !uart_frames_agree(host, module);
  if (known) {
    host_frame_ = host;
    const std::string host_text = uart_frame_text(host);
    if (host_text != logged_host_line_) traffic_.event("host line %s", host_text.c_str());
    logged_host_line_ = host_text;
  }
  if (disagrees == line_disagrees_ && (!disagrees || uart_frame_text(host) + uart_frame_text(module) == line_texts_)) {
    return;
  }
  line_disagrees_ = disagrees;
  line_texts_ = disagrees ? uart_frame_text(host) + uart_frame_text(module) : "";
  if (disagrees) {
    host_log("uart: host %s, module %s", uart_frame_text(host).c_str(), uart_frame_text(module).c_str());
    traffic_.event("uart: host %s, module %s", uart_frame_text(host).c_str(), uart_frame_text(module).c_str());
  } else {
    host_log("uart: host and module agree (%s)", uart_frame_text(module).c_str());
    traffic_.event("uart: host and module agree (%s)", uart_frame_text(module).c_str());
  }
}

int64_t Board::host_run_wait_us() const {
  if (!host_running_) return -1;
  const uint64_t next = pacer_next_ns(host_run_);
  const uint64_t now = host_monotonic_ns();
  return next > now ? static_cast<int64_t>((next - now + 999) / 1000) : 0;
}

// Looked at on every turn of the event loop: the lines the log records and
// the modem lines an RFC 2217 client sees and drives.
void Board::watch_link() {
  const uint64_t line = registers_->uart_line;
  if (line != 0 && line != logged_line_) traffic_.event("module line %s", uart_frame_text(uart_frame_unpack(line)).c_str());
  logged_line_ = line;
  const bool rts = registers_->rts_high;
  if (rts != logged_rts_) traffic_.event("rts %s", rts ? "high" : "low");
  logged_rts_ = rts;
  const bool cts = registers_->cts_high;
  if (cts != logged_cts_) traffic_.event("cts %s", cts ? "high" : "low");
  logged_cts_ = cts;
  if (!endpoint_.carries_modem_lines()) return;
  endpoint_.module_rts(registers_->rts_high);
  bool asserted = false;
  // The host's RTS asserted is the module's CTS low ("send").
  if (endpoint_.take_host_rts(asserted)) registers_->cts_high = !asserted;
  const uint8_t purge = endpoint_.take_purge();
  if ((purge & 1) != 0) {
    to_host_.clear();
    to_host_sent_ = 0;
  }
  if ((purge & 2) != 0) {
    to_firmware_.clear();
    to_firmware_sent_ = 0;
    host_running_ = false;
  }
}
