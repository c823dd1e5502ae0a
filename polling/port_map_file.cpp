/*
 * Loads and saves the user's port map file, and builds the port devices from the environment and
 * that map. Each load starts from an empty map, so a failed load leaves the map empty.
 */
#include "port_map_file.h"

#include "cp1251.h"
#include "platform.h"

namespace {
// Far more than nine ports ever need; a larger file is not a port map.
constexpr size_t kMaxPortMapSize = 64 * 1024;
}  // namespace

std::string PortMapFileName() {
  return UserConfigFileName("ports");
}

bool LoadPortMap(const std::string& file, CPortMap& map, std::string& cause) {
  map = CPortMap{};
  // An empty name, or a file that does not open, counts as having no map and succeeds.
  if (file.empty() || !FileOpensForReading(file.c_str())) return true;
  std::string bytes;
  if (!ReadLockedFile(file.c_str(), kMaxPortMapSize, bytes)) {
    // The cause is given in Windows-1251.
    cause = Cp1251FromUtf8("файл не открывается или занят");
    return false;
  }
  map = DecodePortMap(bytes);
  return true;
}

bool SavePortMap(const std::string& file, const CPortMap& map, std::string& cause) {
  // With an empty name nothing is saved and `cause` is left untouched.
  if (file.empty()) return false;
  return MakeFolderFor(file.c_str(), cause) &&
         ReplaceLockedFile(file.c_str(), EncodePortMap(map), cause);
}

bool LoadPortDevices(CPortDevices& devices, std::string& cause) {
  devices = CPortDevices::FromEnvironment();
  CPortMap map;
  const bool ok = LoadPortMap(PortMapFileName(), map, cause);
  // The map is set even after a failed load, when it is empty.
  devices.SetMap(map);
  return ok;
}
