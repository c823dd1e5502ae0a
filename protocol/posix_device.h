// Helpers shared by the POSIX serial line and the device list.
#pragma once

#include <sys/stat.h>

#include <string>

// The group owning a device when joining it would give access: its group bits allow reading
// and writing, and it is not root's group. Empty otherwise or when the name is unknown.
std::string DeviceAccessGroup(const struct stat& st);

// True when the group database lists the user of this process in group `gid` while the
// process does not have that group: the user joined it after logging in.
bool JoinedGroupSinceLogin(gid_t gid);

// FindPortHolders for a port that refused this process as busy, looked up at most once every
// two seconds per device: a poll every 50 ms on a held port must not scan /proc each time.
std::string CachedPortHolders(const std::string& device);
