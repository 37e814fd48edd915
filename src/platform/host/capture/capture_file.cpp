/*
 * Writes a pcapng capture of station and soft AP frames. Opening truncates the file and writes a
 * section header plus one interface block per interface, and each frame becomes a packet block. A
 * MAC change appends a fresh pair of interface blocks and moves interface_base_ so later packets
 * point at them. With max_bytes set, a file that would overflow is renamed to FILE.1 and a new one
 * started. Any write failure logs and closes the file, after which frames are ignored.
 */
#include "platform/host/capture/capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "build_settings.h"
#include "platform/host/capture/pcapng.h"
#include "platform/host/host_log.h"

namespace {

constexpr const char* INTERFACE_NAMES[CAPTURE_INTERFACE_COUNT] = {"station", "soft AP"};
constexpr const char* LOST_COMMENT = "dropped on the link";
constexpr const char* SECTION_COMMENT =
    "timestamps: CLOCK_MONOTONIC microseconds, the clock of the simulator's --uart-log";

}  // namespace

// Any earlier file is closed first, so open may be called again, and the frame count restarts.
bool CaptureFile::open(const std::string& path, uint64_t max_bytes, const uint8_t mac[6], std::string& error) {
  close();
  path_ = path;
  max_bytes_ = max_bytes;
  memcpy(mac_, mac, sizeof mac_);
  frames_ = 0;
  return start_file(error);
}

void CaptureFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool CaptureFile::start_file(std::string& error) {
  // Non-blocking, so a FIFO without a reader fails here instead of hanging
  // the board; only a regular file is taken.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd_ < 0) {
    error = strerror(errno);
    return false;
  }
  struct stat file {};
  if (fstat(fd_, &file) != 0 || !S_ISREG(file.st_mode)) {
    error = "not a regular file";
    close();
    return false;
  }
  size_ = 0;
  interface_base_ = 0;
  // Its own buffer: a frame waiting in block_ follows the new header.
  std::vector<uint8_t> header;
  pcapng_section_header(header, "tarko310-sim " TARKO_VERSION, SECTION_COMMENT);
  add_interfaces(header);
  if (!write_block(header)) {
    error = strerror(errno);
    close();
    return false;
  }
  // header_size_ marks a file with no frames yet; make_room never rotates such a file.
  header_size_ = size_;
  return true;
}

void CaptureFile::add_interfaces(std::vector<uint8_t>& out) {
  for (const char* name : INTERFACE_NAMES) pcapng_interface(out, name, mac_);
}

void CaptureFile::set_mac(const uint8_t mac[6]) {
  if (memcmp(mac, mac_, sizeof mac_) == 0) return;
  memcpy(mac_, mac, sizeof mac_);
  if (fd_ < 0) return;
  block_.clear();
  add_interfaces(block_);
  if (!write_block(block_)) {
    stop(strerror(errno));
    return;
  }
  // Interface IDs count from the first interface block in the section, so two new blocks move the
  // base by two.
  interface_base_ += CAPTURE_INTERFACE_COUNT;
}

void CaptureFile::frame(uint8_t interface, bool outbound, bool lost, uint64_t time_us, const uint8_t* data,
                        size_t length) {
  if (fd_ < 0 || interface >= CAPTURE_INTERFACE_COUNT) return;
  block_.clear();
  pcapng_packet(block_, interface_base_ + interface, time_us,
                outbound ? PcapngDirection::OUTBOUND : PcapngDirection::INBOUND, data, length,
                lost ? LOST_COMMENT : nullptr);
  if (!make_room(block_.size())) return;
  if (!write_block(block_)) {
    stop(strerror(errno));
    return;
  }
  ++frames_;
}

// A bounded file that holds a frame and would go past its bound with the
// next block becomes FILE.1, and a fresh FILE begins.
bool CaptureFile::make_room(size_t bytes) {
  // For example, with max 1000, size 900 and a 200-byte block, the file rotates. A file holding
  // only its header takes any block, even one bigger than the bound.
  if (max_bytes_ == 0 || size_ == header_size_ || size_ + bytes <= max_bytes_) return true;
  close();
  const std::string older = path_ + ".1";
  // rename replaces any earlier FILE.1.
  if (rename(path_.c_str(), older.c_str()) != 0) {
    stop(std::string("cannot rename it to ") + older + ": " + strerror(errno));
    return false;
  }
  std::string error;
  if (start_file(error)) return true;
  stop(error);
  return false;
}

bool CaptureFile::write_block(const std::vector<uint8_t>& block) {
  size_t done = 0;
  while (done < block.size()) {
    const ssize_t written = ::write(fd_, block.data() + done, block.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes is treated as a full device.
      const int cause = written == 0 ? ENOSPC : errno;
      // A half-written block is cut off, so the file ends with a whole one.
      if (done > 0 && ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        host_log("capture %s ends with a block cut short", path_.c_str());
      }
      errno = cause;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  size_ += block.size();
  return true;
}

void CaptureFile::stop(const std::string& reason) {
  host_log("capture %s stopped: %s", path_.c_str(), reason.c_str());
  close();
}
