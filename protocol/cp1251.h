// Conversion between Windows-1251 byte strings, the tool's own text encoding, and UTF-8.
#pragma once

#include <string>
#include <string_view>

// UTF-8 to Windows-1251. A character without a Windows-1251 byte becomes '?', and so does
// each byte of malformed UTF-8.
std::string Cp1251FromUtf8(std::string_view utf8);

// Windows-1251 to UTF-8. Every byte has a character (0x98, unassigned, maps to U+FFFD).
std::string Utf8FromCp1251(std::string_view cp1251);

// A text the system produced (strerror, FormatMessage) as Windows-1251. On POSIX it is in
// the codeset of the process's locale: converted from UTF-8 when that is the codeset, passed
// through otherwise (the C locale gives plain ASCII). On Windows the ANSI code page of a
// Russian system already is Windows-1251.
std::string Cp1251FromSystemText(std::string_view text);
