// Claims on the paths a simulator owns (flash file, control and SPI sockets,
// PTY link), so a second simulator given the same path refuses to start
// instead of sharing the flash file or taking the socket over.
//
// A claim is a POSIX record lock on "PATH.lock". The kernel drops it when the
// process ends, however it ends, and tells a later claimant which process
// holds it. The lock file is removed on a clean exit; a claimant re-checks
// after locking that the file it locked is still the one at the path.
#pragma once

#include <string>

class PathLock {
 public:
  PathLock() = default;
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  ~PathLock() { release(); }

  // what names the path in the message, e.g. "flash file".
  bool take(const std::string& path, const char* what, std::string& error);
  void release();

 private:
  int fd_ = -1;
  std::string lock_path_;
};
