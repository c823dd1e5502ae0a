// Why a device would not open, and who holds a busy one: access, owner and group on Linux,
// the kernel's lock table, the open files under /proc, and a brief open of the device.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cp1251.h"
#include "net_device.h"
#include "posix_device.h"
#include "serial_ports.h"
#include "system_error_text.h"

namespace {

// A file of /proc or /sys, read whole. No iostreams: their start-up cost would reach every
// program linking the protocol, the headless poller's start included.
std::string ReadSmallFile(const std::string& name) {
  std::string bytes;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return bytes;
}

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// PIDs holding an flock on the file (st_dev, st_ino), from the kernel's lock table.
void LockHolders(const std::string& proc_root, const struct stat& st, std::set<long>& pids) {
  const std::string table = ReadSmallFile(proc_root + "/locks");
  char want[64];
  std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  for (size_t start = 0; start < table.size();) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(start, end - start);
    start = end + 1;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:123 0 EOF"; waiters carry "->" and hold nothing.
    char kind[16] = "", id[64] = "";
    long pid = 0;
    if (std::sscanf(line.c_str(), "%*s %15s %*s %*s %ld %63s", kind, &pid, id) != 3) continue;
    if (std::strcmp(kind, "->") == 0 || std::strcmp(id, want) != 0) continue;
    pids.insert(pid);
  }
}

// PIDs with the character device `rdev` among their open files (those this process may see).
void OpenHolders(const std::string& proc_root, dev_t rdev, std::set<long>& pids) {
  DIR* proc = opendir(proc_root.c_str());
  if (proc == nullptr) return;
  while (const dirent* p = readdir(proc)) {
    if (!AllDigits(p->d_name)) continue;
    const std::string fd_dir = proc_root + "/" + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* f = readdir(fds)) {
      if (!AllDigits(f->d_name)) continue;
      struct stat st {};
      if (stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
          st.st_rdev == rdev) {
        pids.insert(std::strtol(p->d_name, nullptr, 10));
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
}

// "name (PID n)" of each process, joined by ", ".
std::string NamesOf(const std::string& proc_root, const std::set<long>& pids) {
  std::string text;
  for (long pid : pids) {
    std::string comm = ReadSmallFile(proc_root + "/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
    if (!text.empty()) text += ", ";
    text += (comm.empty() ? std::string("?") : comm) + " (PID " + std::to_string(pid) + ")";
  }
  return text;
}

// The PIDs other than this process that lock `device` (`locks`) or have it open (`opens`).
std::set<long> HolderPids(const std::string& device, bool locks, bool opens,
                          const std::string& proc_root) {
  std::set<long> pids;
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return pids;
  if (locks) LockHolders(proc_root, st, pids);
  if (opens && S_ISCHR(st.st_mode)) OpenHolders(proc_root, st.st_rdev, pids);
  pids.erase(static_cast<long>(getpid()));
  return pids;
}

// The name of user `uid`, or its number.
std::string UserName(uid_t uid) {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = getpwuid_r(uid, &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return std::to_string(uid);
    return found->pw_name;
  }
}

// The name of group `gid`; empty when the group database does not know it.
std::string GroupName(gid_t gid) {
  const long hint = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  group entry{};
  group* found = nullptr;
  for (;;) {
    const int rc = getgrgid_r(gid, &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->gr_name == nullptr) return {};
    return found->gr_name;
  }
}

}  // namespace

PortFailure ProbePortDevice(const std::string& device) {
  if (IsNetworkDevice(device)) return ProbeNetDevice(device);
  PortFailure f;
  f.strDevice = device;
  auto fail = [&f](int kind, int error) {
    f.nKind = kind;
    f.nSystemError = error;
    f.strSystemText = SystemErrorText(error);
    return f;
  };
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) {
    const int error = errno;
    f.bPathDenied = error == EACCES;
    return fail(error == EACCES ? PORT_NO_PERMISSION : PORT_NOT_FOUND, error);
  }
  if (!S_ISCHR(st.st_mode)) return fail(PORT_NOT_TERMINAL, S_ISDIR(st.st_mode) ? EISDIR : ENOTTY);
  if (faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) FillAccessAdvice(st, f);
    return fail(error == EACCES || error == EPERM ? PORT_NO_PERMISSION : PORT_OTHER, error);
  }
  // Another program's lock refuses the line's own flock.
  f.strHolder = FindHolders(device, HolderKind::kLock);
  if (!f.strHolder.empty()) {
    f.strOpenBy = FindHolders(device, HolderKind::kOpenOnly);
    return fail(PORT_BUSY, EWOULDBLOCK);
  }
  // Exclusive mode (TIOCEXCL) and every other refusal show only in an open, made as the
  // line makes it: no lock, no settings, no byte on the line.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const int kind = PortFailureKindOfOpenError(error);
    if (kind == PORT_BUSY) f.strHolder = FindHolders(device, HolderKind::kOpen);
    if (kind == PORT_NO_PERMISSION) FillAccessAdvice(st, f);
    return fail(kind, error);
  }
  const bool terminal = ::isatty(fd) != 0;
  ::close(fd);
  if (!terminal) return fail(PORT_NOT_TERMINAL, ENOTTY);
  // Programs that merely have it open do not stand in the way; the user hears of them.
  PortFailure none;
  none.strOpenBy = FindHolders(device, HolderKind::kOpenOnly);
  return none;
}

std::string FindPortHolders(const std::string& device, const std::string& proc_root) {
  return NamesOf(proc_root, HolderPids(device, true, true, proc_root));
}

std::string FindHolders(const std::string& device, HolderKind kind, const std::string& proc_root) {
  if (kind == HolderKind::kLock)
    return NamesOf(proc_root, HolderPids(device, true, false, proc_root));
  std::set<long> pids = HolderPids(device, false, true, proc_root);
  if (kind == HolderKind::kOpenOnly) {
    for (long pid : HolderPids(device, true, false, proc_root)) pids.erase(pid);
  }
  return NamesOf(proc_root, pids);
}

std::string DeviceAccessGroup(const struct stat& st) {
  constexpr mode_t kReadWrite = S_IRGRP | S_IWGRP;
  if (st.st_gid == 0 || (st.st_mode & kReadWrite) != kReadWrite) return {};
  return GroupName(st.st_gid);
}

void FillAccessAdvice(const struct stat& st, PortFailure& f) {
  constexpr mode_t kReadWrite = S_IRGRP | S_IWGRP;
  if (st.st_gid != 0 && (st.st_mode & kReadWrite) == kReadWrite) {
    // Joining the group helps; its name may still be unknown.
    f.strGroup = DeviceAccessGroup(st);
    f.bGroupJoined = !f.strGroup.empty() && JoinedGroupSinceLogin(st.st_gid);
    return;
  }
  f.strOwner = UserName(st.st_uid);
  f.strOwnerGroup = GroupName(st.st_gid);
  if (f.strOwnerGroup.empty()) f.strOwnerGroup = std::to_string(st.st_gid);
  f.nMode = static_cast<int>(st.st_mode & 07777);
}

int PortFailureKindOfOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return PORT_NOT_FOUND;
    case EACCES:
    case EPERM:
      return PORT_NO_PERMISSION;
    case EBUSY:  // TIOCEXCL of another opener
      return PORT_BUSY;
    case EISDIR:
      return PORT_NOT_TERMINAL;
    default:
      return PORT_OTHER;
  }
}

bool JoinedGroupSinceLogin(gid_t gid) {
  const int n = getgroups(0, nullptr);
  if (n < 0) return false;
  std::vector<gid_t> mine(static_cast<size_t>(n) + 1);
  const int got = getgroups(n, mine.data());
  if (getegid() == gid || std::find(mine.begin(), mine.begin() + std::max(got, 0), gid) !=
                              mine.begin() + std::max(got, 0)) {
    return false;  // the process has the group: joining is not what is missing
  }
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd entry{};
  passwd* user = nullptr;
  if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &user) != 0 || user == nullptr) {
    return false;
  }
  int count = 64;
  std::vector<gid_t> listed(static_cast<size_t>(count));
  if (getgrouplist(user->pw_name, user->pw_gid, listed.data(), &count) < 0) {
    listed.resize(static_cast<size_t>(count));
    if (getgrouplist(user->pw_name, user->pw_gid, listed.data(), &count) < 0) return false;
  }
  listed.resize(static_cast<size_t>(count));
  return std::find(listed.begin(), listed.end(), gid) != listed.end();
}

std::string CachedPortHolders(const std::string& device, HolderKind kind) {
  struct Entry {
    std::chrono::steady_clock::time_point when;
    std::string holders;
  };
  // Lines of a plan fail on their own threads.
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  static std::map<std::pair<std::string, HolderKind>, Entry> cache;
  const auto now = std::chrono::steady_clock::now();
  const auto key = std::make_pair(device, kind);
  auto it = cache.find(key);
  if (it != cache.end() && now - it->second.when < std::chrono::seconds(2)) {
    return it->second.holders;
  }
  if (cache.size() > 64) cache.clear();
  std::string holders = FindHolders(device, kind);
  cache[key] = Entry{now, holders};
  return holders;
}
