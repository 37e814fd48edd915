#include "platform/host/board/path_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

flock whole_file_lock() {
  flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

// The lock at fd is still the file named path (its owner did not remove it
// between our open and our lock).
bool still_linked(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

}  // namespace

bool PathLock::take(const std::string& path, const char* what, std::string& error) {
  release();
  std::string lock_path = path + ".lock";
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = std::string("cannot use ") + what + " " + path + ": cannot create " + lock_path + ": " +
              strerror(errno);
      return false;
    }
    flock lock = whole_file_lock();
    if (fcntl(fd, F_SETLK, &lock) != 0) {
      flock holder = whole_file_lock();
      long pid = fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK ? holder.l_pid : 0;
      close(fd);
      if (pid == 0 && attempt + 1 < 10) continue;  // released meanwhile
      error = std::string(what) + " " + path + " is in use by another simulator" +
              (pid > 0 ? " (process " + std::to_string(pid) + ")" : "");
      return false;
    }
    if (!still_linked(fd, lock_path)) {
      close(fd);
      continue;
    }
    fd_ = fd;
    lock_path_ = lock_path;
    return true;
  }
  error = std::string("cannot lock ") + what + " " + path;
  return false;
}

void PathLock::release() {
  if (fd_ < 0) return;
  // Removed while still locked, so no claimant can lock the old file and
  // believe it owns the path.
  unlink(lock_path_.c_str());
  close(fd_);
  fd_ = -1;
  lock_path_.clear();
}
