/*
 * Converts text between byte code pages (Windows-1251, the ANSI code page, UTF-8) and UTF-16, and
 * reads a window's text as UTF-16. Every conversion calls the Win32 function twice: once to
 * measure, then to fill a buffer of that size. Text from Windows-1251 also passes through
 * WithSystemTexts.
 */
#include "win_text.h"

#include "system_text_win.h"

namespace {

constexpr UINT kCp1251 = 1251;

std::wstring ToWide(UINT code_page, std::string_view text) {
  // Empty text returns at once, without calling the API with a zero length.
  if (text.empty()) return {};
  // A null buffer makes the call return only the UTF-16 length needed; the next call fills it.
  const int n =
      MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string FromWide(UINT code_page, std::wstring_view text) {
  if (text.empty()) return {};
  // UTF-8 takes no default character; the other code pages put '?' for what they lack.
  const char* fallback = code_page == CP_UTF8 ? nullptr : "?";
  const int n = WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, fallback, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      fallback, nullptr);
  return bytes;
}

}  // namespace

std::wstring WideFromCp1251(std::string_view text) {
  return WithSystemTexts(ToWide(kCp1251, text));
}

std::string Cp1251FromWide(std::wstring_view text) {
  return FromWide(kCp1251, text);
}

std::string AnsiFromWide(std::wstring_view text) {
  return FromWide(CP_ACP, text);
}

std::wstring WideFromUtf8(std::string_view text) {
  return ToWide(CP_UTF8, text);
}

std::string Utf8FromWide(std::wstring_view text) {
  return FromWide(CP_UTF8, text);
}

std::wstring WindowTextW(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  // One more slot than the length, for the terminating null that GetWindowTextW writes.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), n + 1);
  // Cuts the null and any shortfall. A result of zero (empty or failed) gives an empty string.
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}
