#include "file_error_text.h"

#include "cp1251.h"

std::string FileErrorText(std::string_view file_name, std::string_view cause,
                          size_t waiting_lines) {
  static const std::string failed = Cp1251FromUtf8("Ошибка при записи файла ");
  static const std::string waiting = Cp1251FromUtf8("\n\nСтрок измерений ожидает записи: ");
  static const std::string kept =
      Cp1251FromUtf8(". Они будут записаны, как только файл станет доступен; опрос продолжается.");
  std::string text = failed;
  text += file_name;
  text += ":\n";
  text += cause;
  // Polling goes on under the box; the lines are kept until the file takes them.
  if (waiting_lines > 0) text += waiting + std::to_string(waiting_lines) + kept;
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
