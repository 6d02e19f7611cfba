// Hexadecimal text typed into the dialog, made into numbers and bytes. Pure
// functions; bad text gives 0 or no bytes, never an error.
#pragma once

#include <cstdint>

namespace tarvik {

// One 32-bit value from the start of `text`, read as the C library's "%X"
// conversion reads it: white space skipped (the C locale's isspace), one
// optional sign, an optional 0X prefix (any case), then hexadecimal digits up to
// the first other character. Digits beyond eight keep only the last eight; "-"
// negates in two's complement. 0 when no number is read (or `text` is null).
//   "  1a2" -> 0x1A2    "0x100" -> 0x100    "12G4" -> 0x12    "-1" -> -1
//   "FFFFFFFFA" -> 0xFFFFFFFA    "G12" -> 0    "-" -> 0
std::int32_t ParseHexValue(const wchar_t* text);

// The hexadecimal digits of `text`, in order, paired from the right into bytes
// written to the start of `buffer`; every other character is dropped (the X of
// a 0x prefix too, while its zero counts). Returns the number of bytes made.
// 0, with the buffer untouched, when `text` has more characters than
// `bufferSize` or `buffer` is null; otherwise all `bufferSize` bytes are
// cleared first.
//   "11 22 33" -> 11 22 33 (3)    "1 2 3" -> 01 23 (2)    "0x12, 0x34" -> 01 20 34 (3)
std::int32_t ParseHexBytes(const wchar_t* text, std::uint8_t* buffer, std::int32_t bufferSize);

}  // namespace tarvik
