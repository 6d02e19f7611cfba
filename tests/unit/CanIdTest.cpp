/*
 * Checks the packing of CAN identifiers into four bytes and back, in both the 11-bit and 29-bit
 * forms. Fixed examples pin the byte layout, and round trips then show that no identifier bit is
 * lost. The four bytes do not say which form they hold: the decoder learns that from the frame
 * info byte, so both halves have to be used together. The remaining tests cover stray bits and the
 * info byte itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "can/CanId.h"

namespace tarvik {
namespace {

using IdBytes = std::array<std::uint8_t, 4>;

// An 11-bit identifier is shifted left by 5 within the first two bytes, so 0x1FE becomes 3F C0. A
// 29-bit one is shifted by 3 across all four, so 0x1FE becomes 00 00 0F F0. The remote flag is bit
// 2 of the last byte in both forms.
TEST(CanId, EncodesTheIdentifierRows) {
  struct Case {
    std::int32_t value;
    IdBytes bytes;
    bool extended;
    bool remote;
    bool fits;  // decodes back to value
  };
  const Case cases[] = {
      {0x1FE, {0x3F, 0xC0, 0x00, 0x00}, false, false, true},
      {0x1FE, {0x3F, 0xC0, 0x00, 0x04}, false, true, true},
      {0x123, {0x24, 0x60, 0x00, 0x00}, false, false, true},
      {0x7FF, {0xFF, 0xE0, 0x00, 0x00}, false, false, true},
      {0x800, {0x00, 0x00, 0x00, 0x00}, false, false, false},
      {0x1FE, {0x00, 0x00, 0x0F, 0xF0}, true, false, true},
      {0x1FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFC}, true, true, true},
      {-1, {0xFF, 0xFF, 0xFF, 0xF8}, true, false, false},
      {0, {0x00, 0x00, 0x00, 0x04}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.extended ? "29-bit " : "11-bit ") << std::hex << c.value
                                      << (c.remote ? " remote" : ""));
    EXPECT_EQ(EncodeCanIdBytes(c.value, c.remote, c.extended), c.bytes);
    const DecodedCanId id =
        DecodeCanId(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], FrameInfoByte(0, c.extended));
    EXPECT_EQ(id.extended, c.extended);
    EXPECT_EQ(id.remote, c.remote);
    // Values too large for the form lose their upper bits: 0x800 comes back as 0 in 11 bits, and
    // -1 as 0x1FFFFFFF in 29.
    const std::uint32_t mask = c.extended ? 0x1FFFFFFFU : 0x7FFU;
    EXPECT_EQ(id.value, static_cast<std::uint32_t>(c.value) & mask);
    if (c.fits) {
      EXPECT_EQ(id.value, static_cast<std::uint32_t>(c.value));
    }
  }
}

TEST(CanId, EveryIdentifierSurvivesTheRoundTrip) {
  for (std::uint32_t value = 0; value <= 0x7FF; ++value) {
    // Odd values are sent as remote frames, so both states of the flag meet all kinds of
    // identifiers.
    const IdBytes b = EncodeCanIdBytes(static_cast<std::int32_t>(value), value % 2 == 1, false);
    const DecodedCanId id = DecodeCanId(b[0], b[1], b[2], b[3], 8);
    ASSERT_EQ(id.value, value);
    ASSERT_EQ(id.remote, value % 2 == 1);
  }
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> any(0, 0x1FFFFFFF);
  for (int i = 0; i < 20000; ++i) {
    // One bit at a time as well as random values, so no shift goes unnoticed.
    const std::uint32_t value = i < 29 ? (1U << i) : any(rng);
    const IdBytes b = EncodeCanIdBytes(static_cast<std::int32_t>(value), false, true);
    // 0x18 is length 8 with the extended bit 0x10 set; the 11-bit loop passes plain 8.
    const DecodedCanId id = DecodeCanId(b[0], b[1], b[2], b[3], 0x18);
    ASSERT_EQ(id.value, value) << std::hex << value;
    ASSERT_FALSE(id.remote);
  }
}

TEST(CanId, DecodingIgnoresBitsOutsideTheLayout) {
  // 11-bit: the low five bits of byte 1, byte 2 and byte 3 but the remote flag.
  DecodedCanId id = DecodeCanId(0x3F, 0xDF, 0xFF, 0xFB, 0x08);
  // 0x3FDF shifted right by 5 is 0x1FE, so the set low bits drop out. The last byte 0xFB has every
  // bit set but the remote flag.
  EXPECT_EQ(id.value, 0x1FEU);
  EXPECT_FALSE(id.extended);
  EXPECT_FALSE(id.remote);
  // 29-bit: the two low bits of byte 3.
  id = DecodeCanId(0xFF, 0xFF, 0xFF, 0xFB, 0x13);
  EXPECT_EQ(id.value, 0x1FFFFFFFU);
  EXPECT_TRUE(id.extended);
  EXPECT_FALSE(id.remote);
  EXPECT_EQ(DecodeCanId(0, 0, 0, 0, 0x00).value, 0U);
}

// The low half holds the length and 0x10 marks a 29-bit identifier, so length 3 in extended form
// is 0x13.
TEST(CanId, FrameInfoByte) {
  EXPECT_EQ(FrameInfoByte(3, true), 0x13);
  EXPECT_EQ(FrameInfoByte(8, false), 0x08);
  EXPECT_EQ(FrameInfoByte(8, true), 0x18);
  EXPECT_EQ(FrameInfoByte(0, false), 0x00);
}

}  // namespace
}  // namespace tarvik
