// Windows-1251 texts written in the tests as UTF-8 literals.
#pragma once

#include <string>
#include <string_view>

#include "cp1251.h"

// `utf8` as the Windows-1251 bytes the tool's texts are kept in.
inline std::string W(std::string_view utf8) {
  return Cp1251FromUtf8(utf8);
}
