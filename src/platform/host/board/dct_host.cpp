// The DCT sections in the flash file. The process keeps a RAM copy of the
// whole file (read in place through dct_section_address) and replaces the
// file atomically on every section write: a complete new file is written
// beside it, synced and renamed over the old one, so a process killed at any
// instant leaves either the old or the new contents.
//
// File layout: app section 544 bytes at 0x0000, Wi-Fi configuration section
// 830 bytes at 0x0400, security section 6160 bytes at 0x0800; the gaps hold
// 0xFF. A missing or short file reads as erased (0xFF) where it has no bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dct.h"
#include "platform/wifi_config.h"
#include "platform/port/dct_sections.h"
#include "platform/host/board/firmware_host.h"

namespace {

// Offset of each section in the file.
constexpr uint32_t SECTION_OFFSETS[] = {0x0000, 0x0400, 0x0800};
constexpr uint32_t FLASH_IMAGE_SIZE = 0x0800 + DCT_SECURITY_SECTION_SIZE;
static_assert(0x0000 + DCT_APP_SECTION_SIZE <= 0x0400);
static_assert(0x0400 + DCT_WIFI_CONFIG_SECTION_SIZE <= 0x0800);

std::mutex s_flash_mutex;
std::string s_path;
std::vector<uint8_t> s_image;  // never reallocated after opening

bool write_all(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t done = write(fd, data, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

bool sync_directory(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Replace the flash file with image, atomically.
bool replace_file(const std::vector<uint8_t>& image) {
  std::string temporary = s_path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, image.data(), image.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temporary.c_str(), s_path.c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  return sync_directory(s_path);
}

}  // namespace

bool dct_host_open(const char* path) {
  s_path = path;
  s_image.assign(FLASH_IMAGE_SIZE, 0xFF);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // no file yet: all erased
  uint8_t block[4096];
  size_t position = 0;
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Bytes past the sections are kept as they are, so a rewrite keeps them.
    if (position + static_cast<size_t>(got) > s_image.size()) s_image.resize(position + got, 0xFF);
    memcpy(s_image.data() + position, block, static_cast<size_t>(got));
    position += static_cast<size_t>(got);
  }
  close(fd);
  return true;
}

bool dct_host_stored_mac(const char* path, uint8_t mac[6]) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t at = SECTION_OFFSETS[DCT_WIFI_CONFIG_SECTION] + offsetof(WifiConfigSection, mac_address);
  const bool read_all = pread(fd, mac, 6, at) == 6;
  close(fd);
  return read_all;
}

int32_t dct_port_read(DctSection section, uint32_t offset, void* buffer, uint32_t length) {
  if (s_image.empty()) return 1;
  std::lock_guard lock(s_flash_mutex);
  memcpy(buffer, s_image.data() + SECTION_OFFSETS[section] + offset, length);
  return 0;
}

// The whole new file beside the old one, then the RAM copy.
int32_t dct_port_write(DctSection section, const void* data, uint32_t length) {
  if (s_image.empty()) return 1;
  const uint32_t offset = SECTION_OFFSETS[section];
  std::lock_guard lock(s_flash_mutex);
  std::vector<uint8_t> image = s_image;
  memcpy(image.data() + offset, data, length);
  if (!replace_file(image)) return 1;
  memcpy(s_image.data() + offset, data, length);
  return 0;
}

const uint8_t* dct_section_address(DctSection section) {
  if (section > DCT_SECURITY_SECTION || s_image.empty()) return nullptr;
  return s_image.data() + SECTION_OFFSETS[section];
}
