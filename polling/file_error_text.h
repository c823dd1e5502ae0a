// The text of the error box for a failed file operation (IDialogOps::ReportFileError and
// ShowLogError), the same in every front end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// "2 строки", "5 строк": a count of lines, the noun agreeing with it (RussianPlural).
// Windows-1251.
std::string LinesText(size_t lines);

// "Ошибка при записи файла <file>:\n<cause>" and, when `waiting_lines` is not 0, a second
// paragraph telling how many measurement lines wait to be written ("2 строки измерений
// ожидают записи") and that polling goes on.
// `file_name` and `cause` are Windows-1251 texts; so is the result.
std::string FileErrorText(std::string_view file_name, std::string_view cause, size_t waiting_lines);

// The log-error box's text once the log takes writes again: the lines that waited are in
// `file_name` (IDialogOps::ShowLogWritten). Windows-1251, as `file_name`.
std::string LogWrittenText(std::string_view file_name);
