// The texts of one poll as the window shows them.
#pragma once

#include <string>
#include <string_view>

#include "instrument_port.h"

// Windows-1251.
struct PollTexts {
  std::string strSent;      // the request frame in hex
  std::string strReceived;  // the reply frame in hex; empty without a reply or port
  std::string strValue;     // the value, or the error text
};

// The texts of the exchange `port` records; the frames' bytes separated by `hex_separator`
// (FormatFrameHex).
PollTexts MakePollTexts(const ExchangeFrames& port, int result, int data_type,
                        std::string_view hex_separator = ", ");
