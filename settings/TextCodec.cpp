#include "settings/TextCodec.h"

#include <cstdint>

#include "base/Utf8.h"

namespace tarvik {
namespace {

std::uint32_t UnitAt(std::string_view units, std::size_t i, Endian endian) {
  const std::uint32_t first = static_cast<unsigned char>(units[i]);
  const std::uint32_t second = static_cast<unsigned char>(units[i + 1]);
  return endian == Endian::Little ? (first | (second << 8U)) : ((first << 8U) | second);
}

void AppendUnit(std::string& out, std::uint32_t unit, Endian endian) {
  const auto high = static_cast<char>((unit >> 8U) & 0xFFU);
  const auto low = static_cast<char>(unit & 0xFFU);
  if (endian == Endian::Little) {
    out.push_back(low);
    out.push_back(high);
  } else {
    out.push_back(high);
    out.push_back(low);
  }
}

bool IsHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string Utf8FromUtf16(std::string_view units, Endian endian) {
  std::string out;
  out.reserve(units.size());
  const std::size_t count = units.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t code = UnitAt(units, 2 * i, endian);
    if (IsHighSurrogate(code) && i + 1 < count) {
      const std::uint32_t low = UnitAt(units, 2 * (i + 1), endian);
      if (IsLowSurrogate(low)) {
        code = 0x10000 + ((code - 0xD800) << 10U) + (low - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(out, code);
  }
  return out;
}

std::string Utf16FromUtf8(std::string_view text, Endian endian) {
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = lead;
    if (lead >= 0xC0 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07U;
    } else if (lead >= 0x80) {
      code = 0xFFFD;
    }
    bool valid = i + extra < text.size();
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0U) == 0x80U;
      code = (code << 6U) | (next & 0x3FU);
    }
    if (!valid || code > 0x10FFFF) {
      // Only text this layer made reaches here, and that is always whole.
      code = 0xFFFD;
      extra = 0;
    }
    if (code >= 0x10000) {
      const std::uint32_t v = code - 0x10000;
      AppendUnit(out, 0xD800 + (v >> 10U), endian);
      AppendUnit(out, 0xDC00 + (v & 0x3FFU), endian);
    } else {
      // A lone surrogate comes back as the code unit it was.
      AppendUnit(out, code, endian);
    }
    i += extra + 1;
  }
  return out;
}

}  // namespace tarvik
