/*
 * Creates a listening Unix stream socket at a path. It checks that the path fits in sun_path,
 * removes a socket file left at the path, then creates, binds and listens. On any failure it
 * closes the descriptor and fills error.
 */
#include "platform/host/board/unix_listen.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int unix_listen(const std::string& path, int backlog, const char* what, std::string& error) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    error = std::string(what) + " path too long: " + path;
    return -1;
  }
  address.sun_family = AF_UNIX;
  // The NUL terminator is copied too; the size check above keeps room for it in sun_path.
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
    error = "cannot listen on " + std::string(what) + " " + path + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}
