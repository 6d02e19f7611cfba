// The command line and the frame texts of tarvik-cli: what parses, what is a
// usage error (before any adapter is touched), and the lines it prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "cli/FinalLine.h"
#include "cli/FrameText.h"
#include "cli/Options.h"

namespace tarvik::cli {
namespace {

// Runs the command-line parser, the frame and filter parsers and the line writers of tarvik-cli
// against tables of literal input and expected output. This helper puts the program name in front,
// so ParseCommandLine gets its arguments laid out as in argv, while Rec and the small at lambdas
// build trace records for the filters and CandumpHumanWriter. That writer remembers earlier
// records, so a test builds a new one for each independent expectation and keeps one only where
// lines must follow each other. The date test is the exception to pure input and output: it
// changes the TZ variable of the process.
std::vector<std::string> Args(std::initializer_list<const char*> list) {
  std::vector<std::string> args{"tarvik-cli"};
  args.insert(args.end(), list.begin(), list.end());
  return args;
}

// A row passes when parsing yields no options and the message contains the given fragment.
// Matching a fragment leaves the rest of the wording free to change, but the quoted part, such as
// the name of the offending argument, must stay.
TEST(CliOptions, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // a part of the message
  };
  // Many rows sit just past a limit: 800 is 7FF plus one, 12 and 1FEF have two and four digits
  // where three are wanted, and nine data bytes follow a limit of eight. Others show that an
  // option belongs to a command: send takes --period and record takes --split-size, but dump
  // refuses both as unknown. The -I limit depends on -e: without it 800 is too large, with it the
  // limit becomes 1FFFFFFF.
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
      {Args({"dump", "-t", "q"}), "-t takes a, A, d or z"},
      {Args({"dump", "-tq"}), "-t takes a, A, d or z"},
      {Args({"dump", "-f", "0x:7FF"}), "ID:MASK"},
      {Args({"dump", "-f", "123:7FF,jj"}), "ID:MASK"},
      {Args({"send", "123#11..22"}), "at most one '.'"},
      {Args({"send", "123#11.."}), "at most one '.'"},
      {Args({"send", "123#1122334455667788_9"}), "_DLC suffix"},
      {Args({"send", "0x123#01"}), "3 hex digits"},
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
      {Args({"record", "a.blf", "--split-size", "0"}), "--split-size takes megabytes above 0"},
      {Args({"record", "a.blf", "--split-size", "1e9"}), "--split-size takes megabytes"},
      {Args({"record", "a.blf", "--split-time", "ten"}), "--split-time takes minutes above 0"},
      {Args({"record", "a.blf", "--split-time"}), "--split-time needs a value"},
      {Args({"dump", "--split-size", "5"}), "unknown option '--split-size'"},
      {Args({"play"}), "missing argument"},
      {Args({"list", "--bitrate", "500"}), "unknown option"},
  };
  for (const Case& c : cases) {
    const ParseResult r = ParseCommandLine(c.args);
    // The rows have no names, so the joined arguments identify the failing one in the test output.
    std::string line;
    for (const auto& a : c.args) {
      line += a + " ";
    }
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it.
    EXPECT_FALSE(r.options.has_value()) << line;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << line << "-> " << r.error;
  }
}

// Each block parses one command line and checks the fields it should set. ASSERT_TRUE comes before
// the fields are read because it leaves the test when there are no options; reading through an
// empty optional would be undefined. The blocks after a failed one are then not run either.
TEST(CliOptions, WhatParses) {
  {
    const auto r = ParseCommandLine(
        Args({"dump", "-L", "-n", "20", "-f", "123:7FF", "-t", "z", "--simulate", "--bitrate",
              "33.3", "--listen-only", "--transceiver", "onewire-wake", "--device", "X1"}));
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->command, Command::Dump);
    EXPECT_TRUE(r.options->logFormat);
    EXPECT_EQ(r.options->count, 20U);
    EXPECT_EQ(r.options->view.stamps, TimeStamps::Zero);
    EXPECT_TRUE(r.options->simulate);
    // bitRateRow is a position in the bit rate table and not a rate: 33.3 gives row 2 here and
    // 1000 gives row 10 below. Inserting or reordering rates in that table changes these numbers.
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
    // The length comes from the digit after R, since a remote frame has no data bytes to count.
    EXPECT_EQ(r.options->frame.length, 3);
    EXPECT_EQ(r.options->periodMs, 250U);
    // No option states the identifier width of the filter. The tag 18FEF100 does not fit in 11
    // bits, and the filter comes out as extended.
    EXPECT_TRUE(r.options->acceptance.extended);
    EXPECT_EQ(r.options->acceptance.tag, 0x18FEF100U);
    EXPECT_EQ(r.options->bus.bitRateRow, 10);
  }
  {
    const auto r = ParseCommandLine(
        Args({"gen", "-g", "0", "-I", "1A0", "-L", "i", "-D", "11.22", "-e", "-n", "5"}));
    ASSERT_TRUE(r.options) << r.error;
    // A gap of 0 is valid for gen, unlike a --period of 0 for send; -g rejects the negative value
    // in UsageErrors.
    EXPECT_EQ(r.options->gen.gapMs, 0U);
    EXPECT_EQ(r.options->gen.idMode, GenMode::Fixed);
    // 1A0 is read as hexadecimal without a prefix. A number after -I selects Fixed mode, while the
    // letter i after -L selects Increment.
    EXPECT_EQ(r.options->gen.fixedId, 0x1A0U);
    EXPECT_EQ(r.options->gen.lengthMode, GenMode::Increment);
    EXPECT_EQ(r.options->gen.fixedData, (std::vector<std::uint8_t>{0x11, 0x22}));
    // Here the width comes from -e and not from the digits: 1A0 alone has three digits and would
    // fit an 11-bit identifier.
    EXPECT_TRUE(r.options->gen.extended);
  }
  {
    // candump's spellings: the time stamp glued to -t, -c given again or doubled.
    const auto r = ParseCommandLine(Args({"dump", "-tA", "-x", "-a", "-c", "-cc", "-c"}));
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->view.stamps, TimeStamps::AbsoluteDate);
    EXPECT_TRUE(r.options->view.direction);
    EXPECT_TRUE(r.options->view.ascii);
    // The level adds up over the options and stops at 3: -c, -cc and -c would make 1 + 2 + 1 = 4.
    EXPECT_EQ(r.options->view.colour, 3);
    // The separate spelling must give the same result as the glued -tA above.
    EXPECT_EQ(ParseCommandLine(Args({"dump", "-t", "A"})).options->view.stamps,
              TimeStamps::AbsoluteDate);
    EXPECT_EQ(ParseCommandLine(Args({"dump", "-cc"})).options->view.colour, 2);
  }
  {
    const auto r = ParseCommandLine(
        Args({"record", "bus.blf", "--split-size", "0.5", "--split-time", "1.5", "--simulate"}));
    ASSERT_TRUE(r.options) << r.error;
    // Megabytes are decimal and may be fractions: 0.5 * 1,000,000 = 500,000 bytes, not half of
    // 1,048,576.
    EXPECT_EQ(r.options->split.maxBytes, 500000U);
    // Minutes become microseconds: 1.5 * 60 * 1,000,000 = 90,000,000.
    EXPECT_EQ(r.options->split.maxDurationUs, 90'000'000);
    // With neither split option given, splitting stays off and the recording goes to a single
    // file.
    EXPECT_FALSE(ParseCommandLine(Args({"record", "bus.blf"})).options->split.Active());
  }
  {
    // --help is accepted although no FILE is given. The command turns into Help, and the command
    // that was asked about moves to helpFor.
    const auto r = ParseCommandLine(Args({"record", "--help"}));
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->command, Command::Help);
    EXPECT_EQ(r.options->helpFor, Command::Record);
    EXPECT_NE(HelpText(Command::Record).find("usage: tarvik-cli record FILE"), std::string::npos);
  }
}

TEST(CliOptions, HelpAndVersion) {
  // The overview: one "usage", then each command once, on a line of its own.
  const std::string overview = HelpText(Command::Help);
  // The first and the last match are at the same position, so a second "usage:" cannot be in the
  // text.
  EXPECT_EQ(overview.find("usage:"), overview.rfind("usage:")) << overview;
  for (const char* command : {"list", "dump", "send", "gen", "play", "record", "convert"}) {
    // The line break and two spaces tie the match to the start of a command's line, so a
    // description that mentions "play" or "record" is not counted. The space at the end keeps a
    // longer word with the same beginning from matching.
    const std::string start = std::string("\n  ") + command + " ";
    const std::size_t at = overview.find(start);
    ASSERT_NE(at, std::string::npos) << command;
    EXPECT_EQ(overview.find(start, at + 1), std::string::npos) << command;
    // Measures from the line break before the command to the next one. For dump the searched text
    // is 8 characters long, so a distance of exactly 8 means that the line ends right after the
    // name. If no line break follows, npos minus the position is a huge number and the check still
    // passes.
    EXPECT_NE(overview.find('\n', at + 1) - at, start.size()) << command << ": no description";
  }
  // Each command's own help names every option its parser takes.
  struct Options {
    Command command;
    std::vector<const char*> names;
  };
  // The two leading spaces are part of the search text, so an option named in running text after a
  // single space does not count as listed. A new option should get its entry here as well as in
  // the help text.
  const Options options[] = {
      {Command::Dump, {"  -L", "  -f", "  -n", "  -t", "  -x", "  -a", "  -c", "  --simulate"}},
      {Command::Record, {"  -f", "  -n", "  -q"}},
      {Command::Gen, {"  -g", "  -I", "  -L", "  -D", "  -e", "  -R", "  -n", "  -q"}},
      {Command::Play, {"  --fast", "  -q"}},
      // And which of cansend's forms it refuses.
      {Command::Send, {"  --period", "(ID##...)", "_DLC", "20000000"}},
  };
  for (const Options& o : options) {
    const std::string help = HelpText(o.command);
    for (const char* name : o.names) {
      EXPECT_NE(help.find(name), std::string::npos) << name << " in\n" << help;
    }
  }
  const auto v = ParseCommandLine(Args({"--version"}));
  ASSERT_TRUE(v.options) << v.error;
  EXPECT_EQ(v.options->command, Command::Version);
  // rfind with position 0 can match at the start only, which makes this a "starts with" test. The
  // text after "1." is left open, so a new minor version does not break it.
  EXPECT_EQ(VersionText().rfind("tarvik-cli 1.", 0), 0U) << VersionText();
  // --version stands alone; a command after it makes the line a usage error.
  EXPECT_FALSE(ParseCommandLine(Args({"--version", "dump"})).options);
}

TEST(CliFrameText, FrameArguments) {
  struct Case {
    const char* text;
    std::uint32_t id;
    bool extended;
    bool remote;
    std::vector<std::uint8_t> data;
    // Kept apart from data because a remote frame can ask for a length without carrying bytes:
    // 321#R8 has length 8 and no data.
    int length;
  };
  // The number of digits decides the identifier type, not the value: 1FE is an 11-bit identifier,
  // while 000001FE is the same number as a 29-bit one. Lower-case digits are accepted, and nothing
  // after the '#' means a data frame of length 0.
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
      // cansend's one '.' before a byte, also before the first and after the last.
      {"123#.11.22.", 0x123, false, false, {0x11, 0x22}, 2},
      {"123#.", 0x123, false, false, {}, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto f = ParseFrameArgument(c.text, error);
    // Stops before f is dereferenced when the text was refused, and shows the parser's reason.
    ASSERT_TRUE(f) << c.text << ": " << error;
    EXPECT_EQ(f->id, c.id) << c.text;
    EXPECT_EQ(f->extended, c.extended) << c.text;
    EXPECT_EQ(f->remote, c.remote) << c.text;
    EXPECT_EQ(f->length, c.length) << c.text;
    // Compares as many bytes as the row lists, so the length needs its own check above. For a
    // remote row the list is empty and this passes without looking at a byte.
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), f->data.begin())) << c.text;
  }
}

// Builds a record whose whole payload is present, so length and present are equal. The bytes are
// copied without a check and must fit r.data. The host time keeps its default; tests that print a
// time stamp set it through their own at lambda.
trace::TraceRecord Rec(std::uint32_t id, std::uint8_t flags, std::vector<std::uint8_t> data = {}) {
  trace::TraceRecord r;
  r.id = id;
  r.flags = flags;
  r.length = static_cast<std::uint8_t>(data.size());
  r.present = r.length;
  std::copy(data.begin(), data.end(), r.data.begin());
  return r;
}

// A filter id:mask passes a frame when both agree in the bits of the mask, and id~mask turns that
// result round. Several filters are joined by "or" unless a j or J asks for "and". Error frames
// are decided by the '#' mask alone, apart from the id filters.
TEST(CliFrameText, FiltersAsSocketCanMatchesThem) {
  struct Case {
    const char* filters = nullptr;
    trace::TraceRecord record;
    bool passes = false;
  };
  // With 100:700, 1FF & 700 = 100 passes and 200 & 700 = 200 does not. In 0~0 the empty mask
  // matches every identifier, so its inversion passes no data frame. Identifiers carry flags in
  // their top bits as in SocketCAN, 80000000 for 29-bit and 40000000 for remote, so C00007FF tests
  // the type while 7FF does not. The error record has class bit 80, hence masks FFFFFFFF and 0x80
  // let it through and 0 and 1 do not. For 250, the filter 100:700 fails and 123~7FF passes: "or"
  // delivers it, J does not.
  const Case cases[] = {
      {"", Rec(0x123, 0), true},
      // A raw CAN socket delivers error frames only for an error mask with their class bit.
      {"", Rec(0, trace::kError | trace::kNoIdentifier), false},
      {"#FFFFFFFF", Rec(0, trace::kError | trace::kNoIdentifier), true},
      {"#0x80", Rec(0, trace::kError | trace::kNoIdentifier), true},
      {"#0", Rec(0, trace::kError | trace::kNoIdentifier), false},
      {"#1", Rec(0, trace::kError | trace::kNoIdentifier), false},
      // An error mask alone leaves every data frame passing.
      {"#FFFFFFFF", Rec(0x123, 0), true},
      {"#0", Rec(0x1FFFFFFF, trace::kExtended), true},
      // Only error frames, no data frame.
      {"0~0,#FFFFFFFF", Rec(0x123, 0), false},
      {"0~0,#FFFFFFFF", Rec(0, trace::kError | trace::kNoIdentifier), true},
      {"123:7FF", Rec(0x123, 0), true},
      {"123:7FF", Rec(0x124, 0), false},
      {"0x123:0x7FF", Rec(0x123, 0), true},
      {"0x123:0x7FF", Rec(0x124, 0), false},
      {"100:700", Rec(0x1FF, 0), true},
      {"100:700", Rec(0x200, 0), false},
      // The mask leaves the type bit out: a 29-bit frame with those low bits passes too.
      {"123:7FF", Rec(0x123, trace::kExtended), true},
      {"123:C00007FF", Rec(0x123, trace::kExtended), false},
      {"12345678:1FFFFFFF", Rec(0x12345678, trace::kExtended), true},
      {"12345678:DFFFFFFF", Rec(0x12345678, trace::kExtended), true},
      {"12345678:DFFFFFFF", Rec(0x12345678, 0), false},
      // Eight digits after the prefix are a 29-bit filter too.
      {"0x12345678:DFFFFFFF", Rec(0x12345678, trace::kExtended), true},
      // The error flag in a mask is left out: a data frame never has it.
      {"123:200007FF", Rec(0x123, 0), true},
      {"123~7FF", Rec(0x123, 0), false},
      {"123~7FF", Rec(0x124, 0), true},
      {"123:7FF,200:7FF", Rec(0x200, 0), true},
      {"123:7FF", Rec(0, trace::kError | trace::kNoIdentifier), false},
      {"123:7FF,#FFFFFFFF", Rec(0, trace::kError | trace::kNoIdentifier), true},
      // j: every id filter must pass (100..1FF but not 123).
      {"100:700,123~7FF,j", Rec(0x150, 0), true},
      {"100:700,123~7FF,j", Rec(0x123, 0), false},
      {"J,100:700,123~7FF", Rec(0x250, 0), false},
      {"100:700,123~7FF", Rec(0x250, 0), true},
      // A remote frame carries the remote bit; a mask that tests it tells them apart.
      {"123:400007FF", Rec(0x123, trace::kRemote), false},
      {"40000123:400007FF", Rec(0x123, trace::kRemote), true},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto f = FrameFilter::Parse(c.filters, error);
    ASSERT_TRUE(f) << c.filters << ": " << error;
    // The flags are converted to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(f->Passes(c.record), c.passes) << "'" << c.filters << "' id " << std::hex
                                             << c.record.id << " flags " << int{c.record.flags};
  }
}

TEST(CliFrameText, CandumpLines) {
  struct Case {
    trace::TraceRecord record;
    // The rows fill this by position: stamps, direction, ascii, colour. Reordering its members
    // would change what the rows ask for, and between the two switches the compiler would not
    // notice.
    HumanView view;
    const char* line = nullptr;
  };
  auto at = [](trace::TraceRecord r, std::int64_t us) {
    r.hostTimeUs = us;
    return r;
  };
  // This record has no data bytes, yet its line must show length 8 and eight zero bytes: the
  // writer prints error frames in a fixed shape.
  const trace::TraceRecord error = Rec(0, trace::kError | trace::kNoIdentifier);
  // Identifiers take three digits or eight, depending on the type. Absolute seconds are padded to
  // ten digits, so 1000000 us prints as 0000000001.000000; relative ones are padded to three. With
  // Zero the first record is its own origin, so a time of 5 us prints as 000.000000. In the -a
  // rows a missing byte leaves three spaces: five bytes leave 3 * 3 = 9 and the usual gap of 3,
  // which makes 12 before the quote. Remote and error frames get no text column.
  const Case cases[] = {
      {Rec(0x1FE, 0, {1, 2}), {}, "  tarvik0  1FE   [2]  01 02\n"},
      {Rec(0x1FE, trace::kExtended, {}), {}, "  tarvik0  000001FE   [0] \n"},
      {Rec(0x7, trace::kRemote), {}, "  tarvik0  007   [0]  remote request\n"},
      {at(Rec(0x1FE, 0, {0xAB}), 1703254800123456),
       {TimeStamps::Absolute},
       " (1703254800.123456)  tarvik0  1FE   [1]  AB\n"},
      {at(Rec(0x1FE, 0, {0xAB}), 1703254800000042),
       {TimeStamps::AbsoluteDate},
       " (date 1703254800.000042)  tarvik0  1FE   [1]  AB\n"},
      {at(error, 5),
       {TimeStamps::Zero},
       " (000.000000)  tarvik0  20000080   [8]  00 00 00 00 00 00 00 00   ERRORFRAME\n"},
      {Rec(0x1FE, 0, {1}), {TimeStamps::None, true}, "  tarvik0  RX - -  1FE   [1]  01\n"},
      {Rec(0x1FE, trace::kTx, {1}), {TimeStamps::None, true}, "  tarvik0  TX - -  1FE   [1]  01\n"},
      // -a: the printable bytes behind room for eight, as candump aligns them.
      {Rec(0x1FE, 0, {'A', 'b', 0x7F, 0x1F, ' '}),
       {TimeStamps::None, false, true},
       "  tarvik0  1FE   [5]  41 62 7F 1F 20            'Ab.. '\n"},
      {Rec(0x1FE, 0, {}),
       {TimeStamps::None, false, true},
       "  tarvik0  1FE   [0]                            ''\n"},
      {Rec(0x1FE, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
       {TimeStamps::None, false, true},
       "  tarvik0  1FE   [8]  01 02 03 04 05 06 07 08   '........'\n"},
      {Rec(0x7, trace::kRemote, {}),
       {TimeStamps::None, false, true},
       "  tarvik0  007   [0]  remote request\n"},
      {error,
       {TimeStamps::None, false, true},
       "  tarvik0  20000080   [8]  00 00 00 00 00 00 00 00   ERRORFRAME\n"},
      // -c once, twice, three times: the name, the frame too, the whole line;
      // 0x1FE % 6 = 0 picks the first colour, 0x7 the second.
      {at(Rec(0x1FE, 0, {1}), 1000000),
       {TimeStamps::Absolute, false, false, 1},
       " (0000000001.000000)  \033[1;34mtarvik0\033[0m  1FE   [1]  01\n"},
      {at(Rec(0x7, 0, {1}), 1000000),
       {TimeStamps::Absolute, true, false, 2},
       " (0000000001.000000)  \033[1;31mtarvik0  RX - -  007   [1]  01\033[0m\n"},
      {at(Rec(0x1FE, 0, {1}), 1000000),
       {TimeStamps::Absolute, false, false, 3},
       " \033[1;34m(0000000001.000000)  tarvik0  1FE   [1]  01\033[0m\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    // A new writer for each row, since the time origin and the identifier width of an earlier row
    // would change the line. The date function is replaced by one that prints the bare seconds,
    // which keeps the expected text independent of the time zone.
    CandumpHumanWriter writer(c.view, "tarvik0",
                              [](std::int64_t s) { return "date " + std::to_string(s); });
    writer.Append(out, c.record);
    EXPECT_EQ(out, c.line);
  }
}

TEST(CliFrameText, CandumpLinesFollowEachOther) {
  auto at = [](trace::TraceRecord r, std::int64_t us) {
    r.hostTimeUs = us;
    return r;
  };
  // The times are 1.0, 1.25, 1.2501 and 3.0 s. The 29-bit frame comes second, so there is an
  // 11-bit frame both before and after the columns widen.
  const std::vector<trace::TraceRecord> records = {
      at(Rec(0x1FE, 0, {1}), 1000000), at(Rec(0x12345678, trace::kExtended, {2}), 1250000),
      at(Rec(0x1FE, 0, {3}), 1250100), at(Rec(0x7, trace::kRemote), 3000000)};
  // Builds its own writer on each call, so the Zero run does not start with the time and column
  // width left by the Delta run.
  const auto lines = [&records](TimeStamps stamps) {
    CandumpHumanWriter writer({stamps}, "tarvik0");
    std::string out;
    for (const auto& r : records) {
      writer.Append(out, r);
    }
    return out;
  };
  // Once a 29-bit identifier was shown, 11-bit ones move five places right
  // so the columns stay in line, as candump does.
  EXPECT_EQ(lines(TimeStamps::Delta),
            " (000.000000)  tarvik0  1FE   [1]  01\n"
            " (000.250000)  tarvik0  12345678   [1]  02\n"
            " (000.000100)  tarvik0       1FE   [1]  03\n"
            " (001.749900)  tarvik0       007   [0]  remote request\n");
  // Counted from the first record instead of the previous one: the last line is 3.0 - 1.0 = 2.0 s
  // here, but 3.0 - 1.2501 = 1.7499 s with Delta.
  EXPECT_EQ(lines(TimeStamps::Zero),
            " (000.000000)  tarvik0  1FE   [1]  01\n"
            " (000.250000)  tarvik0  12345678   [1]  02\n"
            " (000.250100)  tarvik0       1FE   [1]  03\n"
            " (002.000000)  tarvik0       007   [0]  remote request\n");
}

TEST(CliFrameText, LocalDateText) {
#ifndef _WIN32
  // The last argument, 1, replaces a TZ inherited from the environment; with 0 the result would
  // depend on the machine that runs the test.
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again. Without it a conversion may go on using the zone it read
  // earlier.
  tzset();
  EXPECT_EQ(LocalDateText(1703254800), "2023-12-22 14:20:00");
  // A zone one hour east of UTC, written out so no zone database is needed.
  setenv("TZ", "XYZ-1", 1);
  // POSIX counts the offset westwards, so -1 in the zone text means one hour ahead of UTC: the
  // same instant now reads 15:20 instead of 14:20.
  tzset();
  EXPECT_EQ(LocalDateText(1703254800), "2023-12-22 15:20:00");
  EXPECT_EQ(LocalDateText(0), "1970-01-01 01:00:00");
#else
  // Shows up as skipped in the results, so nobody takes it for a pass on this platform.
  GTEST_SKIP() << "TZ is set differently on Windows";
#endif
}

TEST(CliFinalLine, CountsAndTimes) {
  using std::chrono::milliseconds;
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Times are cut off, not rounded: 59999 ms is 59.9 s and never "60.0 s", and 3599999 ms stays
  // below the hour. From one minute on, the two largest units are shown, the second with two
  // digits: 90000000 ms is 25 hours, so 1 d 01 h. A negative time counts as zero.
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
  // A count of 1 takes the singular "frame"; the next case has the plural and the ending for an
  // interrupted run.
  EXPECT_EQ(FinalLineText("gen", 1, "sent", milliseconds(20100), false),
            "gen: 1 frame sent in 20.1 s");
  EXPECT_EQ(FinalLineText("record", 589, "written to run1.log", milliseconds(12000), true),
            "record: 589 frames written to run1.log in 12.0 s, interrupted");
}

}  // namespace
}  // namespace tarvik::cli
