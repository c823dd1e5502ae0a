// The platform seam on Win32: files opened with share mode 0, the local clock, system texts.
//
// CreateFile transfers bytes as they are (no "\n" becomes "\r\n"), and share mode 0 refuses
// every other opener while the tool holds a file, which takes the place of the POSIX lock.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "cp1251.h"
#include "platform.h"
#include "system_text_win.h"

namespace {

std::wstring Wide(const char* name) {
  const int size = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), size);
  wide.resize(static_cast<size_t>(size - 1));  // without the terminating zero
  return wide;
}

// The system's text for an error, in Windows-1251 whatever the system's own code page. A
// file another process holds gets the same text as on POSIX.
std::string Cause(DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return Cp1251FromUtf8("файл занят другим процессом");
  }
  return Cp1251FromWin32Error(error);
}

// One open file of the tool, held with share mode 0; closes on destruction.
class CExclusiveFile {
 public:
  CExclusiveFile(const char* name, DWORD access, DWORD disposition) {
    m_h = CreateFileW(Wide(name).c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (m_h == INVALID_HANDLE_VALUE) m_error = GetLastError();
  }
  ~CExclusiveFile() {
    if (IsOpen()) CloseHandle(m_h);
  }
  CExclusiveFile(const CExclusiveFile&) = delete;
  CExclusiveFile& operator=(const CExclusiveFile&) = delete;

  bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return m_h; }
  DWORD OpenError() const { return m_error; }

  // Writes everything; 0 or the error of the failure.
  DWORD WriteAll(std::string_view bytes, size_t& written) {
    written = 0;
    while (written < bytes.size()) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<size_t>(bytes.size() - written, DWORD{1} << 30));
      DWORD n = 0;
      if (!WriteFile(m_h, bytes.data() + written, chunk, &n, nullptr)) return GetLastError();
      if (n == 0) return ERROR_WRITE_FAULT;
      written += n;
    }
    return 0;
  }

  // Flushes to the disk; 0 or the error of the failure.
  DWORD Sync() { return FlushFileBuffers(m_h) ? 0 : GetLastError(); }

  // Sets the size and the file pointer to `size`; 0 or the error of the failure.
  DWORD Truncate(int64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = size;
    if (!SetFilePointerEx(m_h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(m_h)) {
      return GetLastError();
    }
    return 0;
  }

  // Closes; 0 or the error of the failure.
  DWORD Close() {
    const BOOL ok = CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
    return ok ? 0 : GetLastError();
  }

 private:
  HANDLE m_h = INVALID_HANDLE_VALUE;
  DWORD m_error = 0;
};

}  // namespace

bool FileOpensForReading(const char* name) {
  // Shares everything, so a reader or writer of the file elsewhere is not disturbed; a
  // directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = CreateFileW(Wide(name).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool ReadLockedFile(const char* name, size_t max_size, std::string& bytes,
                    FileReadFailure* failure) {
  auto fail = [failure](DWORD error) {
    if (failure != nullptr) {
      *failure = {error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND, Cause(error)};
    }
    return false;
  };
  CExclusiveFile file(name, GENERIC_READ, OPEN_EXISTING);
  if (!file.IsOpen()) return fail(file.OpenError());
  // The buffer grows with what the file holds, not with max_size.
  bytes.clear();
  char chunk[65536];
  while (bytes.size() < max_size) {
    const DWORD want = static_cast<DWORD>(std::min(sizeof chunk, max_size - bytes.size()));
    DWORD n = 0;
    if (!ReadFile(file.Handle(), chunk, want, &n, nullptr)) return fail(GetLastError());
    if (n == 0) break;
    bytes.append(chunk, n);
  }
  return true;
}

bool AppendLockedFile(const char* name, std::string_view bytes, std::string& cause) {
  CExclusiveFile file(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (!file.IsOpen()) {
    cause = Cause(file.OpenError());
    return false;
  }
  LARGE_INTEGER before{};
  const LARGE_INTEGER zero{};
  if (!GetFileSizeEx(file.Handle(), &before) ||
      !SetFilePointerEx(file.Handle(), zero, nullptr, FILE_END)) {
    cause = Cause(GetLastError());
    return false;
  }
  size_t written = 0;
  DWORD err = file.WriteAll(bytes, written);
  if (err == 0) err = file.Sync();
  if (err != 0) {
    // Takes back what the failed write left; nobody else can have written meanwhile.
    if (written > 0 && file.Truncate(before.QuadPart) == 0) (void)file.Sync();
    cause = Cause(err);
    return false;
  }
  err = file.Close();
  if (err != 0) {
    cause = Cause(err);
    return false;
  }
  return true;
}

bool ReplaceLockedFile(const char* name, std::string_view bytes, std::string& cause) {
  // Opened or created without truncating: the contents go only once the file is ours.
  CExclusiveFile file(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (!file.IsOpen()) {
    cause = Cause(file.OpenError());
    return false;
  }
  DWORD err = file.Truncate(0);
  size_t written = 0;
  if (err == 0) err = file.WriteAll(bytes, written);
  if (err == 0) err = file.Sync();
  if (err == 0) err = file.Close();
  if (err != 0) {
    cause = Cause(err);
    return false;
  }
  return true;
}

std::string UserConfigFileName(const char*) {
  return {};
}

bool MakeFolderFor(const char*, std::string& cause) {
  cause.clear();
  return false;
}
