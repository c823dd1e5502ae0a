// What polling needs of the operating system, in one place per platform: the tool's files
// (the settings file and the measurement log), the local clock and the system's texts.
// platform_posix.cpp implements it on POSIX.
//
// Every file is opened for one operation and closed again; while open it is held
// exclusively, so a file another program holds makes the operation fail instead of mixing
// writes. Causes of failures are Windows-1251 texts for the file-error report.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "clock.h"

// True when `name` exists and opens for reading. Never blocks, never creates the file.
bool FileOpensForReading(const char* name);

// Why a file could not be read: there is no such file, or the cause (Windows-1251).
struct FileReadFailure {
  bool bMissing = false;
  std::string strCause;
};

// Reads up to `max_size` bytes of `name` from its start, under an exclusive lock taken
// without waiting. False when the file cannot be opened, locked or read; `failure`, when
// given, then says why.
bool ReadLockedFile(const char* name, size_t max_size, std::string& bytes,
                    FileReadFailure* failure = nullptr);

// Appends `bytes` to `name` (created when missing, contents kept) under an exclusive lock
// taken without waiting, flushes it to the disk and closes it. An empty write still creates
// the file. On failure returns false with the cause; the bytes of a failed write are taken
// back out of the file, so it reads as before and a later write of the same bytes leaves
// them there once and whole.
bool AppendLockedFile(const char* name, std::string_view bytes, std::string& cause);

// Replaces the contents of `name` (created when missing) with `bytes` under an exclusive lock
// taken without waiting, flushes it to the disk and closes it. A file another program holds
// is left as it was. On failure returns false with the cause.
bool ReplaceLockedFile(const char* name, std::string_view bytes, std::string& cause);

// The file `leaf` in the tool's folder of the user's configuration: $XDG_CONFIG_HOME/parampoll
// or ~/.config/parampoll on POSIX. Empty where the platform keeps no such file (Windows names
// its ports itself) or no home folder is known.
std::string UserConfigFileName(const char* leaf);

// Creates the folder that holds `name`, with any missing parents, readable only by the
// user. False with the cause.
bool MakeFolderFor(const char* name, std::string& cause);
