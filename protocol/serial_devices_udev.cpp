// The serial devices of this computer on Linux, from libudev: one record per tty, with its
// links, bus, driver, maker, model, serial number and UART type.
//
// libudev is loaded when the list is first asked for, not linked: the window and the
// headless poller start without it, and a system without it still polls.
#include <dirent.h>
#include <dlfcn.h>
#include <libudev.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cp1251.h"
#include "serial_ports.h"

namespace {

// The libudev functions the list needs, resolved from the shared library.
struct UdevApi {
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
  fn = reinterpret_cast<F>(dlsym(lib, symbol));
  return fn != nullptr;
}

// The loaded library, or null with the reason in `error`. Loaded once per process.
const UdevApi* LoadUdev(std::string& error) {
  static UdevApi api;
  static std::string load_error;
  static const bool loaded = [] {
    void* lib = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      load_error = why != nullptr ? why : "libudev.so.1";
      return false;
    }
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
    error = Cp1251FromUtf8("список устройств недоступен: ") + Cp1251FromSystemText(load_error);
    return nullptr;
  }
  return &api;
}

std::string Str(const char* s) {
  return s != nullptr ? s : "";
}

// A udev text with its "\x20"-style escapes and underscores for spaces made readable.
std::string Readable(std::string s) {
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

// Links under /dev/serial that point at `node`. Only needed when the device database has
// no record of the device's links (no udev daemon, /dev from the host).
std::vector<std::string> SerialLinksTo(const std::string& node) {
  std::vector<std::string> links;
  char node_real[PATH_MAX];
  if (realpath(node.c_str(), node_real) == nullptr) return links;
  for (const char* dir : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
    DIR* d = opendir(dir);
    if (d == nullptr) continue;
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string link = std::string(dir) + "/" + e->d_name;
      char real[PATH_MAX];
      if (realpath(link.c_str(), real) != nullptr && std::strcmp(real, node_real) == 0) {
        links.push_back(link);
      }
    }
    closedir(d);
  }
  std::sort(links.begin(), links.end());
  return links;
}

SerialDeviceRecord RecordOf(const UdevApi& u, udev_device* dev) {
  SerialDeviceRecord r;
  r.strSysName = Str(u.sysname(dev));
  r.strNode = Str(u.devnode(dev));
  if (r.strNode.empty() && !r.strSysName.empty()) r.strNode = "/dev/" + r.strSysName;
  for (udev_list_entry* e = u.devlinks(dev); e != nullptr; e = u.next(e)) {
    r.links.push_back(Str(u.name(e)));
  }
  if (r.links.empty()) r.links = SerialLinksTo(r.strNode);

  udev_device* parent = u.parent(dev);
  if (parent == nullptr) return r;  // a virtual tty
  // The first driver up the tree that says what the device is; "port"
  // and "ctrl" are the serial core's own layers between a UART and its tty.
  for (udev_device* p = parent; p != nullptr && r.strDriver.empty(); p = u.parent(p)) {
    r.strDriver = Str(u.driver(p));
    if (r.strDriver == "port" || r.strDriver == "ctrl") r.strDriver.clear();
  }
  if (udev_device* usb = u.parent_with(dev, "usb", "usb_device")) {
    r.strBus = "usb";
    r.strVendor = Str(u.sysattr(usb, "manufacturer"));
    r.strModel = Str(u.sysattr(usb, "product"));
    r.strSerial = Str(u.sysattr(usb, "serial"));
    r.strVendorId = Str(u.sysattr(usb, "idVendor"));
    r.strModelId = Str(u.sysattr(usb, "idProduct"));
  } else {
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
    if (end != type) r.nUartType = static_cast<int>(std::clamp(t, 0L, long{INT_MAX}));
  }
  return r;
}

}  // namespace

bool ReadSerialDeviceRecords(std::vector<SerialDeviceRecord>& records, std::string& error) {
  records.clear();
  const UdevApi* u = LoadUdev(error);
  if (u == nullptr) return false;
  udev* ctx = u->new_();
  if (ctx == nullptr) {
    error = Cp1251FromUtf8("список устройств недоступен: udev_new");
    return false;
  }
  udev_enumerate* en = u->enumerate_new(ctx);
  bool ok = en != nullptr && u->add_match_subsystem(en, "tty") >= 0 && u->scan_devices(en) >= 0;
  if (ok) {
    for (udev_list_entry* e = u->enumerate_list(en); e != nullptr; e = u->next(e)) {
      udev_device* dev = u->device_from_syspath(ctx, u->name(e));
      if (dev == nullptr) continue;
      records.push_back(RecordOf(*u, dev));
      u->device_unref(dev);
    }
  } else {
    error = Cp1251FromUtf8("список устройств недоступен: не удалось прочитать устройства tty");
  }
  if (en != nullptr) u->enumerate_unref(en);
  u->unref(ctx);
  return ok;
}
