// The system's text for a Win32 error code (Windows only).
#pragma once

#include <string>

// FormatMessage's text for `error` (a GetLastError() value) in Windows-1251, whatever the
// system's own code page, without the trailing full stop and line break; "error <n>" when
// the system has no text for it. In a text with letters Windows-1251 lacks (the system's
// language is not Russian or English) they become their nearest letter or '?'; the system's
// own text is then kept for WithSystemTexts.
std::string Cp1251FromWin32Error(unsigned long error);

// `text`, converted from Windows-1251 to UTF-16 for the screen, with each system text that
// Cp1251FromWin32Error had to spoil put back as the system wrote it. The texts of protocol
// and polling stay Windows-1251; a front end that shows them through the wide-character API
// passes them through here, so a cause in an error box or a port's error reads whole on a
// Windows of any language. Safe from any thread.
std::wstring WithSystemTexts(std::wstring text);
