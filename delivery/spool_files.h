// What the spool needs of the operating system, one file per platform (spool_files_posix.cpp,
// spool_files_win32.cpp): a file written at given offsets, cut back and flushed to the disk,
// a lock on the folder, and the folder's listing, renames and removals. Names and causes of
// failures are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One file of the spool, open for reading and writing; closes on destruction.
class CSpoolFile {
 public:
  CSpoolFile() = default;
  ~CSpoolFile();
  CSpoolFile(const CSpoolFile&) = delete;
  CSpoolFile& operator=(const CSpoolFile&) = delete;

  // Opens `name`, creating it (readable by the user only) when `create`; a file open before is
  // closed first.
  bool Open(const std::string& name, bool create, std::string& cause);
  bool IsOpen() const;
  void Close();

  // Its size in bytes; false with the cause.
  bool Size(uint64_t& size, std::string& cause) const;
  // Reads up to `size` bytes from `offset`; fewer at the end of the file.
  bool ReadAt(uint64_t offset, size_t size, std::string& bytes, std::string& cause) const;
  // Writes all of `bytes` at `offset`; on failure some of them may be there.
  bool WriteAt(uint64_t offset, std::string_view bytes, std::string& cause);
  // Cuts the file to `size` bytes.
  bool Truncate(uint64_t size, std::string& cause);
  // Flushes its data to the disk.
  bool Sync(std::string& cause);

 private:
  intptr_t m_h = -1;  // the descriptor or the HANDLE
};

// An exclusive lock on a file, held until the object ends; another holder (another process,
// or another object in this one) makes Take fail at once instead of waiting.
class CSpoolLock {
 public:
  CSpoolLock() = default;
  ~CSpoolLock();
  CSpoolLock(const CSpoolLock&) = delete;
  CSpoolLock& operator=(const CSpoolLock&) = delete;

  // `busy` tells a lock held elsewhere from other failures.
  bool Take(const std::string& name, bool& busy, std::string& cause);
  void Release();

 private:
  intptr_t m_h = -1;
};

// Creates the folder with any missing parents, readable only by the user.
bool MakeSpoolFolder(const std::string& dir, std::string& cause);
// The names (leaves) of the regular files in `dir`.
bool ListSpoolFolder(const std::string& dir, std::vector<std::string>& leaves,
                     std::string& cause);
// Puts `from` in the place of `to` in one step and makes the change durable.
bool ReplaceSpoolFile(const std::string& from, const std::string& to, std::string& cause);
// Removes a file; a file already gone is no failure.
bool RemoveSpoolFile(const std::string& name, std::string& cause);
// Makes the folder's entries (files created, renamed or removed) durable.
bool SyncSpoolFolder(const std::string& dir, std::string& cause);
