// The serial device list on Linux, from libudev, and what stands behind a port's device.
//
// libudev is loaded when the list is first asked for, not linked: the window and the
// headless poller start without it, and a system without it still polls.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <libudev.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cp1251.h"
#include "posix_device.h"
#include "serial_ports.h"

namespace {

// The libudev functions the list needs, resolved from the shared library.
struct UdevApi {
  // Each member holds the address of the libudev function of the same type, filled by LoadUdev
  // through dlsym; the names are shortened because callers go through `u->`.
  decltype(&udev_new) new_;
  decltype(&udev_unref) unref;
  decltype(&udev_enumerate_new) enumerate_new;
  decltype(&udev_enumerate_unref) enumerate_unref;
  decltype(&udev_enumerate_add_match_subsystem) add_match_subsystem;
  decltype(&udev_enumerate_scan_devices) scan_devices;
  decltype(&udev_enumerate_get_list_entry) enumerate_list;
  decltype(&udev_list_entry_get_next) next;
  decltype(&udev_list_entry_get_name) name;
  decltype(&udev_device_new_from_syspath) device_from_syspath;
  decltype(&udev_device_unref) device_unref;
  decltype(&udev_device_get_devnode) devnode;
  decltype(&udev_device_get_sysname) sysname;
  decltype(&udev_device_get_devlinks_list_entry) devlinks;
  decltype(&udev_device_get_property_value) property;
  decltype(&udev_device_get_sysattr_value) sysattr;
  decltype(&udev_device_get_parent) parent;
  decltype(&udev_device_get_parent_with_subsystem_devtype) parent_with;
  decltype(&udev_device_get_subsystem) subsystem;
  decltype(&udev_device_get_driver) driver;
};

template <typename F>
bool Resolve(void* lib, const char* symbol, F& fn) {
  // dlsym gives null for a symbol the library lacks, so the result also reports whether this one
  // symbol was found.
  fn = reinterpret_cast<F>(dlsym(lib, symbol));
  return fn != nullptr;
}

// The loaded library, or null with the reason in `error`. Loaded once per process.
const UdevApi* LoadUdev(std::string& error) {
  // The statics live for the whole process and the library is never closed, so the returned
  // pointers stay valid after the first call.
  static UdevApi api;
  static std::string load_error;
  // The lambda runs once, on the first call; a failure is remembered too, so later calls give the
  // same error without trying to load again.
  static const bool loaded = [] {
    // RTLD_NOW resolves everything at load time, and RTLD_LOCAL keeps libudev's symbols from
    // resolving other libraries' references.
    void* lib = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      load_error = why != nullptr ? why : "libudev.so.1";
      return false;
    }
    // The && chain stops at the first missing symbol and leaves the later members unset, which is
    // harmless because `loaded` is then false.
    const bool all =
        Resolve(lib, "udev_new", api.new_) && Resolve(lib, "udev_unref", api.unref) &&
        Resolve(lib, "udev_enumerate_new", api.enumerate_new) &&
        Resolve(lib, "udev_enumerate_unref", api.enumerate_unref) &&
        Resolve(lib, "udev_enumerate_add_match_subsystem", api.add_match_subsystem) &&
        Resolve(lib, "udev_enumerate_scan_devices", api.scan_devices) &&
        Resolve(lib, "udev_enumerate_get_list_entry", api.enumerate_list) &&
        Resolve(lib, "udev_list_entry_get_next", api.next) &&
        Resolve(lib, "udev_list_entry_get_name", api.name) &&
        Resolve(lib, "udev_device_new_from_syspath", api.device_from_syspath) &&
        Resolve(lib, "udev_device_unref", api.device_unref) &&
        Resolve(lib, "udev_device_get_devnode", api.devnode) &&
        Resolve(lib, "udev_device_get_sysname", api.sysname) &&
        Resolve(lib, "udev_device_get_devlinks_list_entry", api.devlinks) &&
        Resolve(lib, "udev_device_get_property_value", api.property) &&
        Resolve(lib, "udev_device_get_sysattr_value", api.sysattr) &&
        Resolve(lib, "udev_device_get_parent", api.parent) &&
        Resolve(lib, "udev_device_get_parent_with_subsystem_devtype", api.parent_with) &&
        Resolve(lib, "udev_device_get_subsystem", api.subsystem) &&
        Resolve(lib, "udev_device_get_driver", api.driver);
    if (!all) load_error = "libudev.so.1: a function is missing";
    return all;
  }();
  if (!loaded) {
    // The dlerror text comes from the system locale, so it is converted separately from the fixed
    // UTF-8 prefix.
    error = Cp1251FromUtf8("список устройств недоступен: ") + Cp1251FromSystemText(load_error);
    return nullptr;
  }
  return &api;
}

// libudev getters give null where a value is absent; callers treat that the same as an empty text.
std::string Str(const char* s) {
  return s != nullptr ? s : "";
}

// A udev text with its "\x20"-style escapes and underscores for spaces made readable.
std::string Readable(std::string s) {
  // udev's ID_VENDOR and ID_MODEL values carry underscores where the device had spaces, e.g.
  // "FT232R_USB_UART" becomes "FT232R USB UART".
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

// Links under /dev/serial that point at `node`. Only needed when the device database has
// no record of the device's links (no udev daemon, /dev from the host).
std::vector<std::string> SerialLinksTo(const std::string& node) {
  std::vector<std::string> links;
  char node_real[PATH_MAX];
  // Both the node and each link are reduced to canonical paths, so a link matches however it is
  // written, relative or through other links; a node that cannot be resolved gets no links.
  if (realpath(node.c_str(), node_real) == nullptr) return links;
  for (const char* dir : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
    DIR* d = opendir(dir);
    if (d == nullptr) continue;
    while (const dirent* e = readdir(d)) {
      // This skips "." and ".." along with any hidden entry.
      if (e->d_name[0] == '.') continue;
      const std::string link = std::string(dir) + "/" + e->d_name;
      char real[PATH_MAX];
      if (realpath(link.c_str(), real) != nullptr && std::strcmp(real, node_real) == 0) {
        links.push_back(link);
      }
    }
    closedir(d);
  }
  // directory order is arbitrary; sorting keeps the list the same from one run to the next.
  std::sort(links.begin(), links.end());
  return links;
}

SerialDeviceRecord RecordOf(const UdevApi& u, udev_device* dev) {
  SerialDeviceRecord r;
  r.strSysName = Str(u.sysname(dev));
  r.strNode = Str(u.devnode(dev));
  // A device without a devnode property still gets a node path built from its kernel name.
  if (r.strNode.empty() && !r.strSysName.empty()) r.strNode = "/dev/" + r.strSysName;
  for (udev_list_entry* e = u.devlinks(dev); e != nullptr; e = u.next(e)) {
    r.links.push_back(Str(u.name(e)));
  }
  // The scan of /dev/serial runs only when udev recorded no links at all.
  if (r.links.empty()) r.links = SerialLinksTo(r.strNode);

  udev_device* parent = u.parent(dev);
  if (parent == nullptr) return r;  // a virtual tty
  // The first driver up the tree that says what the device is; "port"
  // and "ctrl" are the serial core's own layers between a UART and its tty.
  for (udev_device* p = parent; p != nullptr && r.strDriver.empty(); p = u.parent(p)) {
    r.strDriver = Str(u.driver(p));
    if (r.strDriver == "port" || r.strDriver == "ctrl") r.strDriver.clear();
  }
  // Any USB ancestor makes the bus "usb" and supplies the maker, model, serial and ids straight
  // from the device's own descriptors.
  if (udev_device* usb = u.parent_with(dev, "usb", "usb_device")) {
    r.strBus = "usb";
    r.strVendor = Str(u.sysattr(usb, "manufacturer"));
    r.strModel = Str(u.sysattr(usb, "product"));
    r.strSerial = Str(u.sysattr(usb, "serial"));
    r.strVendorId = Str(u.sysattr(usb, "idVendor"));
    r.strModelId = Str(u.sysattr(usb, "idProduct"));
  } else {
    // Without USB, udev's ID_BUS is tried first, then the subsystem of the nearest ancestor that
    // has one, e.g. "pnp" or "platform".
    r.strBus = Str(u.property(dev, "ID_BUS"));
    for (udev_device* p = parent; p != nullptr && r.strBus.empty(); p = u.parent(p)) {
      r.strBus = Str(u.subsystem(p));
    }
  }
  // What the database adds where the device itself said nothing.
  if (r.strVendor.empty()) r.strVendor = Str(u.property(dev, "ID_VENDOR_FROM_DATABASE"));
  if (r.strVendor.empty()) r.strVendor = Readable(Str(u.property(dev, "ID_VENDOR")));
  if (r.strModel.empty()) r.strModel = Str(u.property(dev, "ID_MODEL_FROM_DATABASE"));
  if (r.strModel.empty()) r.strModel = Readable(Str(u.property(dev, "ID_MODEL")));
  if (r.strSerial.empty()) r.strSerial = Str(u.property(dev, "ID_SERIAL_SHORT"));
  // Ports of the kernel's serial core tell their UART type; 0 means none answered.
  if (const char* type = u.sysattr(dev, "type")) {
    char* end = nullptr;
    const long t = std::strtol(type, &end, 10);
    // Text that does not start with a number leaves -1; "4" gives 4, and a negative value such as
    // "-1" clamps to 0, meaning no UART.
    if (end != type) r.nUartType = static_cast<int>(std::clamp(t, 0L, long{INT_MAX}));
  }
  return r;
}

// A file of /proc or /sys, read whole. No iostreams: their start-up cost would reach every
// program linking the protocol, the headless poller's start included.
std::string ReadSmallFile(const std::string& name) {
  std::string bytes;
  // O_NONBLOCK keeps the open and read from waiting on a file that would block, and O_NOCTTY stops
  // a tty from becoming the controlling terminal.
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
  // An empty name is not a number, so entries such as "self" or "" never pass for a PID or a
  // descriptor.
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
  // The kernel lock table writes the device as hexadecimal major:minor and the inode in decimal,
  // e.g. device 0:5 with inode 123 gives "00:05:123".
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
    // The fields are skipped index, kind, two skipped columns, PID and device id. Any line without
    // all three of these fields is passed over, whatever lock kind it lists.
    if (std::sscanf(line.c_str(), "%*s %15s %*s %*s %ld %63s", kind, &pid, id) != 3) continue;
    // A row queued behind another lock has "->" in the kind column, so it is never counted as a
    // holder.
    if (std::strcmp(kind, "->") == 0 || std::strcmp(id, want) != 0) continue;
    pids.insert(pid);
  }
}

// PIDs with the character device `rdev` among their open files (those this process may see).
void OpenHolders(const std::string& proc_root, dev_t rdev, std::set<long>& pids) {
  DIR* proc = opendir(proc_root.c_str());
  if (proc == nullptr) return;
  while (const dirent* p = readdir(proc)) {
    // Only numeric entries of /proc are processes.
    if (!AllDigits(p->d_name)) continue;
    const std::string fd_dir = proc_root + "/" + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    // A process whose descriptor directory cannot be opened, usually another user's, is passed
    // over silently.
    if (fds == nullptr) continue;
    while (const dirent* f = readdir(fds)) {
      if (!AllDigits(f->d_name)) continue;
      struct stat st {};
      // stat follows each descriptor link to the open file; only a character device with the same
      // device number counts, whatever path it was opened by.
      if (stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
          st.st_rdev == rdev) {
        pids.insert(std::strtol(p->d_name, nullptr, 10));
        // One matching descriptor is enough to list the process, so its other descriptors are not
        // examined.
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
}

}  // namespace

bool ReadSerialDeviceRecords(std::vector<SerialDeviceRecord>& records, std::string& error) {
  // The list is cleared first, so a failure leaves it empty rather than stale.
  records.clear();
  const UdevApi* u = LoadUdev(error);
  if (u == nullptr) return false;
  udev* ctx = u->new_();
  if (ctx == nullptr) {
    error = Cp1251FromUtf8("список устройств недоступен: udev_new");
    return false;
  }
  udev_enumerate* en = u->enumerate_new(ctx);
  // Only devices of the tty subsystem are listed; a failure at any of these three steps fails the
  // whole read.
  bool ok = en != nullptr && u->add_match_subsystem(en, "tty") >= 0 && u->scan_devices(en) >= 0;
  if (ok) {
    for (udev_list_entry* e = u->enumerate_list(en); e != nullptr; e = u->next(e)) {
      udev_device* dev = u->device_from_syspath(ctx, u->name(e));
      if (dev == nullptr) continue;
      records.push_back(RecordOf(*u, dev));
      // RecordOf copies every text into std::string, so the device can be released right after.
      u->device_unref(dev);
    }
  } else {
    error = Cp1251FromUtf8("список устройств недоступен: не удалось прочитать устройства tty");
  }
  // The enumeration is released before the context it was created from.
  if (en != nullptr) u->enumerate_unref(en);
  u->unref(ctx);
  return ok;
}

std::string ExpandDeviceName(const std::string& name, const std::string& dev_root) {
  // Empty names and names with a slash, whether absolute or relative paths, are kept unchanged.
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const std::string link = dev_root + "/serial/by-id/" + name;
  struct stat st {};
  // lstat does not follow the link, so the name still expands while the adapter is unplugged and
  // its by-id link dangles.
  return lstat(link.c_str(), &st) == 0 ? link : name;
}

PortDeviceState InspectPortDevice(const CPortDevices& devices, int n) {
  PortDeviceState s;
  s.strDevice = devices.Device(n, &s.nSource);
  struct stat st {};
  // stat follows links, so a link whose adapter is gone counts as absent.
  s.bPresent = stat(s.strDevice.c_str(), &st) == 0;
  struct stat lst {};
  if (s.bPresent && lstat(s.strDevice.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char real[PATH_MAX];
    // e.g. a by-id link resolves to "/dev/ttyUSB1"; a plain node leaves strCurrent empty.
    if (realpath(s.strDevice.c_str(), real) != nullptr) s.strCurrent = real;
  }
  return s;
}

PortFailure ProbePortDevice(const std::string& device) {
  PortFailure f;
  f.strDevice = device;
  // The lambda sets the kind and errno text on `f` and returns a copy of it, so each exit keeps
  // the path fields set before it.
  auto fail = [&f](int kind, int error) {
    f.nKind = kind;
    f.nSystemError = error;
    f.strSystemText = Cp1251FromSystemText(std::strerror(error));
    return f;
  };
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) {
    const int error = errno;
    // EACCES from stat means a directory on the path denied search, not the device itself.
    f.bPathDenied = error == EACCES;
    return fail(error == EACCES ? PORT_NO_PERMISSION : PORT_NOT_FOUND, error);
  }
  // A directory is reported as EISDIR, any other file that is not a character device as ENOTTY.
  if (!S_ISCHR(st.st_mode)) return fail(PORT_NOT_TERMINAL, S_ISDIR(st.st_mode) ? EISDIR : ENOTTY);
  // AT_EACCESS checks with the effective user and groups, the same ones the open itself would use.
  if (faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      f.strGroup = DeviceAccessGroup(st);
      // The group name is worked out only for a refusal of permission; bGroupJoined is looked up
      // only when a group could grant access.
      f.bGroupJoined = !f.strGroup.empty() && JoinedGroupSinceLogin(st.st_gid);
    }
    return fail(error == EACCES || error == EPERM ? PORT_NO_PERMISSION : PORT_OTHER, error);
  }
  f.strHolder = FindPortHolders(device);
  if (!f.strHolder.empty()) return fail(PORT_BUSY, EBUSY);
  return PortFailure{};
}

std::string FindPortHolders(const std::string& device, const std::string& proc_root) {
  struct stat st {};
  // A device that cannot be stat-ed yields no holders.
  if (stat(device.c_str(), &st) != 0) return {};
  std::set<long> pids;
  LockHolders(proc_root, st, pids);
  // Locks are matched by inode for any file; open descriptors are matched only for a character
  // device, by its device number.
  if (S_ISCHR(st.st_mode)) OpenHolders(proc_root, st.st_rdev, pids);
  // The tool's own open of the line is not another program holding it.
  pids.erase(static_cast<long>(getpid()));
  std::string text;
  // The set gives each PID once, in ascending order, e.g. "name (PID 88), name (PID 1234)".
  for (long pid : pids) {
    std::string comm = ReadSmallFile(proc_root + "/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
    if (!text.empty()) text += ", ";
    // A process that has exited or whose name is unreadable shows as "?".
    text += (comm.empty() ? std::string("?") : comm) + " (PID " + std::to_string(pid) + ")";
  }
  return text;
}

std::string DeviceAccessGroup(const struct stat& st) {
  constexpr mode_t kReadWrite = S_IRGRP | S_IWGRP;
  // A group is named only when it is not root's and has both read and write permission, since only
  // then would joining it grant access.
  if (st.st_gid == 0 || (st.st_mode & kReadWrite) != kReadWrite) return {};
  const long hint = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  group entry{};
  group* found = nullptr;
  for (;;) {
    const int rc = getgrgid_r(st.st_gid, &entry, buf.data(), buf.size(), &found);
    // A buffer too small for the group entry is doubled and the lookup retried, up to 1 MiB;
    // beyond that, or on any other failure, no group is named.
    if (rc == ERANGE && buf.size() < (size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->gr_name == nullptr) return {};
    return found->gr_name;
  }
}

bool JoinedGroupSinceLogin(gid_t gid) {
  const int n = getgroups(0, nullptr);
  if (n < 0) return false;
  // The extra element keeps the buffer non-empty when getgroups reports zero groups.
  std::vector<gid_t> mine(static_cast<size_t>(n) + 1);
  const int got = getgroups(n, mine.data());
  // A failed second getgroups call counts as no supplementary groups, so only the effective group
  // decides.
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
  // getgrouplist sets `count` to the number needed when 64 is too few, so the second call gets a
  // buffer of exactly that size.
  int count = 64;
  std::vector<gid_t> listed(static_cast<size_t>(count));
  if (getgrouplist(user->pw_name, user->pw_gid, listed.data(), &count) < 0) {
    listed.resize(static_cast<size_t>(count));
    if (getgrouplist(user->pw_name, user->pw_gid, listed.data(), &count) < 0) return false;
  }
  listed.resize(static_cast<size_t>(count));
  // The account lists the group but the process lacks it, which holds when the user was added to
  // the group after this login began.
  return std::find(listed.begin(), listed.end(), gid) != listed.end();
}

std::string CachedPortHolders(const std::string& device) {
  struct Entry {
    std::chrono::steady_clock::time_point when;
    std::string holders;
  };
  static std::map<std::string, Entry> cache;
  const auto now = std::chrono::steady_clock::now();
  auto it = cache.find(device);
  // Results less than two seconds old are reused, so frequent redraws such as tool tips do not
  // rescan /proc for every device each time.
  if (it != cache.end() && now - it->second.when < std::chrono::seconds(2)) {
    return it->second.holders;
  }
  // Once there are more than 64 devices, every entry is dropped at once, which bounds the cache
  // without tracking age.
  if (cache.size() > 64) cache.clear();
  std::string holders = FindPortHolders(device);
  cache[device] = Entry{now, holders};
  return holders;
}
