// tarvik-cli decode: both of candump's line forms read, the text and JSON it
// prints, and the command run in-process on a file with a database that has
// a problem.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Decode.h"
#include "signals/DbcReader.h"

namespace tarvik::cli {
namespace {

namespace fs = std::filesystem;

// Checks tarvik-cli decode in three steps: ParseCandumpAny turns a line into a frame,
// AppendDecodedLine adds the signals from a database, and RunCli runs complete decode and convert
// commands on files. The parser test takes its rows from this struct. The line test loads its
// databases from the TARVIK_DBC_DIR directory, while the command tests write small ones into a
// temporary directory. Their fixture collects output and messages in two strings that keep growing
// over several runs in a test, so a test clears them where it needs a fresh start.
struct LineCase {  // NOLINT(clang-analyzer-optin.performance.Padding): a table's row
  const char* line;
  // False means that the line must be refused; the fields after it are then not compared.
  bool frame;
  double seconds;  // NaN: none
  std::uint32_t id;
  bool extended;
  bool remote;
  std::vector<std::uint8_t> data;
  int length = -1;  // -1: data.size()
};

TEST(DecodeLines, ReadsBothCandumpForms) {
  // NaN marks a row without a time. It is unequal to itself, so the loop has to ask std::isnan
  // instead of comparing.
  const double none = std::nan("");
  // An R after the '#' makes a remote frame, but an R standing alone after the data is the
  // direction and leaves remote false. After "##" the first digit holds the CAN FD flags, so the 1
  // is no data and ten bytes follow. A calendar date is accepted as a stamp but gives no seconds.
  // In the screen form the number in brackets must agree with the bytes: [3] with two bytes is
  // refused.
  const LineCase cases[] = {
      {"(1703254800.123456) can0 1FE#0102", true, 1703254800.123456, 0x1FE, false, false, {1, 2}},
      {"(1703254800.123456) can0 0CF004FE#F0FF7D R",
       true,
       1703254800.123456,
       0x0CF004FE,
       true,
       false,
       {0xF0, 0xFF, 0x7D}},
      {"(1.000000) vcan0 000001FE#R3", true, 1.0, 0x1FE, true, true, {}, 3},
      {"(1.000000) vcan0 123#R", true, 1.0, 0x123, false, true, {}, 0},
      {"(1.000000) vcan0 123##1"
       "00112233445566778899",
       true,
       1.0,
       0x123,
       false,
       false,
       {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}},
      {"(1.0) can0 123#11.22", true, 1.0, 0x123, false, false, {0x11, 0x22}},
      {"  can0  1FE   [2]  01 02", true, none, 0x1FE, false, false, {1, 2}},
      {" (1703254800.500000)  can0  1FE   [2]  01 02",
       true,
       1703254800.5,
       0x1FE,
       false,
       false,
       {1, 2}},
      {" (000.000123)  can0  000001FE   [3]  remote request",
       true,
       0.000123,
       0x1FE,
       true,
       true,
       {},
       3},
      {" (2023-12-22 14:20:00.123456)  can0  1FE   [1]  AA",
       true,
       none,
       0x1FE,
       false,
       false,
       {0xAA}},
      {"  can0  RX - -  1FE   [2]  41 42   'AB'", true, none, 0x1FE, false, false, {0x41, 0x42}},
      {"  can0  123  [12]  00 01 02 03 04 05 06 07 08 09 0A 0B",
       true,
       none,
       0x123,
       false,
       false,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      // No frames: error frames, text, broken lines.
      {"(1.0) can0 20000080#0000000000000000", false, none, 0, false, false, {}},
      {"  can0  20000080   [8]  00 00 00 00 00 00 00 00   ERRORFRAME",
       false,
       none,
       0,
       false,
       false,
       {}},
      {"hello world", false, none, 0, false, false, {}},
      {"", false, none, 0, false, false, {}},
      {"(1.0) can0 1FE#010", false, none, 0, false, false, {}},
      {"(1.0) can0 12#01", false, none, 0, false, false, {}},
      {"(1.0) can0 1FE#01 extra", false, none, 0, false, false, {}},
      {"  can0  1FE   [3]  01 02", false, none, 0, false, false, {}},
      {"(1.0", false, none, 0, false, false, {}},
  };
  for (const LineCase& c : cases) {
    CandumpFrame f;
    // Compares the result with the row instead of expecting success, so refused lines are checked
    // here as well.
    ASSERT_EQ(ParseCandumpAny(c.line, f), c.frame) << c.line;
    if (!c.frame) {
      continue;
    }
    if (std::isnan(c.seconds)) {
      EXPECT_FALSE(f.seconds.has_value()) << c.line;
    } else {
      ASSERT_TRUE(f.seconds.has_value()) << c.line;
      // An exact comparison: the parser must reach the very double the compiler makes of the same
      // digits. A sum of seconds and a rounded fraction could be off in the last bit.
      EXPECT_EQ(*f.seconds, c.seconds) << c.line;
    }
    EXPECT_EQ(f.id, c.id) << c.line;
    EXPECT_EQ(f.extended, c.extended) << c.line;
    EXPECT_EQ(f.remote, c.remote) << c.line;
    // Remote rows state their length because they have no bytes to count: R3 means length 3 with
    // empty data. The others leave it at -1 and use the number of bytes.
    EXPECT_EQ(f.length, c.length < 0 ? c.data.size() : static_cast<std::size_t>(c.length))
        << c.line;
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), f.data)) << c.line;
  }
}

signals::Database Corpus(const char* name) {
  signals::LoadResult r = signals::LoadDbcFile(std::string(TARVIK_DBC_DIR) + "/" + name);
  // ASSERT_TRUE cannot be used in a function that returns a value. A failed load is reported here,
  // and the empty database below lets the caller run on to its own failures.
  EXPECT_TRUE(r.database) << r.error;
  return r.database ? std::move(*r.database) : signals::Database{};
}

TEST(DecodeLines, PrintsTheLineWithItsSignalsOrOneJsonObject) {
  const signals::Database mux = Corpus("multiplex.dbc");
  const signals::Database j1939 = Corpus("j1939.dbc");
  // 064 is hexadecimal, so the JSON id is 100. Page selects the signals: page 1 brings Counter and
  // Status, page 0 Voltage and Current, and Always is in both. Bytes D2 04 are 0x04D2 = 1234, low
  // byte first, shown as 1.234 V. Text shows the label 'Running', while JSON keeps the number 2
  // and puts the label apart. An unknown identifier leaves the text line as it was but still gives
  // an object with a null message.
  struct Case {
    const signals::Database* db;
    const char* line;
    const char* text;
    const char* json;  // empty: no object
  } cases[] = {
      {&mux, "(0.25) can0 064#01070200000000FF",
       "(0.25) can0 064#01070200000000FF :: Diagnostics(Page: 1, Counter: 7, Status: 'Running', "
       "Always: 255)\n",
       "{\"t\": 0.25, \"id\": 100, \"extended\": false, \"message\": \"Diagnostics\", \"signals\": "
       "{\"Page\": 1, \"Counter\": 7, \"Status\": 2, \"Always\": 255}, \"labels\": {\"Status\": "
       "\"Running\"}}\n"},
      {&mux, "  can0  064   [8]  00 D2 04 18 FC 00 00 00",
       "  can0  064   [8]  00 D2 04 18 FC 00 00 00 :: Diagnostics(Page: 0, Voltage: 1.234 V, "
       "Current: -10 A, Always: 0)\n",
       "{\"t\": null, \"id\": 100, \"extended\": false, \"message\": \"Diagnostics\", \"signals\": "
       "{\"Page\": 0, \"Voltage\": 1.234, \"Current\": -10, \"Always\": 0}, \"labels\": {}}\n"},
      // A frame shorter than its message: the signals that fit.
      {&mux, "(1) can0 064#01", "(1) can0 064#01 :: Diagnostics(Page: 1)\n",
       "{\"t\": 1, \"id\": 100, \"extended\": false, \"message\": \"Diagnostics\", \"signals\": "
       "{\"Page\": 1}, \"labels\": {}}\n"},
      {&j1939, "(2) can0 18F00417#F0FF7D401FFFFFFF",
       "(2) can0 18F00417#F0FF7D401FFFFFFF :: EEC1(EngineSpeed: 1000 rpm, TorqueMode: 0)\n",
       "{\"t\": 2, \"id\": 418382871, \"extended\": true, \"message\": \"EEC1\", \"signals\": "
       "{\"EngineSpeed\": 1000, \"TorqueMode\": 0}, \"labels\": {}}\n"},
      {&mux, "(3) can0 7FF#00", "(3) can0 7FF#00\n",
       "{\"t\": 3, \"id\": 2047, \"extended\": false, \"message\": null, \"signals\": {}, "
       "\"labels\": {}}\n"},
      {&mux, "not a frame", "not a frame\n", ""},
  };
  // Shared by all rows and both output forms, so signals left over from an earlier call would show
  // up in the next result.
  std::vector<signals::DecodedSignal> scratch;
  for (const Case& c : cases) {
    std::string text;
    AppendDecodedLine(text, c.line, *c.db, false, scratch);
    EXPECT_EQ(text, c.text);
    std::string json;
    AppendDecodedLine(json, c.line, *c.db, true, scratch);
    EXPECT_EQ(json, c.json);
  }
}

// Runs commands inside the test process, with files in a directory of its own and the output
// caught in strings.
class DecodeCommand : public ::testing::Test {
protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture that run at the same time in
    // separate processes do not delete each other's files.
    dir_ = fs::temp_directory_path() /
           ("tarvik-decode-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const char* name, const std::string& text) {
    const fs::path p = dir_ / name;
    // Binary mode keeps "\r\n" and "\n" as they are written here, on Windows too. The temporary
    // stream is closed at the end of this statement, so the file is complete before its path is
    // returned.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "tarvik-cli");
    CliIo io;
    io.out = [this](std::string_view t) {
      out_ += t;
      return true;
    };
    // Messages arrive without a line end and get one here, whereas the text given to out brings
    // its own.
    io.err = [this](std::string_view t) { err_ += std::string(t) + "\n"; };
    io.interrupted = [] { return false; };
    // The driver factory returns a null pointer: these commands work on files and get no adapter.
    return RunCli(
        args, [](bool, std::string&) { return std::unique_ptr<FtDriver>(); }, io);
  }

  fs::path dir_;
  // Not cleared by Run, so it holds the output of all runs since the test began.
  std::string out_;
  std::string err_;
};

TEST_F(DecodeCommand, DecodesAFileAndTellsTheDatabasesProblemsOnce) {
  // Bad has a length of 0 bits and stands in the fifth line of this text, which is where the ":5:"
  // in the expected message comes from.
  const std::string db = Write("db.dbc",
                               "VERSION \"\"\nBU_: A\nBO_ 100 M: 2 A\n"
                               " SG_ S : 0|8@1+ (1,0) [0|0] \"km\" A\n"
                               " SG_ Bad : 8|0@1+ (1,0) [0|0] \"\" A\n");
  // CRLF and a last line without its line end.
  const std::string log = Write("in.log", "(1.0) c 064#05\r\n(2.0) c 064#06\r\n(3.0) c 064#07");
  // A signal that has to be left out does not make the run fail; the rest of the message is still
  // decoded.
  EXPECT_EQ(Run({"decode", db, log}), kExitDone) << err_;
  EXPECT_EQ(out_,
            "(1.0) c 064#05 :: M(S: 5 km)\n(2.0) c 064#06 :: M(S: 6 km)\n"
            "(3.0) c 064#07 :: M(S: 7 km)\n");
  // The whole text is compared, so a repeat of the message for the second or third frame would
  // fail here.
  EXPECT_EQ(err_, "tarvik-cli: " + db +
                      ":5: signal Bad of message M: length 0 is outside 1 to 64 bits; left out\n");
}

TEST_F(DecodeCommand, FailsClearlyOnAMissingOrWrongDatabase) {
  const std::string log = Write("in.log", "(1.0) c 064#05\n");
  EXPECT_EQ(Run({"decode", (dir_ / "none.dbc").string(), log}), kExitFailure);
  EXPECT_NE(err_.find("cannot open"), std::string::npos) << err_;
  // Drops the earlier message, so the next search sees the text of its own run.
  err_.clear();
  EXPECT_EQ(Run({"decode", log, log}), kExitFailure);
  EXPECT_NE(err_.find("not a CAN database"), std::string::npos) << err_;
  err_.clear();
  // One BU_ line is enough to be accepted as a database, so this run gets as far as opening the
  // missing log.
  const std::string db = Write("db.dbc", "BU_: A\n");
  EXPECT_EQ(Run({"decode", db, (dir_ / "none.log").string()}), kExitFailure);
  EXPECT_NE(err_.find("none.log"), std::string::npos) << err_;
  // Missing arguments are a usage error with an exit code of its own, unlike the file problems
  // above.
  EXPECT_EQ(Run({"decode"}), kExitUsage);
  EXPECT_TRUE(out_.empty());
}

TEST_F(DecodeCommand, ConvertWithADatabaseWritesOneColumnASignal) {
  // The identifier 2147483848 is 0x80000000 + 200: the top bit marks a 29-bit identifier in a DBC
  // file, so Other matches 000000C8 in the log. T is signed, so FF reads as -1, and the factor 0.5
  // turns 05 into 2.5. Unseen has no frame in the log and therefore gets no column for U.
  const std::string db =
      Write("db.dbc",
            "VERSION \"\"\nBU_: A\nBO_ 100 M: 2 A\n"
            " SG_ S : 0|8@1+ (0.5,0) [0|0] \"\" A\n SG_ T : 8|8@1- (1,0) [0|0] \"\" A\n"
            "BO_ 2147483848 Other: 1 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n"
            "BO_ 300 Unseen: 1 A\n SG_ U : 0|8@1+ (1,0) [0|0] \"\" A\n");
  // The last two frames give rows without values: 7FF is not in the database, so its message is
  // empty too, while the remote frame is named M but carries no data.
  const std::string log = Write("in.log",
                                "(1.000000) c 064#05FF\n(1.500000) c 000000C8#07\n"
                                "(2.000000) c 064#09\n(2.500000) c 7FF#01\n(3.000000) c 064#R\n");
  const std::string csv = (dir_ / "out.csv").string();
  EXPECT_EQ(Run({"convert", log, csv, "--database", db}), kExitDone) << err_;
  std::ifstream in(csv, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A short frame leaves T empty; a name two messages share is qualified.
  EXPECT_EQ(table,
            "time,id,message,M.S,T,Other.S\n"
            "1.000000,064,M,2.5,-1,\n"
            "1.500000,000000C8,Other,,,7\n"
            "2.000000,064,M,4.5,,\n"
            "2.500000,7FF,,,,\n"
            "3.000000,064,M,,,\n");
  // A database makes sense for the table form alone, so an .asc target is refused as a usage
  // error.
  EXPECT_EQ(Run({"convert", log, (dir_ / "out.asc").string(), "--database", db}), kExitUsage);
  EXPECT_NE(err_.find("writes a .csv table"), std::string::npos) << err_;
}

}  // namespace
}  // namespace tarvik::cli
