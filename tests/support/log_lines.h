// Lines of a text and of the measurement log, as the tests read them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The lines of `text`, each without its `eol`. A text that does not end with a line end
// fails the calling test.
std::vector<std::string> SplitLines(const std::string& text, const std::string& eol = "\r\n");

// How many line ends ('\n') `text` holds.
size_t CountLines(const std::string& text);

// The record lines of a measurement log's text: every line after the header, without its line
// end. A last line still being written counts too.
std::vector<std::string> RecordLines(const std::string& log);

// The measurement log the tool keeps in `dir`, pYYMMDD.N; "" when there is none. A second one
// fails the calling test.
std::string FindMeasurementLog(const std::string& dir);
