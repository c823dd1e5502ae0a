#include "system_text_win.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace {

constexpr UINT kCp1251 = 1251;
constexpr size_t kMaxKeptTexts = 32;  // a run meets a handful of distinct errors

// The system texts Windows-1251 could not hold: each as it reads after the round trip
// through 1251 (nearest letters and '?'), and as the system wrote it. Newest first.
std::mutex g_keptMutex;
std::deque<std::pair<std::wstring, std::wstring>> g_kept;

void KeepSystemText(std::wstring spoiled, std::wstring original) {
  const std::lock_guard lock(g_keptMutex);
  for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
    if (it->first == spoiled) {
      g_kept.erase(it);
      break;
    }
  }
  g_kept.emplace_front(std::move(spoiled), std::move(original));
  if (g_kept.size() > kMaxKeptTexts) g_kept.pop_back();
}

}  // namespace

std::string Cp1251FromWin32Error(unsigned long error) {
  wchar_t* text = nullptr;
  // The wide text, converted here: the ANSI one would be in the system's code page.
  const DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = len > 0 && text != nullptr ? std::wstring(text, len) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' ||
                           wide.back() == L'.')) {
    wide.pop_back();
  }
  if (wide.empty()) return "error " + std::to_string(error);
  // Letters 1251 lacks become their nearest (é: e) or '?'.
  const int size = WideCharToMultiByte(kCp1251, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
  if (size > 0) {
    WideCharToMultiByte(kCp1251, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size,
                        nullptr, nullptr);
  }
  std::wstring back(bytes.size(), L'\0');  // one UTF-16 unit per 1251 byte
  if (!bytes.empty()) {
    MultiByteToWideChar(kCp1251, 0, bytes.data(), static_cast<int>(bytes.size()), back.data(),
                        static_cast<int>(back.size()));
  }
  if (back != wide) KeepSystemText(std::move(back), std::move(wide));
  return bytes;
}

std::wstring WithSystemTexts(std::wstring text) {
  const std::lock_guard lock(g_keptMutex);
  for (const auto& [spoiled, original] : g_kept) {
    for (size_t at = text.find(spoiled); at != std::wstring::npos;
         at = text.find(spoiled, at + original.size())) {
      text.replace(at, spoiled.size(), original);
    }
  }
  return text;
}
