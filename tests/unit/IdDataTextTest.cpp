/*
 * Runs ID#DATA texts through two ParseIdData overloads and compares the fault and the resulting
 * frame with a table row. The first test fills a CanFrame and varies only the dot rule. The second
 * passes its own byte buffer and a whole rule set, which can also admit CAN FD and the looser
 * lines of logs. Both preset the frame's length to 99, which no row expects, so a fault that wrote
 * the length would show.
 */
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "can/IdDataText.h"

namespace tarvik {
namespace {

using Dots = IdDataDots;
using Fault = IdDataFault;

TEST(IdDataText, ReadsFramesAndNamesTheFirstFault) {
  // The fields after fault are expectations for Fault::None. An ErrorFrame row also has its
  // extended and id compared; in rows with another fault they are fillers that no check reads.
  struct Case {
    const char* text;
    Dots dots;
    Fault fault;
    bool extended;
    std::uint32_t id;
    bool remote;
    std::uint8_t length;
    std::vector<std::uint8_t> data;
  };
  const Dots one = Dots::OneBeforeEachByte;
  const Dots any = Dots::Anywhere;
  // The number of digits picks the format, not the value: three give a standard identifier and
  // eight an extended one, so 000001FE is extended although 1FE would fit a standard one. Two or
  // six digits are refused. 800 is one above the standard limit 7FF. One dot may precede a byte or
  // end the text, but two in a row pass only with Dots::Anywhere.
  const Case cases[] = {
      {"1FE#0102", one, Fault::None, false, 0x1FE, false, 2, {0x01, 0x02}},
      {"000001FE#R3", one, Fault::None, true, 0x1FE, true, 3, {}},
      {"7ff#r", one, Fault::None, false, 0x7FF, true, 0, {}},
      {"123#", one, Fault::None, false, 0x123, false, 0, {}},
      {"1FFFFFFF#FF", one, Fault::None, true, 0x1FFFFFFF, false, 1, {0xFF}},
      {"7FF#0102030405060708", one, Fault::None, false, 0x7FF, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"123#11.22.33.", one, Fault::None, false, 0x123, false, 3, {0x11, 0x22, 0x33}},
      {"123#11..22", one, Fault::NotHex, false, 0, false, 0, {}},
      {"123#11..22", any, Fault::None, false, 0x123, false, 2, {0x11, 0x22}},
      {"123", one, Fault::NoHash, false, 0, false, 0, {}},
      {"12#00", one, Fault::Identifier, false, 0, false, 0, {}},
      {"0001FE#00", one, Fault::Identifier, false, 0, false, 0, {}},
      {"12G#00", one, Fault::Identifier, false, 0, false, 0, {}},
      {"20000080#0000000000000000", one, Fault::ErrorFrame, true, 0x20000080, false, 0, {}},
      {"800#00", one, Fault::IdentifierRange, false, 0, false, 0, {}},
      {"40000000#00", one, Fault::IdentifierRange, false, 0, false, 0, {}},
      {"1FE##10102", one, Fault::CanFd, false, 0, false, 0, {}},
      {"1FE#R9", one, Fault::RemoteLength, false, 0, false, 0, {}},
      {"1FE#R12", one, Fault::RemoteLength, false, 0, false, 0, {}},
      {"1FE#010", one, Fault::OddDigits, false, 0, false, 0, {}},
      {"1FE#0G", one, Fault::NotHex, false, 0, false, 0, {}},
      {"1FE#010203040506070809", one, Fault::TooManyBytes, false, 0, false, 0, {}},
      {"1FE#0102030405060708_9", one, Fault::DlcSuffix, false, 0, false, 0, {}},
      {"1FE#01_9", one, Fault::NotHex, false, 0, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CanFrame frame;
    frame.length = 99;  // a fault leaves the frame as it was, but for ErrorFrame's id
    const Fault fault = ParseIdData(c.text, frame, c.dots);
    EXPECT_EQ(fault, c.fault);
    if (fault == Fault::None || fault == Fault::ErrorFrame) {
      EXPECT_EQ(frame.extended, c.extended);
      EXPECT_EQ(frame.id, c.id);
    }
    if (fault != Fault::None) {
      if (fault != Fault::ErrorFrame) {
        EXPECT_EQ(frame.length, 99);
      }
      continue;
    }
    EXPECT_EQ(frame.remote, c.remote);
    EXPECT_EQ(frame.length, c.length);
    // A remote frame has a length but no bytes: 000001FE#R3 expects length 3 and empty data, so
    // the compared range is empty for it.
    EXPECT_EQ(std::vector<std::uint8_t>(frame.data.begin(),
                                        frame.data.begin() + (c.remote ? 0 : frame.length)),
              c.data);
  }
}

TEST(IdDataText, TheBufferEntryTakesCanFdDataAndLogsAsTheyCome) {
  struct Case {
    std::string text;
    IdDataRules rules;
    Fault fault;
    std::uint32_t id;
    bool remote;
    bool fd;
    std::uint8_t fdFlags;
    std::size_t length;
    std::uint8_t first = 0;  // the data's first and last byte
    std::uint8_t last = 0;
  };
  const IdDataRules classic{};
  // Forgiving rules mask or accept what the default rules refuse: the same FFF and R9 texts appear
  // below under both sets.
  const IdDataRules log{Dots::Anywhere, /*canFd=*/true, /*forgiving=*/true};
  // Two digits a byte make 128 digits for 64 bytes, the most a CAN FD frame carries. One more A5
  // makes 65 and must give TooManyBytes.
  std::string bytes64;
  for (int i = 0; i < 64; ++i) {
    bytes64 += "A5";
  }
  // The digit after ## becomes fdFlags, so F gives 15, while G or no digit is a CanFd fault.
  // Masking under the log rules turns FFF into 7FF and C0000123 into 123, but 3FFFFFFF is still an
  // ErrorFrame and keeps all its bits. R9 is accepted there with length 0, and R55 is not.
  const Case cases[] = {
      {"123##1" + bytes64, log, Fault::None, 0x123, false, true, 1, 64, 0xA5, 0xA5},
      {"123##F11.22", log, Fault::None, 0x123, false, true, 15, 2, 0x11, 0x22},
      {"123##1" + bytes64 + "A5", log, Fault::TooManyBytes, 0, false, false, 0, 0},
      {"123#" + bytes64, log, Fault::None, 0x123, false, false, 0, 64, 0xA5, 0xA5},
      {"123##G00", log, Fault::CanFd, 0, false, false, 0, 0},
      {"123##", log, Fault::CanFd, 0, false, false, 0, 0},
      {"123##100", classic, Fault::CanFd, 0, false, false, 0, 0},
      // A log's identifier keeps the bits of its width; the rules alone refuse it.
      {"FFF#3C", log, Fault::None, 0x7FF, false, false, 0, 1, 0x3C, 0x3C},
      {"C0000123#..3C.", log, Fault::None, 0x123, false, false, 0, 1, 0x3C, 0x3C},
      {"FFF#00", classic, Fault::IdentifierRange, 0, false, false, 0, 0},
      {"3FFFFFFF#00", log, Fault::ErrorFrame, 0x3FFFFFFF, false, false, 0, 0},
      {"123#R9", log, Fault::None, 0x123, true, false, 0, 0},
      {"123#R5", log, Fault::None, 0x123, true, false, 0, 5},
      {"123#R55", log, Fault::RemoteLength, 0, false, false, 0, 0},
      {"123#R9", classic, Fault::RemoteLength, 0, false, false, 0, 0},
      {"123##1R0", log, Fault::NotHex, 0, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Cut to 24 characters so that the rows with 64 data bytes don't flood a failure message.
    SCOPED_TRACE(c.text.substr(0, 24));
    IdDataFrame frame;
    frame.length = 99;
    std::array<std::uint8_t, 64> data{};
    // The span views the array above, so the parsed bytes are read back from data. Rules without
    // CAN FD get only 8 bytes, the classic CAN maximum.
    const std::span<std::uint8_t> buffer =
        c.rules.canFd ? std::span<std::uint8_t>(data) : std::span<std::uint8_t>(data).first(8);
    const Fault fault = ParseIdData(c.text, frame, buffer, c.rules);
    // Stops at the first wrong fault, since the branches below choose their checks by it.
    ASSERT_EQ(fault, c.fault);
    if (fault == Fault::ErrorFrame) {
      EXPECT_EQ(frame.id, c.id);
      continue;
    }
    if (fault != Fault::None) {
      EXPECT_EQ(frame.length, 99U) << "a fault leaves the frame as it was";
      continue;
    }
    EXPECT_EQ(frame.id, c.id);
    EXPECT_EQ(frame.remote, c.remote);
    EXPECT_EQ(frame.canFd, c.fd);
    EXPECT_EQ(frame.fdFlags, c.fdFlags);
    ASSERT_EQ(frame.length, c.length);
    // With length 0 the index c.length - 1 would wrap around, as the type is unsigned. 123#R5 has
    // length 5 but no data, so remote rows are left out too.
    if (c.length > 0 && !c.remote) {
      EXPECT_EQ(data[0], c.first);
      EXPECT_EQ(data[c.length - 1], c.last);
    }
  }
}

}  // namespace
}  // namespace tarvik
