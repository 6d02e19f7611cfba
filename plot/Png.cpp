/*
 * Builds a whole PNG in memory from rows of pixels: EncodePng filters every row into one raw
 * buffer, compresses it and wraps the result in chunks. AppendChunk checksums the type and data
 * but not the length before them, so it notes where the type starts. The CRC table is computed at
 * compile time and needs no set-up call.
 */
#include "plot/Png.h"

#include <array>
#include <string_view>

#include "compress/Deflate.h"

namespace tarvik::plot {
namespace {

// Entry n is the remainder of byte n after eight steps, lowest bit first, so Crc32 can take a byte
// at a time.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1U) : c >> 1U;
    }
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

void AppendBig32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFFU));
  }
}

void AppendChunk(std::string& out, const char (&type)[5], std::string_view data) {
  AppendBig32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data() + start);
  AppendBig32(out, Crc32(bytes, out.size() - start));
}

}  // namespace

// Inverting on entry and on exit lets a result be passed back as `crc` to go on with the next
// bytes; size 0 returns `crc` unchanged.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc = kCrcTable[(crc ^ data[i]) & 0xFFU] ^ (crc >> 8U);
  }
  return ~crc;
}

std::string EncodePng(int width, int height, const std::uint8_t* pixels, std::size_t stride,
                      PixelLayout layout) {
  if (width <= 0 || height <= 0 || pixels == nullptr) {
    return {};
  }
  const auto w = static_cast<std::size_t>(width);
  std::string raw;
  raw.reserve((w * 3 + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
    raw.push_back(1);  // Sub
    // Starts at zero for each row, so a row's first pixel is stored as it is.
    std::array<std::uint8_t, 3> left{};
    for (std::size_t x = 0; x < w; ++x) {
      std::array<std::uint8_t, 3> rgb{};
      if (layout == PixelLayout::Rgb) {
        rgb = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
      } else {
        rgb = {row[x * 4 + 2], row[x * 4 + 1], row[x * 4]};
      }
      for (std::size_t c = 0; c < 3; ++c) {
        // The difference wraps modulo 256: 0x10 after 0x20 is stored as 0xF0, and adding 0x20
        // gives 0x10 again.
        raw.push_back(static_cast<char>(static_cast<std::uint8_t>(rgb[c] - left[c])));
      }
      left = rgb;
    }
  }
  std::string header;
  AppendBig32(header, static_cast<std::uint32_t>(width));
  AppendBig32(header, static_cast<std::uint32_t>(height));
  // The length is given because the text holds zero bytes, where a plain literal would end.
  header +=
      std::string_view("\x08\x02\x00\x00\x00", 5);  // depth 8, RGB, deflate, filters, no interlace
  std::string compressed;
  compress::Deflater(6).Compress(raw, compressed);

  std::string out("\x89PNG\r\n\x1a\n", 8);
  AppendChunk(out, "IHDR", header);
  AppendChunk(out, "IDAT", compressed);
  AppendChunk(out, "IEND", {});
  return out;
}

}  // namespace tarvik::plot
