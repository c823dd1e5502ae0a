// The file-error box's text, which the Qt window and the Win32 dialog both show.
#include "file_error_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "cp1251.h"

TEST(FileErrorText, NamesTheFileAndCauseAndTheLinesWaiting) {
  // The file name and cause are converted to Windows-1251 before the call, and the expected text
  // is converted the same way.
  struct Case {
    const char* file;   // UTF-8, passed in Windows-1251
    const char* cause;  // UTF-8, passed in Windows-1251
    size_t waiting;
    const char* text;  // UTF-8
  };
  // Counts pick the tail and its grammar: 0 adds no tail; 1 takes the singular wording; 3 takes
  // the plural "строки"; 12 and the largest size_t both take "строк". An empty cause still leaves
  // its own empty line before the blank line.
  const Case cases[] = {
      {"tolvekmy.cfg", "Permission denied", 0,
       "Ошибка при записи файла tolvekmy.cfg:\nPermission denied"},
      {"p240101.1", "Нет места на диске", 1,
       "Ошибка при записи файла p240101.1:\nНет места на диске\n\n1 строка измерений ожидает "
       "записи. Она будет записана, как только файл станет доступен; опрос продолжается."},
      {"p240101.2", "Нет места на диске", 3,
       "Ошибка при записи файла p240101.2:\nНет места на диске\n\n3 строки измерений ожидают "
       "записи. Они будут записаны, как только файл станет доступен; опрос продолжается."},
      {"p240101.3", "Нет места на диске", 12,
       "Ошибка при записи файла p240101.3:\nНет места на диске\n\n12 строк измерений ожидают "
       "записи. Они будут записаны, как только файл станет доступен; опрос продолжается."},
      {"журнал.1", "", 18446744073709551615u,
       "Ошибка при записи файла журнал.1:\n\n\n18446744073709551615 строк измерений ожидают "
       "записи. Они будут записаны, как только файл станет доступен; опрос продолжается."},
  };
  for (const Case& c : cases) {
    const std::string text =
        FileErrorText(Cp1251FromUtf8(c.file), Cp1251FromUtf8(c.cause), c.waiting);
    // On a mismatch, the actual text is printed back in UTF-8 so it can be read.
    EXPECT_EQ(text, Cp1251FromUtf8(c.text)) << Utf8FromCp1251(text);
  }
}
