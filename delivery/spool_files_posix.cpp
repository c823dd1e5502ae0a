// The spool's files on POSIX: pread/pwrite, fdatasync, flock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cp1251.h"
#include "spool_files.h"
#include "system_error_text.h"

namespace {

// Maps an errno to UTF-8 text. EWOULDBLOCK, which flock gives when another holder has the lock,
// gets the same fixed busy text as the Win32 side; any other code goes through SystemErrorText.
std::string Cause(int err) {
  if (err == EWOULDBLOCK) return "файл занят другим процессом";
  return Utf8FromCp1251(SystemErrorText(err));
}

// Reads errno at once, so it must run before any other call that could change it, close included.
// It always returns false, so callers can write return Fail(cause).
bool Fail(std::string& cause) {
  cause = Cause(errno);
  return false;
}

int Fd(intptr_t h) {
  return static_cast<int>(h);
}

}  // namespace

CSpoolFile::~CSpoolFile() {
  Close();
}

bool CSpoolFile::Open(const std::string& name, bool create, std::string& cause) {
  Close();
  // The mode 0600 applies only when O_CREAT makes the file; an existing file keeps its mode.
  const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return Fail(cause);
  m_h = fd;
  return true;
}

bool CSpoolFile::IsOpen() const {
  return m_h >= 0;
}

void CSpoolFile::Close() {
  if (m_h >= 0) ::close(Fd(m_h));
  m_h = -1;
}

bool CSpoolFile::Size(uint64_t& size, std::string& cause) const {
  struct stat st {};
  if (::fstat(Fd(m_h), &st) != 0) return Fail(cause);
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool CSpoolFile::ReadAt(uint64_t offset, size_t size, std::string& bytes,
                        std::string& cause) const {
  bytes.resize(size);
  size_t got = 0;
  // pread may return fewer bytes than asked, so the loop resumes at offset + got and retries on
  // EINTR. It stops at 0, the end of file: asking 100 bytes at 10 before the end returns those 10
  // and true.
  while (got < size) {
    const ssize_t n =
        ::pread(Fd(m_h), bytes.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(cause);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return true;
}

bool CSpoolFile::WriteAt(uint64_t offset, std::string_view bytes, std::string& cause) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(Fd(m_h), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(cause);
    // A pwrite that takes nothing would make the loop spin forever, so it is reported as EIO.
    if (n == 0) {
      cause = Cause(EIO);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CSpoolFile::Truncate(uint64_t size, std::string& cause) {
  if (::ftruncate(Fd(m_h), static_cast<off_t>(size)) != 0) return Fail(cause);
  return true;
}

bool CSpoolFile::Sync(std::string& cause) {
  if (::fdatasync(Fd(m_h)) != 0) return Fail(cause);
  return true;
}

CSpoolLock::~CSpoolLock() {
  Release();
}

void CSpoolLock::Release() {
  if (m_h >= 0) ::close(Fd(m_h));
  m_h = -1;
}

bool CSpoolLock::Take(const std::string& name, bool& busy, std::string& cause) {
  busy = false;
  // The flock belongs to this descriptor, so closing it in Release drops the lock; O_CREAT makes
  // the lock file on first use.
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return Fail(cause);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    busy = errno == EWOULDBLOCK;
    // The cause is taken here, before close can change errno.
    Fail(cause);
    ::close(fd);
    return false;
  }
  m_h = fd;
  return true;
}

bool MakeSpoolFolder(const std::string& dir, std::string& cause) {
  // Each missing parent in turn, from the top down.
  for (size_t at = 1; at <= dir.size(); ++at) {
    // at starts at 1 so a leading '/' never gives an empty name. "/var/spool/x" makes "/var",
    // "/var/spool", then "/var/spool/x", and EEXIST at any step passes.
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Fail(cause);
  }
  struct stat st {};
  // Catches a name held by something other than a folder, which mkdir lets pass as EEXIST.
  if (::stat(dir.c_str(), &st) != 0) return Fail(cause);
  if (!S_ISDIR(st.st_mode)) {
    cause = Cause(ENOTDIR);
    return false;
  }
  return true;
}

bool ListSpoolFolder(const std::string& dir, std::vector<std::string>& leaves, std::string& cause) {
  leaves.clear();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(cause);
  while (const dirent* e = ::readdir(d)) {
    const std::string leaf = e->d_name;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW keeps links out even when they point at regular files; "." and ".." fail
    // S_ISREG.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      leaves.push_back(leaf);
  }
  ::closedir(d);
  return true;
}

bool SyncSpoolFolder(const std::string& dir, std::string& cause) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(cause);
  const bool ok = ::fsync(fd) == 0;
  // Fail runs before close so the errno from fsync is kept.
  if (!ok) Fail(cause);
  ::close(fd);
  return ok;
}

bool ReplaceSpoolFile(const std::string& from, const std::string& to, std::string& cause) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(cause);
  const size_t slash = to.rfind('/');
  // The rename stands durably once the folder holding `to` is fsynced. "a/b" syncs "a/", and a
  // bare name syncs ".".
  return SyncSpoolFolder(slash == std::string::npos ? "." : to.substr(0, slash + 1), cause);
}

bool RemoveSpoolFile(const std::string& name, std::string& cause) {
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) return Fail(cause);
  return true;
}
