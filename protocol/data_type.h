// The data types a parameter's value can be read as (data_types.h describes each one).
#pragma once

// How a parameter's value reads; equal to the index in the data-type list.
enum DataType : int {
  DATA_FLOAT = 0,  // IEEE 754 single, least significant byte first
  DATA_KDFP = 1,   // the family's number: 24-bit mantissa, most significant byte first, exponent
  DATA_ASCII = 2,  // single-byte characters up to the first zero byte
};
