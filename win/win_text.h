// Texts at the boundary between polling (Windows-1251 bytes) and the wide-character API, so
// that Russian shows whatever code page the system itself uses.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// The system's error texts in `text` come out as the system wrote them, even where
// Windows-1251 lacks their characters (WithSystemTexts, system_text_win.h).
std::wstring WideFromCp1251(std::string_view text);
// Characters that Windows-1251 lacks become '?'.
std::string Cp1251FromWide(std::wstring_view text);
// A file name in the ANSI code page, as the polling layer's file functions take it
// (platform.h). Characters the code page lacks become '?', which no file name may hold: such a
// name fails to open instead of naming another file.
std::string AnsiFromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// A control's or window's text.
std::wstring WindowTextW(HWND hwnd);
