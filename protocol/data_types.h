// The data types a parameter's value can be read as, described once: the identifier used on
// the command line and in exports, the data-type list's text, the decoders, and the rule the
// measurement log follows for the value's decimal point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data_type.h"

struct DataTypeInfo {
  int nType;               // DataType, also the index in the data-type list
  const char* szName;      // "float", "kdfp", "ascii"
  const char* szListText;  // the list's text, UTF-8 (ListText gives Windows-1251)
  bool bNumber;            // the value is a number (a trend can plot it)
  bool bLogComma;          // the log writes the value's '.' as ',' (numbers, not texts)
  // The value text of a valid reply: `frame` is the whole reply buffer, `rx_len` the length the
  // reply announced.
  std::string (*decodeText)(const uint8_t* frame, int rx_len);
  // The number of a valid reply; false when the reply has too little data or is no number.
  bool (*decodeNumber)(const uint8_t* frame, int rx_len, double& value);
};

inline constexpr int DATA_TYPE_COUNT = 3;

// The description of a data type, or nullptr for a number outside DataType.
const DataTypeInfo* FindDataType(int type);
// By identifier ("float", "kdfp", "ascii"); nullptr when there is none of that name.
const DataTypeInfo* FindDataType(std::string_view name);
// The data-type list's text in Windows-1251: "Число (float)".
const std::string& DataTypeListText(int type);

// The number a valid reply carries for `data_type`; false for texts and short replies.
bool DecodeValueNumber(const uint8_t* frame, int rx_len, int data_type, double& value);
