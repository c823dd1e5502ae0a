// The window's side of the code-page boundary: texts of the tool's core are Windows-1251,
// Qt's are Unicode.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "cp1251.h"
#include "russian_plural.h"

inline QString FromCp1251(std::string_view text) {
  return QString::fromUtf8(Utf8FromCp1251(text).c_str());
}

inline std::string ToCp1251(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return Cp1251FromUtf8(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

// The form of `one`, `few`, `many` (UTF-8) that goes with the count `n` (RussianPlural):
// "найден"/"найдено" before "1 прибор"/"5 приборов".
inline QString Plural(uint64_t n, std::string_view one, std::string_view few,
                      std::string_view many) {
  const std::string_view form = RussianPlural(n, one, few, many);
  return QString::fromUtf8(form.data(), static_cast<qsizetype>(form.size()));
}

// "5 записей": the count `n` and its form of `one`, `few`, `many`.
inline QString CountText(uint64_t n, std::string_view one, std::string_view few,
                         std::string_view many) {
  return QString::number(n) + QLatin1Char(' ') + Plural(n, one, few, many);
}
