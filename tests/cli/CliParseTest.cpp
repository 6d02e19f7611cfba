// The command line and the frame texts of tarvik-cli: what parses, what is a
// usage error (before any adapter is touched), and the lines it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/FinalLine.h"
#include "cli/FrameText.h"
#include "cli/Options.h"

namespace tarvik::cli {
namespace {

std::vector<std::string> Args(std::initializer_list<const char*> list) {
  std::vector<std::string> args{"tarvik-cli"};
  args.insert(args.end(), list.begin(), list.end());
  return args;
}

TEST(CliOptions, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // a part of the message
  };
  const Case cases[] = {
      {Args({}), "no command"},
      {Args({"frobnicate"}), "unknown command 'frobnicate'"},
      {Args({"send"}), "missing argument"},
      {Args({"send", "1FE"}), "ID#DATA"},
      {Args({"send", "12#01"}), "3 hex digits"},
      {Args({"send", "1FEF#01"}), "3 hex digits"},
      {Args({"send", "800#01"}), "larger than 7FF"},
      {Args({"send", "20000000#01"}), "error frames"},
      {Args({"send", "3FFFFFFF#01"}), "error frames"},
      {Args({"send", "1FE#010203040506070809"}), "more than 8 data bytes"},
      {Args({"send", "1FE#0"}), "pairs of hex digits"},
      {Args({"send", "1FE#0G"}), "pairs of hex digits"},
      {Args({"send", "1FE##0102"}), "CAN FD"},
      {Args({"send", "1FE#R9"}), "0..8"},
      {Args({"send", "1FE#01", "--period", "0"}), "1..65535"},
      {Args({"send", "1FE#01", "--period", "70000"}), "1..65535"},
      {Args({"send", "1FE#01", "extra"}), "unexpected argument 'extra'"},
      {Args({"dump", "-n", "0"}), "-n takes"},
      {Args({"dump", "-n", "x"}), "-n takes"},
      {Args({"dump", "-n"}), "-n needs a value"},
      {Args({"dump", "-t", "q"}), "-t takes a, d or z"},
      {Args({"dump", "-f", "123"}), "ID:MASK"},
      {Args({"dump", "-f", "123:7FF,zz~1"}), "ID:MASK"},
      {Args({"dump", "--bitrate", "400"}), "--bitrate must be one of"},
      {Args({"dump", "--bitrate", "fast"}), "--bitrate must be one of"},
      {Args({"dump", "--transceiver", "medium"}), "--transceiver must be"},
      {Args({"dump", "--filter", "7E0"}), "TAG/MASK"},
      {Args({"dump", "--filter", "FFF/7FF"}), "fit the identifier type"},
      {Args({"dump", "--device"}), "--device needs"},
      {Args({"dump", "--period", "5"}), "unknown option '--period'"},
      {Args({"gen", "-I", "xyz"}), "-I takes"},
      {Args({"gen", "-L", "9"}), "-L takes"},
      {Args({"gen", "-D", "010203040506070809"}), "-D takes"},
      {Args({"gen", "-g", "-5"}), "-g takes"},
      {Args({"gen", "-I", "800"}), "-I identifier is larger than 7FF"},
      {Args({"gen", "-I", "20000000", "-e"}), "-I identifier is larger than 1FFFFFFF"},
      {Args({"convert", "a.log"}), "missing argument"},
      {Args({"convert", "a.csv", "b.log"}), "convert reads"},
      {Args({"convert", "a.log", "b.txt"}), "must end in"},
      {Args({"record", "capture"}), "must end in"},
      {Args({"play"}), "missing argument"},
      {Args({"list", "--bitrate", "500"}), "unknown option"},
  };
  for (const Case& c : cases) {
    const ParseResult r = ParseCommandLine(c.args);
    std::string line;
    for (const auto& a : c.args) {
      line += a + " ";
    }
    EXPECT_FALSE(r.options.has_value()) << line;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << line << "-> " << r.error;
  }
}

TEST(CliOptions, WhatParses) {
  {
    const auto r = ParseCommandLine(
        Args({"dump", "-L", "-n", "20", "-f", "123:7FF", "-t", "z", "--simulate", "--bitrate",
              "33.3", "--listen-only", "--transceiver", "onewire-wake", "--device", "X1"}));
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->command, Command::Dump);
    EXPECT_TRUE(r.options->logFormat);
    EXPECT_EQ(r.options->count, 20U);
    EXPECT_EQ(r.options->stamps, TimeStamps::Zero);
    EXPECT_TRUE(r.options->simulate);
    EXPECT_EQ(r.options->bus.bitRateRow, 2);
    EXPECT_TRUE(r.options->bus.listenOnly);
    EXPECT_EQ(r.options->bus.transceiver, adapter::Transceiver::OneWireWake);
    EXPECT_EQ(r.options->device, "X1");
  }
  {
    const auto r = ParseCommandLine(Args({"send", "18FEF100#R3", "--period", "250", "--filter",
                                          "18FEF100/1FFFFFFF", "--bitrate", "1000"}));
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->frame.id, 0x18FEF100U);
    EXPECT_TRUE(r.options->frame.extended);
    EXPECT_TRUE(r.options->frame.remote);
    EXPECT_EQ(r.options->frame.length, 3);
    EXPECT_EQ(r.options->periodMs, 250U);
    EXPECT_TRUE(r.options->acceptance.extended);
    EXPECT_EQ(r.options->acceptance.tag, 0x18FEF100U);
    EXPECT_EQ(r.options->bus.bitRateRow, 10);
  }
  {
    const auto r = ParseCommandLine(
        Args({"gen", "-g", "0", "-I", "1A0", "-L", "i", "-D", "11.22", "-e", "-n", "5"}));
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->gen.gapMs, 0U);
    EXPECT_EQ(r.options->gen.idMode, GenMode::Fixed);
    EXPECT_EQ(r.options->gen.fixedId, 0x1A0U);
    EXPECT_EQ(r.options->gen.lengthMode, GenMode::Increment);
    EXPECT_EQ(r.options->gen.fixedData, (std::vector<std::uint8_t>{0x11, 0x22}));
    EXPECT_TRUE(r.options->gen.extended);
  }
  {
    const auto r = ParseCommandLine(Args({"record", "--help"}));
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->command, Command::Help);
    EXPECT_EQ(r.options->helpFor, Command::Record);
    EXPECT_NE(HelpText(Command::Record).find("usage: tarvik-cli record FILE"), std::string::npos);
  }
}

TEST(CliFrameText, FrameArguments) {
  struct Case {
    const char* text;
    std::uint32_t id;
    bool extended;
    bool remote;
    std::vector<std::uint8_t> data;
    int length;
  };
  const Case cases[] = {
      {"1FE#0102", 0x1FE, false, false, {1, 2}, 2},
      {"7ff#", 0x7FF, false, false, {}, 0},
      {"123#11.22.33", 0x123, false, false, {0x11, 0x22, 0x33}, 3},
      {"1FFFFFFF#1122334455667788",
       0x1FFFFFFF,
       true,
       false,
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
       8},
      {"000001FE#R", 0x1FE, true, true, {}, 0},
      {"321#R8", 0x321, false, true, {}, 8},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto f = ParseFrameArgument(c.text, error);
    ASSERT_TRUE(f) << c.text << ": " << error;
    EXPECT_EQ(f->id, c.id) << c.text;
    EXPECT_EQ(f->extended, c.extended) << c.text;
    EXPECT_EQ(f->remote, c.remote) << c.text;
    EXPECT_EQ(f->length, c.length) << c.text;
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), f->data)) << c.text;
  }
}

trace::TraceRecord Rec(std::uint32_t id, std::uint8_t flags, std::vector<std::uint8_t> data = {}) {
  trace::TraceRecord r;
  r.id = id;
  r.flags = flags;
  r.length = static_cast<std::uint8_t>(data.size());
  r.present = r.length;
  std::copy(data.begin(), data.end(), r.data.begin());
  return r;
}

TEST(CliFrameText, FiltersAsSocketCanMatchesThem) {
  struct Case {
    const char* filters = nullptr;
    trace::TraceRecord record;
    bool passes = false;
  };
  const Case cases[] = {
      {"", Rec(0x123, 0), true},
      {"", Rec(0, trace::kError | trace::kNoIdentifier), true},
      {"123:7FF", Rec(0x123, 0), true},
      {"123:7FF", Rec(0x124, 0), false},
      {"100:700", Rec(0x1FF, 0), true},
      {"100:700", Rec(0x200, 0), false},
      // The mask leaves the type bit out: a 29-bit frame with those low bits passes too.
      {"123:7FF", Rec(0x123, trace::kExtended), true},
      {"123:C00007FF", Rec(0x123, trace::kExtended), false},
      {"12345678:1FFFFFFF", Rec(0x12345678, trace::kExtended), true},
      {"12345678:DFFFFFFF", Rec(0x12345678, trace::kExtended), true},
      {"12345678:DFFFFFFF", Rec(0x12345678, 0), false},
      {"123~7FF", Rec(0x123, 0), false},
      {"123~7FF", Rec(0x124, 0), true},
      {"123:7FF,200:7FF", Rec(0x200, 0), true},
      {"123:7FF", Rec(0, trace::kError | trace::kNoIdentifier), false},
      {"123:7FF,#FFFFFFFF", Rec(0, trace::kError | trace::kNoIdentifier), true},
      // A remote frame carries the remote bit; a mask that tests it tells them apart.
      {"123:400007FF", Rec(0x123, trace::kRemote), false},
      {"40000123:400007FF", Rec(0x123, trace::kRemote), true},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto f = FrameFilter::Parse(c.filters, error);
    ASSERT_TRUE(f) << c.filters << ": " << error;
    EXPECT_EQ(f->Passes(c.record), c.passes) << "'" << c.filters << "' id " << std::hex
                                             << c.record.id << " flags " << int{c.record.flags};
  }
}

TEST(CliFrameText, CandumpLines) {
  struct Case {
    trace::TraceRecord record;
    TimeStamps stamps = TimeStamps::None;
    std::int64_t reference = 0;
    const char* line = nullptr;
  };
  auto at = [](trace::TraceRecord r, std::int64_t us) {
    r.hostTimeUs = us;
    return r;
  };
  const Case cases[] = {
      {Rec(0x1FE, 0, {1, 2}), TimeStamps::None, 0, "  tarvik0  1FE   [2]  01 02\n"},
      {Rec(0x1FE, trace::kExtended, {}), TimeStamps::None, 0, "  tarvik0  000001FE   [0] \n"},
      {at(Rec(0x7, trace::kRemote), 0), TimeStamps::None, 0,
       "  tarvik0  007   [0]  remote request\n"},
      {at(Rec(0x1FE, 0, {0xAB}), 1703254800123456), TimeStamps::Absolute, 0,
       " (1703254800.123456)  tarvik0  1FE   [1]  AB\n"},
      {at(Rec(0x1FE, 0, {}), 1703254801000123), TimeStamps::Delta, 1703254800123456,
       " (000.876667)  tarvik0  1FE   [0] \n"},
      {at(Rec(0, trace::kError | trace::kNoIdentifier), 5), TimeStamps::Zero, 5,
       " (000.000000)  tarvik0  20000080   [8]  00 00 00 00 00 00 00 00   ERRORFRAME\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCandumpHuman(out, c.record, c.stamps, c.reference, "tarvik0");
    EXPECT_EQ(out, c.line);
  }
}

TEST(CliFinalLine, CountsAndTimes) {
  using std::chrono::milliseconds;
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.0 s"},
      {99, "0.0 s"},
      {59999, "59.9 s"},
      {60000, "1 min 00 s"},
      {3599999, "59 min 59 s"},
      {3600000, "1 h 00 min"},
      {86399999, "23 h 59 min"},
      {90000000, "1 d 01 h"},
      {-5, "0.0 s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedText(milliseconds(c.ms)), c.text) << c.ms << " ms";
  }
  EXPECT_EQ(FinalLineText("gen", 1, "sent", milliseconds(20100), false),
            "gen: 1 frame sent in 20.1 s");
  EXPECT_EQ(FinalLineText("record", 589, "written to run1.log", milliseconds(12000), true),
            "record: 589 frames written to run1.log in 12.0 s, interrupted");
}

}  // namespace
}  // namespace tarvik::cli
