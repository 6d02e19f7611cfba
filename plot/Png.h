// A PNG file of a picture: 8-bit RGB, no interlace, each row filtered with
// "Sub" (the difference to the pixel on its left, which keeps a plot's long
// runs of one colour small), compressed through compress/'s zlib.
//
//   2 x 1 pixels 0x102030, 0x405060 -> 89 50 4E 47 0D 0A 1A 0A, IHDR (2, 1,
//   depth 8, colour type 2), IDAT (zlib of 01 10 20 30 30 30 30), IEND
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvik::plot {

// How a pixel lies in memory: Bgrx is 32 bits a pixel, blue first (a
// Windows DIB section of 32 bits, a QImage of Format_RGB32 on a
// little-endian machine).
enum class PixelLayout { Rgb, Bgrx };

// `stride` bytes from one row to the next.
[[nodiscard]] std::string EncodePng(int width, int height, const std::uint8_t* pixels,
                                    std::size_t stride, PixelLayout layout);

// The CRC of PNG's chunks (ISO 3309, as zlib's crc32).
[[nodiscard]] std::uint32_t Crc32(const std::uint8_t* data, std::size_t size,
                                  std::uint32_t crc = 0);

}  // namespace tarvik::plot
