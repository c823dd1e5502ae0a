// Helpers shared by the POSIX serial line and the device list.
#pragma once

#include <sys/stat.h>

#include <string>

#include "serial_line.h"

// The group owning a device when joining it would give access: its group bits allow reading
// and writing, and it is not root's group. Empty otherwise or when the name is unknown.
std::string DeviceAccessGroup(const struct stat& st);

// True when the group database lists the user of this process in group `gid` while the
// process does not have that group: the user joined it after logging in.
bool JoinedGroupSinceLogin(gid_t gid);

// What would give the user access to the device `st` describes, into `f`: the group to join
// (strGroup, bGroupJoined) where joining it helps, else the device's owner, group and mode
// (strOwner, strOwnerGroup, nMode) where its group gives nothing or is root's.
void FillAccessAdvice(const struct stat& st, PortFailure& f);

// The PortFailureKind of an errno that open(2) of a device gave.
int PortFailureKindOfOpenError(int error);

// How other programs hold a device.
enum class HolderKind {
  kLock,      // a lock on it (flock): the line's own lock is refused
  kOpen,      // having it open: one of them may have made it exclusive (TIOCEXCL)
  kOpenOnly,  // having it open without a lock: no refusal unless exclusive
};

// The programs other than this one that hold `device` in the way of `kind`, "name (PID n)"
// joined by ", ", found in `proc_root`; empty when none can be seen. Processes of other users
// are seen only through their locks.
std::string FindHolders(const std::string& device, HolderKind kind,
                        const std::string& proc_root = "/proc");

// FindHolders for a port that refused this process as busy, looked up at most once every
// two seconds per device and kind: a poll every 50 ms on a held port must not scan /proc
// each time.
std::string CachedPortHolders(const std::string& device, HolderKind kind);
