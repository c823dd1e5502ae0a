// The spool's files on Win32: positioned ReadFile/WriteFile, FlushFileBuffers, and a lock file
// opened with share mode 0. Segment files are shared for reading, writing and deleting among
// the spool's own handles; the lock file keeps other processes out.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include "cp1251.h"
#include "spool_files.h"
#include "system_text_win.h"

namespace {

// Counts the UTF-16 units first, then converts into a string of exactly that size. Empty or
// unconvertible text gives an empty string.
std::wstring WideFromUtf8(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// A sharing or lock violation, the error a handle opened elsewhere with share mode 0 produces,
// gets the busy text also used on POSIX. Other codes go through Cp1251FromWin32Error and then to
// UTF-8.
std::string Cause(DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
    return "файл занят другим процессом";
  return Utf8FromCp1251(Cp1251FromWin32Error(error));
}

bool Fail(std::string& cause) {
  cause = Cause(GetLastError());
  return false;
}

HANDLE Handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Splits a 64-bit offset into the two 32-bit halves OVERLAPPED holds: 0x100000010 gives Offset
// 0x10 and OffsetHigh 1. On a handle opened without FILE_FLAG_OVERLAPPED, the call still completes
// before returning, at that position.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

CSpoolFile::~CSpoolFile() { Close(); }

bool CSpoolFile::Open(const std::string& name, bool create, std::string& cause) {
  Close();
  // Sharing read, write and delete lets the spool keep several handles on one segment and remove
  // or rename it while a handle is open. OPEN_ALWAYS creates a missing file.
  const HANDLE h = CreateFileW(WideFromUtf8(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(cause);
  m_h = reinterpret_cast<intptr_t>(h);
  return true;
}

bool CSpoolFile::IsOpen() const { return m_h != -1; }

void CSpoolFile::Close() {
  if (m_h != -1) CloseHandle(Handle(m_h));
  m_h = -1;
}

bool CSpoolFile::Size(uint64_t& size, std::string& cause) const {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(Handle(m_h), &n)) return Fail(cause);
  size = static_cast<uint64_t>(n.QuadPart);
  return true;
}

bool CSpoolFile::ReadAt(uint64_t offset, size_t size, std::string& bytes,
                        std::string& cause) const {
  bytes.resize(size);
  size_t got = 0;
  while (got < size) {
    OVERLAPPED o = At(offset + got);
    // The length is a DWORD, so a read goes in chunks of at most 1 GiB; 3 GiB takes three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(Handle(m_h), bytes.data() + got, chunk, &n, &o)) {
      // A positioned read at or past the end fails with ERROR_HANDLE_EOF, which ends the read
      // short just as n == 0 does.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return Fail(cause);
    }
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return true;
}

bool CSpoolFile::WriteAt(uint64_t offset, std::string_view bytes, std::string& cause) {
  size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED o = At(offset + done);
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(Handle(m_h), bytes.data() + done, chunk, &n, &o)) return Fail(cause);
    // A write that takes nothing is reported as a write fault rather than looping forever.
    if (n == 0) {
      cause = Cause(ERROR_WRITE_FAULT);
      return false;
    }
    done += n;
  }
  return true;
}

bool CSpoolFile::Truncate(uint64_t size, std::string& cause) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  // Sets the end of file through the handle, without the file pointer, which the positioned calls
  // never use.
  if (!SetFileInformationByHandle(Handle(m_h), FileEndOfFileInfo, &end, sizeof end))
    return Fail(cause);
  return true;
}

bool CSpoolFile::Sync(std::string& cause) {
  if (!FlushFileBuffers(Handle(m_h))) return Fail(cause);
  return true;
}

CSpoolLock::~CSpoolLock() { Release(); }

void CSpoolLock::Release() {
  if (m_h != -1) CloseHandle(Handle(m_h));
  m_h = -1;
}

bool CSpoolLock::Take(const std::string& name, bool& busy, std::string& cause) {
  busy = false;
  // Share mode 0 makes every other open of the lock file fail with a sharing violation until this
  // handle closes. Only that error sets busy.
  const HANDLE h = CreateFileW(WideFromUtf8(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    busy = error == ERROR_SHARING_VIOLATION;
    cause = Cause(error);
    return false;
  }
  m_h = reinterpret_cast<intptr_t>(h);
  return true;
}

bool MakeSpoolFolder(const std::string& dir, std::string& cause) {
  // Each missing parent in turn, from the top down; a drive ("C:") exists already.
  for (size_t at = 1; at <= dir.size(); ++at) {
    // Both separators count. For "C:\a\b" the steps are "C:", skipped because it ends in ':', then
    // "C:\a" and "C:\a\b".
    if (at < dir.size() && dir[at] != '/' && dir[at] != '\\') continue;
    const std::string part = dir.substr(0, at);
    if (part.back() == ':') continue;
    if (!CreateDirectoryW(WideFromUtf8(part).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return Fail(cause);
  }
  // Checks that the name is a folder, since ERROR_ALREADY_EXISTS is also given when a file holds
  // the name.
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(cause);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    cause = Cause(ERROR_DIRECTORY);
    return false;
  }
  return true;
}

bool ListSpoolFolder(const std::string& dir, std::vector<std::string>& leaves,
                     std::string& cause) {
  leaves.clear();
  WIN32_FIND_DATAW found{};
  // The pattern lists every entry. Folders, "." and ".." among them, are skipped by their
  // attribute.
  const HANDLE find = FindFirstFileW(WideFromUtf8(dir + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return Fail(cause);
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string leaf;
    // The spool's own names are ASCII; any other name is skipped as is.
    for (const wchar_t* c = found.cFileName; *c; ++c)
      leaf += *c < 0x80 ? static_cast<char>(*c) : '?';
    // Each non-ASCII unit has become '?', so such a name cannot match any ASCII name the spool
    // looks for.
    leaves.push_back(leaf);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return true;
}

// Accepts any folder and reports success. ReplaceSpoolFile here does not call it and relies on
// MOVEFILE_WRITE_THROUGH instead.
bool SyncSpoolFolder(const std::string&, std::string&) {
  // NTFS journals its folders: a rename or a new file stands once the call returns.
  return true;
}

bool ReplaceSpoolFile(const std::string& from, const std::string& to, std::string& cause) {
  // MOVEFILE_REPLACE_EXISTING lets `from` take the place of an existing `to`.
  // MOVEFILE_WRITE_THROUGH returns only once the move is flushed to the disk.
  if (!MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail(cause);
  return true;
}

bool RemoveSpoolFile(const std::string& name, std::string& cause) {
  // ERROR_FILE_NOT_FOUND counts as success, so removing the same file twice is no failure.
  if (!DeleteFileW(WideFromUtf8(name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return Fail(cause);
  return true;
}
