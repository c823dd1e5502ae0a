// The system's text for an errno value (POSIX; on Windows Cp1251FromWin32Error in
// system_text_win.h gives a Win32 error's text).
#pragma once

#include <string>

// strerror_r's text for `error` in Windows-1251 (Cp1251FromSystemText). Safe from any thread.
std::string SystemErrorText(int error);
