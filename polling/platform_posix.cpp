// The platform seam on POSIX: files with flock, the local clock, system texts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "cp1251.h"
#include "platform.h"
#include "system_error_text.h"

namespace {

// One open file of the tool, held under an exclusive advisory lock; closes on destruction.
class CLockedFile {
 public:
  // Opens non-blocking, so that a named pipe in the file's place fails or reads empty instead
  // of stalling the tool; for a regular file that changes nothing. A lock held elsewhere is
  // a failure (EWOULDBLOCK), not a wait.
  CLockedFile(const char* name, int flags) {
    m_fd = ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (m_fd < 0) {
      m_error = errno;
      return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      m_error = errno;
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~CLockedFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CLockedFile(const CLockedFile&) = delete;
  CLockedFile& operator=(const CLockedFile&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  int OpenError() const { return m_error; }

  // Writes everything; 0 or the errno of the failure.
  int WriteAll(std::string_view bytes, size_t& written) {
    written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(m_fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      written += static_cast<size_t>(n);
    }
    return 0;
  }

  // Flushes to the disk; 0 or the errno of the failure.
  int Sync() { return ::fsync(m_fd) == 0 ? 0 : errno; }

  // Closes; 0 or the errno of the failure.
  int Close() {
    const int rc = ::close(m_fd);
    m_fd = -1;
    // After EINTR Linux has closed the descriptor all the same.
    return rc != 0 && errno != EINTR ? errno : 0;
  }

 private:
  int m_fd = -1;
  int m_error = 0;
};

// The system's text for an error, in Windows-1251. A lock held by another process gets a
// text of its own: the system's ("Resource temporarily unavailable") would mislead.
std::string Cause(int err) {
  if (err == EWOULDBLOCK) return Cp1251FromUtf8("файл занят другим процессом");
  return SystemErrorText(err);
}

}  // namespace

bool FileOpensForReading(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ReadLockedFile(const char* name, size_t max_size, std::string& bytes,
                    FileReadFailure* failure) {
  auto fail = [failure](int err) {
    if (failure != nullptr) *failure = {err == ENOENT, Cause(err)};
    return false;
  };
  CLockedFile file(name, O_RDONLY);
  if (!file.IsOpen()) return fail(file.OpenError());
  // The buffer grows with what the file holds, not with max_size.
  bytes.clear();
  char chunk[65536];
  while (bytes.size() < max_size) {
    const ssize_t n = ::read(file.Fd(), chunk, std::min(sizeof chunk, max_size - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

bool AppendLockedFile(const char* name, std::string_view bytes, std::string& cause) {
  CLockedFile file(name, O_WRONLY | O_APPEND | O_CREAT);
  if (!file.IsOpen()) {
    cause = Cause(file.OpenError());
    return false;
  }
  struct stat before {};
  if (::fstat(file.Fd(), &before) != 0) {
    cause = Cause(errno);
    return false;
  }
  size_t written = 0;
  int err = file.WriteAll(bytes, written);
  if (err == 0) err = file.Sync();
  if (err != 0) {
    // Takes back what the failed write left, as long as nobody else appended meanwhile.
    struct stat after {};
    if (written > 0 && ::fstat(file.Fd(), &after) == 0 &&
        after.st_size == before.st_size + static_cast<off_t>(written)) {
      if (::ftruncate(file.Fd(), before.st_size) == 0) ::fsync(file.Fd());
    }
    cause = Cause(err);
    return false;
  }
  err = file.Close();
  if (err != 0) {
    cause = Cause(err);
    return false;
  }
  return true;
}

bool ReplaceLockedFile(const char* name, std::string_view bytes, std::string& cause) {
  // No O_TRUNC: the contents go only once the lock is ours.
  CLockedFile file(name, O_WRONLY | O_CREAT);
  if (!file.IsOpen()) {
    cause = Cause(file.OpenError());
    return false;
  }
  int err = ::ftruncate(file.Fd(), 0) == 0 ? 0 : errno;
  size_t written = 0;
  if (err == 0) err = file.WriteAll(bytes, written);
  if (err == 0) err = file.Sync();
  if (err == 0) err = file.Close();
  if (err != 0) {
    cause = Cause(err);
    return false;
  }
  return true;
}

std::string UserConfigFileName(const char* leaf) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    return {};
  }
  return base + "/parampoll/" + leaf;
}

bool MakeFolderFor(const char* name, std::string& cause) {
  const std::string path = name;
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      cause = Cause(errno);
      return false;
    }
  }
  return true;
}
