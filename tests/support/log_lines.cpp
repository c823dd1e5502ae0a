/*
 * Splits texts into lines for the tests' checks, reads a measurement log as one header line
 * followed by records, and finds the single log a run left in a directory. SplitLines and
 * FindMeasurementLog report bad input through non-fatal gtest expectations and still return what
 * they gathered.
 */
#include "log_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// pYYMMDD.N: a 'p', six digits, a point and the day's number.
bool IsLogName(const std::string& name) {
  // "p110314.2" passes; the size check makes the day's number at least one digit long.
  return name.size() >= 9 && name[0] == 'p' && name[7] == '.' &&
         std::all_of(name.begin() + 1, name.begin() + 7, IsDigit) &&
         std::all_of(name.begin() + 8, name.end(), IsDigit);
}

}  // namespace

std::vector<std::string> SplitLines(const std::string& text, const std::string& eol) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(eol, start)) != std::string::npos; start = end + eol.size())
    lines.push_back(text.substr(start, end - start));
  // For "a\r\nb" the loop stops with start at 3, not 4, so the test fails and {"a"} is returned.
  EXPECT_EQ(start, text.size()) << "the text ends inside a line";
  return lines;
}

size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> RecordLines(const std::string& log) {
  std::vector<std::string> lines;
  // A log with no '\n' has no records and yields an empty list.
  size_t start = log.find('\n');  // past the header
  // `start` is the '\n' before each line; a '\n' as the last character ends the loop, so a final
  // line end adds no empty record.
  while (start != std::string::npos && start + 1 < log.size()) {
    const size_t end = log.find('\n', start + 1);
    std::string line = log.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end;
  }
  return lines;
}

std::string FindMeasurementLog(const std::string& dir) {
  std::string found;
  std::error_code ec;
  // With an error_code, a missing directory gives no entries and "" instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!IsLogName(entry.path().filename().string())) continue;
    EXPECT_EQ(found, "") << "two logs in " << dir;
    found = entry.path().string();
  }
  return found;
}
