// UTF-8 and the platform's wide strings (UTF-32, or UTF-16 on Windows), for
// the parts that take text from outside: the settings file, the command line,
// the file layer's names and messages. Never throws, whatever the bytes:
// the standard library's conversions go through the C++ locale, "C" in a
// program that sets none, and throw on the first letter outside ASCII.
//
//   WideFromUtf8("Gr\xC3\xBC\xC3\x9F" "e") == L"Gr\u00FC\u00DFe"; a byte that starts
//   no whole sequence reads as U+FFFD, and so does a lone surrogate written back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// The UTF-8 bytes of one code point (at most 0x10FFFF).
void AppendUtf8(std::string& out, std::uint32_t code);

}  // namespace tarvik
