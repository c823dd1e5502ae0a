// The user's port map on disk: which device each COM port opens, shared by the window and the
// headless poller of the same user.
#pragma once

#include <string>

#include "serial_ports.h"

// The map's file: "ports" in the tool's configuration folder (platform.h). Empty where
// there is none.
std::string PortMapFileName();

// Reads the map in `file`. A missing file is an empty map, not a failure; an unreadable one
// leaves `map` empty and gives the cause, Windows-1251.
bool LoadPortMap(const std::string& file, CPortMap& map, std::string& cause);

// Writes the map to `file`, making its folder when missing. False with the cause.
bool SavePortMap(const std::string& file, const CPortMap& map, std::string& cause);

// At the start of a front end: the devices of the ports from PARAMPOLL_COM<n> and the
// user's map. False with the cause when the map file exists but cannot be read; `devices`
// then has the environment's devices alone, and polling goes on without the map.
bool LoadPortDevices(CPortDevices& devices, std::string& cause);
