// What the simulator's log (--log) writes of a frame, for the tests that look for one there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The bytes as upper-case hexadecimal pairs separated by single spaces: "00 01 04 00".
inline std::string SimLogHex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char cell[4];
  for (uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, text.empty() ? "%02X" : " %02X", b);
    text += cell;
  }
  return text;
}
