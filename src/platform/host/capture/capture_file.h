// A capture file of the module's frames (pcapng): the two interfaces of the
// module (station, soft AP) with its MAC, then every frame as it passes, each
// block written with one write() so the file is readable at any moment.
//
// Bounded (max_bytes > 0), the file is a ring of two: when the next frame
// would take FILE past the bound, FILE becomes FILE.1 (replacing an older
// one) and a fresh FILE begins with its own header. A write error (a full
// disk) cuts FILE back to its last whole block and stops the capture with
// one line on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t CAPTURE_INTERFACE_COUNT = 2;  // 0 station, 1 soft AP

class CaptureFile {
 public:
  CaptureFile() = default;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile() { close(); }

  // Creates (or empties) path and writes its header; mac is the module's.
  // On failure error holds the reason (e.g. "Permission denied").
  bool open(const std::string& path, uint64_t max_bytes, const uint8_t mac[6], std::string& error);
  void close();
  bool active() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  uint64_t frames() const { return frames_; }

  // The module's MAC after a reset: a change adds interface blocks with it,
  // which the frames from then on name.
  void set_mac(const uint8_t mac[6]);
  // A frame on interface (0 or 1) at time_us; outbound: sent by the module.
  // lost: dropped on the link, recorded on the sender's side with a comment.
  void frame(uint8_t interface, bool outbound, bool lost, uint64_t time_us, const uint8_t* data, size_t length);

 private:
  bool start_file(std::string& error);
  void add_interfaces(std::vector<uint8_t>& out);
  bool make_room(size_t bytes);
  bool write_block(const std::vector<uint8_t>& block);
  void stop(const std::string& reason);

  int fd_ = -1;
  std::string path_;
  uint64_t max_bytes_ = 0;
  uint64_t size_ = 0;         // bytes of whole blocks in the current file
  uint64_t header_size_ = 0;  // its header and interface blocks
  uint8_t mac_[6] = {};
  uint32_t interface_base_ = 0;  // id of the station interface's current block
  uint64_t frames_ = 0;
  std::vector<uint8_t> block_;
};
