/*
 * Builds the Windows-1251 texts of the file-error box. Each fixed Russian phrase is converted from
 * UTF-8 once. Each count goes through RussianPlural, so the words after the number agree with it.
 */
#include "file_error_text.h"

#include "cp1251.h"
#include "russian_plural.h"

std::string LinesText(size_t lines) {
  return std::to_string(lines) + ' ' +
         Cp1251FromUtf8(std::string(RussianPlural(lines, "строка", "строки", "строк")));
}

std::string FileErrorText(std::string_view file_name, std::string_view cause,
                          size_t waiting_lines) {
  // Being static, the conversion runs once per process instead of on every error report.
  static const std::string failed = Cp1251FromUtf8("Ошибка при записи файла ");
  std::string text = failed;
  text += file_name;
  text += ":\n";
  text += cause;
  // Polling goes on under the box; the lines are kept until the file takes them.
  if (waiting_lines > 0) {
    // LinesText gives the count and its noun. The second RussianPlural's last two forms are the
    // same, so only its first form, with singular verbs, differs; for 3 lines the paragraph reads
    // "3 строки измерений ожидают записи...".
    text += "\n\n" + LinesText(waiting_lines) +
            Cp1251FromUtf8(std::string(
                RussianPlural(waiting_lines, " измерений ожидает записи. Она будет записана",
                              " измерений ожидают записи. Они будут записаны",
                              " измерений ожидают записи. Они будут записаны"))) +
            Cp1251FromUtf8(", как только файл станет доступен; опрос продолжается.");
  }
  return text;
}

std::string LogWrittenText(std::string_view file_name) {
  static const std::string again = Cp1251FromUtf8("Файл ");
  static const std::string written =
      Cp1251FromUtf8(" снова доступен: строки измерений, ожидавшие записи, записаны в него.");
  std::string text = again;
  text += file_name;
  text += written;
  return text;
}
