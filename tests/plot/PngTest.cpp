/*
 * Checks the PNG encoder by taking its output apart again. A small picture is encoded, its chunks
 * are walked and their checksums recomputed, the image data is inflated, the row filter is undone
 * and the pixels are compared with the source. Crc32 is pinned to a known value on its own, since
 * the chunk checks rely on it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compress/Deflate.h"
#include "plot/Png.h"

namespace tarvik::plot {
namespace {

std::uint32_t Big32(const std::string& s, std::size_t at) {
  // Each char becomes unsigned first: where char is signed, a byte such as 0x89 would otherwise be
  // negative.
  return (std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24U) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16U) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8U) |
         std::uint32_t{static_cast<std::uint8_t>(s[at + 3])};
}

TEST(Png, CrcOfTheCheckString) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926U);
}

// A BGRX picture (with a stride wider than its rows) read back chunk by
// chunk: every CRC holds, and the pixels come out as they went in.
TEST(Png, PixelsComeBackFromTheChunks) {
  constexpr int kWidth = 5;
  constexpr int kHeight = 3;
  // Rows take 28 bytes, of which 20 are pixels. An encoder that ignored the stride would go wrong
  // from the second row on.
  constexpr std::size_t kStride = kWidth * 4 + 8;
  std::vector<std::uint8_t> bgrx(kStride * kHeight, 0xEE);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p =
          &bgrx[static_cast<std::size_t>(y) * kStride + static_cast<std::size_t>(x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 50);       // blue
      p[1] = static_cast<std::uint8_t>(y * 90);       // green
      p[2] = static_cast<std::uint8_t>(255 - x * 7);  // red
    }
  }
  const std::string png = EncodePng(kWidth, kHeight, bgrx.data(), kStride, PixelLayout::Bgrx);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::vector<std::string> types;
  std::string idat;
  for (std::size_t at = 8; at < png.size();) {
    const std::uint32_t length = Big32(png, at);
    // A chunk is 12 bytes around its data: length, type and checksum.
    ASSERT_LE(at + 12 + length, png.size());
    const std::string type = png.substr(at + 4, 4);
    const auto* body = reinterpret_cast<const std::uint8_t*>(png.data() + at + 4);
    // The checksum covers type and data but not the length, so body starts at the type.
    EXPECT_EQ(Crc32(body, length + 4), Big32(png, at + 8 + length)) << type;
    if (type == "IHDR") {
      EXPECT_EQ(Big32(png, at + 8), static_cast<std::uint32_t>(kWidth));
      EXPECT_EQ(Big32(png, at + 12), static_cast<std::uint32_t>(kHeight));
      EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x02\x00\x00\x00", 5));
    }
    if (type == "IDAT") {
      idat += png.substr(at + 8, length);
    }
    types.push_back(type);
    at += 12 + length;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  std::string raw;
  std::string error;
  ASSERT_TRUE(compress::Inflater().Decompress(idat, 1 << 20, raw, error)) << error;
  // Each row is a filter byte and 15 colour bytes, 48 bytes in all.
  ASSERT_EQ(raw.size(), static_cast<std::size_t>((kWidth * 3 + 1) * kHeight));
  for (int y = 0; y < kHeight; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * (kWidth * 3 + 1);
    ASSERT_EQ(raw[row], 1);  // Sub
    // Sub stores the difference from the pixel to the left, modulo 256, starting from zero in each
    // row. Red 255, 248 is stored as 255, 249, and 255 + 249 wraps to 248.
    std::uint8_t left[3] = {0, 0, 0};
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        left[c] = static_cast<std::uint8_t>(
            left[c] +
            static_cast<std::uint8_t>(raw[row + 1 + static_cast<std::size_t>(x * 3 + c)]));
      }
      const std::uint8_t* p =
          &bgrx[static_cast<std::size_t>(y) * kStride + static_cast<std::size_t>(x) * 4];
      // The PNG has red first, the source blue.
      EXPECT_EQ(left[0], p[2]) << x << "," << y;
      EXPECT_EQ(left[1], p[1]) << x << "," << y;
      EXPECT_EQ(left[2], p[0]) << x << "," << y;
    }
  }
  EXPECT_TRUE(EncodePng(0, 3, bgrx.data(), kStride, PixelLayout::Bgrx).empty());
}

}  // namespace
}  // namespace tarvik::plot
