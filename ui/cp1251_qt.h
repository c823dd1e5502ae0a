// The window's side of the code-page boundary: texts of the tool's core are Windows-1251,
// Qt's are Unicode.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "cp1251.h"

inline QString FromCp1251(std::string_view text) {
  return QString::fromUtf8(Utf8FromCp1251(text).c_str());
}

inline std::string ToCp1251(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return Cp1251FromUtf8(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}
