/*
 * Keeps the board's one packet capture in file-scope state and hands it every frame the board
 * reports, stamped with the board's monotonic clock in microseconds. The size bound and MAC are
 * stored here first, so each later open uses the latest values, whether it comes from start-up
 * (capture_board_start) or from the control command. A new MAC also goes at once to a capture that
 * is already open. control_capture reports, stops or starts a capture, and refuses to start a
 * second one while one runs.
 */
#include "platform/host/board/capture_board.h"

#include "platform/host/board/control_server.h"
#include "platform/host/capture/capture_file.h"
#include "platform/host/host_text.h"
#include "platform/host/kernel/host_clock.h"

namespace {

// The board process has one thread: no lock.
CaptureFile s_capture;
// Zero means no bound; the value only takes effect at the next open.
uint64_t s_max_bytes = 0;
// Kept here so a capture opened later gets the MAC that was set before it.
uint8_t s_mac[6] = {};

std::string capture_state() {
  if (!s_capture.active()) return "OK capture=off";
  return "OK capture=on file=" + host_echo(s_capture.path()) + " frames=" + std::to_string(s_capture.frames());
}

}  // namespace

// With no capture open, frames are ignored here before any timestamp is taken.
void capture_board_frame(uint8_t interface, bool from_module, const uint8_t* frame, size_t length, bool dropped) {
  if (!s_capture.active()) return;
  s_capture.frame(interface, from_module, dropped, host_monotonic_us(), frame, length);
}

void capture_board_set_max_bytes(uint64_t max_bytes) { s_max_bytes = max_bytes; }

void capture_board_set_mac(const uint8_t mac[6]) {
  for (int i = 0; i < 6; ++i) s_mac[i] = mac[i];
  s_capture.set_mac(mac);
}

bool capture_board_start(const std::string& path, std::string& error) {
  if (s_capture.open(path, s_max_bytes, s_mac, error)) return true;
  error = "cannot write the capture file " + path + ": " + error;
  return false;
}

void capture_board_stop() { s_capture.close(); }

std::string control_capture(Board&, const std::vector<std::string_view>& args) {
  if (args.empty()) return capture_state();
  if (args[0] == "stop") {
    if (!s_capture.active()) return capture_state();
    // The answer is built before close() so that it still reports the path and frame count of the
    // capture that just ended.
    const std::string answer = "OK capture=off file=" + host_echo(s_capture.path()) +
                               " frames=" + std::to_string(s_capture.frames());
    s_capture.close();
    return answer;
  }
  if (s_capture.active()) return "ERROR a capture is running: capture stop first";
  // A path cut at a NUL byte would name another file than the one asked for.
  if (args[0].find('\0') != std::string_view::npos) {
    return "ERROR cannot write the capture file " + host_echo(args[0]) + ": the path holds a NUL byte";
  }
  std::string reason;
  if (!s_capture.open(std::string(args[0]), s_max_bytes, s_mac, reason)) {
    return "ERROR cannot write the capture file " + host_echo(args[0]) + ": " + reason;
  }
  return capture_state();
}
