/*
 * Opens a file and takes an exclusive flock without waiting; when the lock is refused, the
 * descriptor is closed.
 */
#include "locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int OpenLocked(const char* name, int flags) {
  const int fd = ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

std::string FileErrorCause(int err) {
  if (err == EWOULDBLOCK) return "the file is locked by another process";
  return std::strerror(err);
}
