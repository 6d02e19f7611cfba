// The settings file's text encodings: UTF-8 and the platform's wide strings,
// and UTF-16 files carried through the 8-bit text logic without loss.
//
//   WideFromUtf8("Gr\xC3\xBC\xC3\x9F" "e") == L"Gr\u00FC\u00DFe"; bytes that are no
//   UTF-8 read as U+FFFD.
//   Utf8FromUtf16("\x41\x00\x0D\x00", Endian::Little) == "A\r"
#pragma once

#include <string>
#include <string_view>

#include "base/Utf8.h"

namespace tarvik {

enum class Endian { Little, Big };

// UTF-16 code units (two bytes each, no byte-order mark) as UTF-8, and back.
// A surrogate without its partner is kept as the three bytes UTF-8 would give
// its number, so that every code unit of a file survives a rewrite; reading it
// as text gives U+FFFD. An odd last byte is not part of the text: the caller
// keeps it.
std::string Utf8FromUtf16(std::string_view units, Endian endian);
std::string Utf16FromUtf8(std::string_view text, Endian endian);

}  // namespace tarvik
