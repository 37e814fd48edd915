/*
 * Writes a text log of link traffic, one line per burst: a microsecond timestamp, a direction tag
 * and the bytes. Printable ASCII is written as is, a backslash is doubled and any other byte
 * becomes \xNN. Events use "*" in place of the direction. Each line goes straight to the
 * descriptor with write, without buffering.
 */
#include "platform/host/serial/traffic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/host/kernel/host_clock.h"

namespace {

// Bytes per line: a longer burst continues on the next line.
constexpr size_t LINE_BYTES = 128;

}  // namespace

// Example: time 12, direction "m>spi", bytes 'A', 0x0a and a backslash give "12 m>spi A\x0a\\" and
// a newline.
std::string traffic_line(uint64_t time_us, const char* direction, const uint8_t* data, size_t length) {
  char head[48];
  snprintf(head, sizeof head, "%llu %s ", static_cast<unsigned long long>(time_us), direction);
  std::string line = head;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    if (byte == '\\') {
      line += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      line += static_cast<char>(byte);
    } else {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      line += escaped;
    }
  }
  return line + "\n";
}

bool TrafficLog::open(const std::string& path, std::string& error) {
  // O_APPEND adds to an existing log instead of truncating it.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = "cannot open the traffic log " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

void TrafficLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TrafficLog::bytes(const char* direction, const uint8_t* data, size_t length) {
  if (fd_ < 0) return;
  const uint64_t time = host_monotonic_us();
  // Every piece shares the burst's timestamp. Example: 300 bytes give lines of 128, 128 and 44
  // bytes.
  for (size_t done = 0; done < length; done += LINE_BYTES) {
    const size_t piece = length - done < LINE_BYTES ? length - done : LINE_BYTES;
    put(traffic_line(time, direction, data + done, piece));
  }
}

void TrafficLog::event(const char* format, ...) {
  if (fd_ < 0) return;
  char text[256];
  va_list args;
  va_start(args, format);
  // Text longer than the buffer is cut at 255 characters.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char head[32];
  snprintf(head, sizeof head, "%llu * ", static_cast<unsigned long long>(host_monotonic_us()));
  put(std::string(head) + text + "\n");
}

// Loops over partial writes and retries after EINTR.
void TrafficLog::put(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = ::write(fd_, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a full disk loses log lines, never the link
    done += static_cast<size_t>(written);
  }
}
