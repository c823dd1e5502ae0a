// Texts of one exchange: decoded values, numbers, frames and error texts, and the reading
// of a hexadecimal address entry. Every text is a Windows-1251 byte string. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data_type.h"

// The KDFP number in reply bytes 7..10. 20 00 00 80 is 1.0; an invalid class reads 0.0.
double KdfpToDouble(uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10);

// General form with 8 significant digits and a point: 1 -> "1.", 0.05 -> "5.e-002",
// 123456789 -> "1.2345679e+008", 12345678 -> "12345678", 99999999.7 -> "100000000".
// The value is first taken to 17 significant digits, which decide between the fixed form
// (0.1 <= |x| < 1e8) and the exponent form, then rounded to 8. Trailing zeros after the
// point go, the point stays. Infinities read "1.#INF" / "-1.#INF", the NaN with the bits
// FFF8000000000000 "-1.#IND", other NaNs "1.#QNAN" / "-1.#QNAN"; both zeros read "0.".
// Independent of the C locale.
std::string FormatNumber(double x);

// Bytes as two upper-case hex digits separated by `separator`: "00, 05, 04" with the
// default, "00 05 04" with " ". A count of 0 or less gives "".
std::string FormatFrameHex(const uint8_t* bytes, int count, std::string_view separator = ", ");

// The value text of a successful reply. `frame` is the whole reply buffer of
// FRAME_BUFFER_SIZE bytes and `rx_len` the length the reply announced; the data field is
// bytes 7 to `rx_len` - 2. No byte past the buffer is read.
//  - DATA_FLOAT / DATA_KDFP: bytes 7..10 through FormatNumber. When the data field holds
//    fewer than 4 bytes (`rx_len` < 12, negative lengths included) the text is "Мало данных"
//    (too little data) instead of a number made of the checksum and bytes past the frame.
//  - DATA_ASCII: the data field up to its first zero byte, whole however long, bytes passed
//    unchanged. An `rx_len` of 8 or less gives "". For an `rx_len` beyond the buffer the field
//    is cut at the buffer's end (byte FRAME_BUFFER_SIZE - 1).
//  - Any other data type gives "".
std::string DecodeValueText(const uint8_t* frame, int rx_len, int data_type);

// The value field's text for a failed exchange: the instrument's code 1..255 as "Ошибка 1Fh"
// (upper-case hex, no leading zeros), EXCH_NO_REPLY "Нет связи", EXCH_BAD_FRAME
// "Ошибка пакета", EXCH_PORT_ERROR "Ошибка COM порта". Any other value, which callers do not
// pass, reads "Ошибка " with the hex of its unsigned 32-bit pattern and "h" (-1 gives
// "Ошибка FFFFFFFFh").
std::string FormatExchangeError(int result);

// A hexadecimal entry text to 0..4095; non-digits are skipped, reading stops at 256 or more
// and that value is given whole: "0x1F" -> 31, "123" -> 291, "1234" -> 291, "" -> 0.
int ParseHexByte(std::string_view text);

// A byte written in hexadecimal, 00..FF, with an optional 0x in front, every character a hex
// digit (the strict rule of the command line's --z and --r and a plan's z and r). False for
// anything else.
bool ParseStrictHexByte(std::string_view text, int& out);
