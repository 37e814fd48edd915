// The board's traffic log (--uart-log FILE): every byte that crosses the
// serial links, with a monotonic timestamp and its direction, and a line for
// each event on the link. Every line is written at once with one write(),
// so what the firmware sent before a crash is in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/host_log.h"

// One line: "<µs> <direction> <bytes>", printable bytes as they are, a
// backslash doubled and other bytes as \xHH.
std::string traffic_line(uint64_t time_us, const char* direction, const uint8_t* data, size_t length);

class TrafficLog {
 public:
  bool open(const std::string& path, std::string& error);
  void close();
  bool active() const { return fd_ >= 0; }
  // Directions: "h>m" host to module, "m>h" module to host, "spi>m" and
  // "m>spi" on the SPI link.
  void bytes(const char* direction, const uint8_t* data, size_t length);
  // An event line: "<µs> * <text>".
  void event(const char* format, ...) HOST_PRINTF_LIKE(2, 3);

 private:
  void put(const std::string& line);
  int fd_ = -1;
};
