// The system's text for a Win32 error code (Windows only).
#pragma once

#include <string>

// FormatMessage's text for `error` (a GetLastError() value) in Windows-1251, whatever the
// system's own code page, without the trailing full stop and line break; "error <n>" when
// the system has no text for it.
std::string Cp1251FromWin32Error(unsigned long error);
