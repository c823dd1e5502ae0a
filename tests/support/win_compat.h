// The few POSIX calls the portable tests use, for the Windows build (included first in every
// test there): environment variables and mkdir with a mode.
#pragma once
#ifdef _WIN32

#include <direct.h>
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
  return _putenv_s(name, "") == 0 ? 0 : -1;
}

inline int mkdir(const char* path, int /*mode*/) {
  return _mkdir(path);
}

#endif
