// tarvik-cli's commands run in-process on a simulated adapter and bus: what
// they send is what crossed the bus, what they print or record is what the
// bus carried, Ctrl+C stops the adapter and closes the file, and files other
// tools wrote are played frame for frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Commands.h"
#include "cli/FrameText.h"
#include "sim/Simulator.h"
#include "tests/support/ForwardingDriver.h"
#include "tests/support/SimBusTest.h"
#include "trace/CandumpFormat.h"
#include "trace/SplitFiles.h"
#include "trace/TraceFormats.h"

namespace tarvik::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::WaitFor;

// The base fixture is built with this serial, and SentByAdapter and TearDown find the adapter by
// it, so the tests that unplug or name the adapter have to use the same one.
constexpr char kSerial[] = "CLI1";

// Builds the frame a test expects or a node sends. A length of 0xFF means "as many as data holds";
// a remote frame passes its length apart, so {} with 3 gives length 3 and no data. The caller
// keeps data within the frame's array, as std::copy checks no bounds.
sim::CanFrame Frame(std::uint32_t id, bool extended, bool remote, std::vector<std::uint8_t> data,
                    std::uint8_t length = 0xFF) {
  sim::CanFrame f;
  f.id = id;
  f.extended = extended;
  f.remote = remote;
  f.length = length == 0xFF ? static_cast<std::uint8_t>(data.size()) : length;
  std::copy(data.begin(), data.end(), f.data.begin());
  return f;
}

// Fixture that calls RunCli in the test process with its output, errors, interrupt flag and driver
// redirected to members. A test calls Cli, which blocks until the command ends, then compares the
// captured text with SentByAdapter; a command that runs until Ctrl+C needs a second thread to set
// interrupt_.
class CliOnSimulator : public test::SimBusTest {
public:
  // The error_code overload keeps remove_all from throwing out of a destructor, which would end
  // the whole test program.
  ~CliOnSimulator() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  CliOnSimulator(const CliOnSimulator&) = delete;
  CliOnSimulator& operator=(const CliOnSimulator&) = delete;

protected:
  CliOnSimulator() : SimBusTest(kSerial, 100000) {
    // Seed and test name keep the directories of different tests apart. A parameterised test's
    // name ends in "/0" or "/1", which adds a directory level, so create_directories is needed
    // rather than create_directory.
    dir_ = fs::temp_directory_path() /
           ("tarvik-cli-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an earlier run with the same seed and name would be taken for this run's
    // output, for example by the loop that counts split files.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // Runs after each test of this fixture, so the open check also covers commands that failed, were
  // interrupted or lost their adapter. The state must still be there for an unplugged adapter;
  // ASSERT_TRUE stops before an empty optional is dereferenced.
  void TearDown() override {
    SimBusTest::TearDown();
    const auto state = sim_.State(kSerial);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->open) << "every command closes the adapter";
  }

  // Runs one command line to its end and returns the exit code; args leave out the program name,
  // which is put in front here. Nothing is reset between calls: out_, err_, interrupt_ and the bus
  // traffic carry over, so a test that runs several commands clears what it checks anew.
  int Cli(std::vector<std::string> args) {
    args.insert(args.begin(), "tarvik-cli");
    // The output callbacks take the lock because a helper thread may read the same strings through
    // Out or Err while the command is running.
    const CliIo io{[this](std::string_view text) {
                     const std::lock_guard lock(mutex_);
                     out_ += text;
                     return true;
                   },
                   [this](std::string_view line) {
                     const std::lock_guard lock(mutex_);
                     // The command hands over a line without its end, and the newline is added
                     // here; that is why expected error texts end in "\n".
                     err_ += std::string(line) + "\n";
                   },
                   [this] { return interrupt_.load(); },
                   [] { return std::string(); },
                   portOf_,
                   hint_};
    return RunCli(
        args,
        [this](bool, std::string&) -> std::unique_ptr<FtDriver> {
          // Counts how often a command asked for a driver, which lets a test tell "refused before
          // any driver was made" from "made one and sent nothing".
          ++driversMade_;
          // RunCli owns its driver for the length of a command; this one lends
          // it the test's simulator.
          return std::make_unique<test::ForwardingDriver>(sim_);
        },
        io);
  }

  // Returns a copy taken under the lock, so a helper thread can poll it while the command is still
  // appending. Once Cli has returned, the tests read out_ and err_ directly.
  std::string Out() {
    const std::lock_guard lock(mutex_);
    return out_;
  }

  std::string Err() {
    const std::lock_guard lock(mutex_);
    return err_;
  }

  // Picks from the bus traffic the frames whose sender is this adapter, in the order Traffic gives
  // them, leaving out those of simulated nodes. The list covers everything since the start of the
  // test or the last ClearTraffic, not just the latest command.
  std::vector<sim::CanFrame> SentByAdapter() const {
    std::vector<sim::CanFrame> frames;
    for (const auto& t : sim_.Traffic()) {
      if (t.sender == kSerial) {
        frames.push_back(t.frame);
      }
    }
    return frames;
  }

  fs::path dir_;
  std::mutex mutex_;
  std::string out_;
  std::string err_;
  // Stands in for Ctrl+C: the command polls it through its CliIo callback while a helper thread
  // may set it, hence atomic. It stays set until the test clears it, and a further command would
  // see it at once.
  std::atomic<bool> interrupt_{false};
  int driversMade_ = 0;
  // Empty unless a test sets it; list then prints the serials alone.
  std::function<std::string(const std::string&)> portOf_;
  // Appears in parentheses in the "no adapter found" message.
  std::string hint_;
};

TEST_F(CliOnSimulator, ListNamesEveryAdapterWithItsPort) {
  sim_.AddAdapter("CLI2");
  EXPECT_EQ(Cli({"list"}), kExitDone);
  EXPECT_EQ(Out(), "CLI1\nCLI2\n");
  out_.clear();
  // An empty port means "not known": CLI1 is then printed without a tab or a second column, while
  // CLI2 gets both.
  portOf_ = [](const std::string& serial) {
    return serial == "CLI2" ? std::string("/dev/ttyUSB3") : std::string();
  };
  EXPECT_EQ(Cli({"list"}), kExitDone);
  EXPECT_EQ(Out(), "CLI1\nCLI2\t/dev/ttyUSB3\n");
  EXPECT_EQ(err_, "");
}

TEST_F(CliOnSimulator, NoAdapterSaysWhatToCheck) {
  sim_.Unplug(kSerial);
  hint_ = "is it plugged in?";
  // list answers "none" and ends well; dump cannot start.
  EXPECT_EQ(Cli({"list"}), kExitDone);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Cli({"dump"}), kExitFailure);
  // Both commands must print this same line. err_ is not cleared between them, so the text
  // expected at the end is the line twice.
  const std::string line =
      "tarvik-cli: no adapter found (is it plugged in?); --simulate uses the simulated adapter "
      "and bus\n";
  EXPECT_EQ(err_, line + line);
}

TEST_F(CliOnSimulator, SendPutsExactlyTheFrameOnTheBus) {
  EXPECT_EQ(Cli({"send", "1FE#0102"}), kExitDone) << err_;
  EXPECT_EQ(Cli({"send", "18FEF100#R3"}), kExitDone) << err_;
  EXPECT_EQ(Cli({"send", "--device", kSerial, "123#11.22.33.44.55.66.77.88"}), kExitDone) << err_;
  // The eight-digit identifier makes an extended frame, R3 a remote one with length 3 and no data,
  // and the dots between data bytes are only separators.
  const std::vector<sim::CanFrame> expected = {
      Frame(0x1FE, false, false, {1, 2}), Frame(0x18FEF100, true, true, {}, 3),
      Frame(0x123, false, false, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})};
  EXPECT_EQ(SentByAdapter(), expected);
}

TEST_F(CliOnSimulator, BadArgumentsSendNothingAndOpenNothing) {
  // Each list breaks one rule, among them nine data bytes where a classic CAN frame holds eight, a
  // four-digit identifier, a remote length that is no digit, and 800, one above the highest 11-bit
  // identifier 7FF.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"send", "1FE#010203040506070809"},
        std::vector<std::string>{"send", "1FEF#01"}, std::vector<std::string>{"send", "1FE#RX"},
        std::vector<std::string>{"dump", "-f", "nonsense"},
        std::vector<std::string>{"gen", "-I", "800", "-n", "1"},
        std::vector<std::string>{"record", "out.txt"}}) {
    EXPECT_EQ(Cli(args), kExitUsage) << args[0] << " " << args[1];
  }
  EXPECT_EQ(driversMade_, 0) << "a usage error opens no driver";
  EXPECT_TRUE(SentByAdapter().empty());
  EXPECT_EQ(sim_.State(kSerial)->mode, sim::AdapterMode::Off);
}

TEST_F(CliOnSimulator, CtrlCBeforeTheFrameWentOutIsAFailureThatSaysSo) {
  // Listen-only: the adapter never sends, so the frame never comes back;
  // Ctrl+C is pressed before the wait for it starts.
  interrupt_ = true;
  EXPECT_EQ(Cli({"send", "123#01", "--listen-only"}), kExitFailure);
  EXPECT_EQ(err_, "tarvik-cli: interrupted before the adapter reported the frame as sent\n");
}

TEST_F(CliOnSimulator, PeriodicSendRunsUntilCtrlCThenStopsTheAdapter) {
  // Cli blocks the test's own thread until the command ends, so the interrupt has to come from
  // another one. Waiting for five frames first shows that the sending repeats.
  std::thread stopper([this] {
    WaitFor([this] { return SentByAdapter().size() >= 5; });
    interrupt_ = true;
  });
  EXPECT_EQ(Cli({"send", "321#AA", "--period", "10"}), kExitDone) << err_;
  stopper.join();
  const auto sent = SentByAdapter();
  ASSERT_GE(sent.size(), 5U);
  for (const auto& f : sent) {
    EXPECT_EQ(f, Frame(0x321, false, false, {0xAA}));
  }
  const auto state = sim_.State(kSerial);
  EXPECT_EQ(state->mode, sim::AdapterMode::Off) << "Stop ends the run";
  // Mode Off alone would not show that the adapter's slots were emptied, so each one is checked as
  // well.
  for (const auto& slot : state->slots) {
    EXPECT_FALSE(slot.loaded);
  }
  // Nothing more once stopped.
  const std::size_t after = SentByAdapter().size();
  // 100 ms is ten periods of 10 ms, so a schedule that was still running would show up as further
  // frames.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(SentByAdapter().size(), after);
}

TEST_F(CliOnSimulator, GenEndsWithOneFinalLineThatMinusQSilences) {
  EXPECT_EQ(Cli({"gen", "-n", "3", "-g", "0", "-I", "123"}), kExitDone) << err_;
  EXPECT_EQ(SentByAdapter().size(), 3U);
  // rfind with position 0 matches only at the very start of the text. The time that follows
  // differs from run to run, so just the fixed part is compared.
  EXPECT_EQ(err_.rfind("tarvik-cli: gen: 3 frames sent in ", 0), 0U) << err_;
  EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;

  err_.clear();
  EXPECT_EQ(Cli({"gen", "-n", "2", "-g", "0", "-q"}), kExitDone) << err_;
  // The traffic was not cleared: three frames from the first command and two from this one.
  EXPECT_EQ(SentByAdapter().size(), 5U);
  EXPECT_EQ(err_, "");

  // Ctrl+C ends it as a normal end does, and the line says so.
  err_.clear();
  interrupt_ = true;
  // There is no -n here and the flag is already set, so the interrupt is what ends the command,
  // before its first frame.
  EXPECT_EQ(Cli({"gen"}), kExitDone) << err_;
  EXPECT_EQ(err_.rfind("tarvik-cli: gen: 0 frames sent in ", 0), 0U) << err_;
  EXPECT_NE(err_.find(", interrupted\n"), std::string::npos) << err_;
}

TEST_F(CliOnSimulator, DumpPrintsWhatTheBusCarriedInItsFilter) {
  // The identifiers cycle through 100, 101, 102 and 103 as n grows, so the filter has to drop
  // every second frame.
  sim_.AddNode(sim::MakePeriodicNode("a", 2ms, 0ms, [](std::uint64_t n) {
    return Frame(0x100 + static_cast<std::uint32_t>(n % 4), false, false,
                 {static_cast<std::uint8_t>(n)});
  }));
  // -n counts frames that pass the filter: six printed lines take about twelve frames on the bus.
  EXPECT_EQ(Cli({"dump", "-L", "-n", "6", "-f", "101:7FF,103:7FF"}), kExitDone) << err_;
  std::istringstream lines(Out());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // The space before and the # after pin down the interface name and the whole identifier, so a
    // longer identifier that merely contains 101 would not match.
    const bool wanted = line.find(" tarvik0 101#") != std::string::npos ||
                        line.find(" tarvik0 103#") != std::string::npos;
    EXPECT_TRUE(wanted) << line;
    EXPECT_EQ(line.front(), '(') << line;
  }
  EXPECT_EQ(count, 6);
}

TEST_F(CliOnSimulator, DumpShowsErrorFramesOnlyForAnErrorMask) {
  // The adapter at 100 kbit/s on a bus at 500: every frame is an error to it.
  sim_.SetBusBitRate(500000);
  sim_.AddNode(sim::MakePeriodicNode(
      "a", 5ms, 0ms, [](std::uint64_t) { return Frame(0x1A0, false, false, {1}); }));
  // With the bit rates apart no data frame can be received, so an error frame is the one thing
  // that can satisfy -n 1 and end the command.
  EXPECT_EQ(Cli({"dump", "-n", "1", "-f", "#FFFFFFFF"}), kExitDone) << err_;
  EXPECT_NE(Out().find("ERRORFRAME"), std::string::npos) << Out();
  // No filter at all, an error mask of zero, and an identifier filter that accepts every data
  // frame: none of the three asks for error frames, so nothing may be printed.
  for (const char* filters : {"", "#0", "0:0"}) {
    out_.clear();
    std::thread stopper([this] {
      // Several error reports' time (one each 100 ms at most).
      std::this_thread::sleep_for(600ms);
      interrupt_ = true;
    });
    EXPECT_EQ(Cli({"dump", "-f", filters}), kExitDone) << err_;
    stopper.join();
    // Cleared only after the join, when the thread can no longer set it; left set, it would end
    // the next round's dump at once and make its empty output prove nothing.
    interrupt_ = false;
    EXPECT_EQ(Out(), "") << "-f '" << filters << "'";
  }
}

TEST_F(CliOnSimulator, DumpEndsWithAFailureWhenTheAdapterIsPulled) {
  sim_.AddNode(sim::MakePeriodicNode(
      "a", 5ms, 0ms, [](std::uint64_t) { return Frame(0x1A0, false, false, {1}); }));
  std::thread puller([this] {
    // Pulled once frames are being printed, so set-up is over.
    WaitFor([this] { return !Out().empty(); });
    sim_.Unplug(kSerial);
  });
  // There is no -n and interrupt_ stays false, so only the pulled adapter can end this command.
  EXPECT_EQ(Cli({"dump"}), kExitFailure);
  puller.join();
  EXPECT_NE(err_.find("the adapter is gone"), std::string::npos) << err_;
}

// The parameter is a file extension. The record command gets nothing but the file name, so the
// extension is also what selects the format.
class CliRecordsEachFormat : public CliOnSimulator,
                             public ::testing::WithParamInterface<const char*> {};

// BLF too: its containers are compressed, and the recorder ends one at every
// write, so the file grows while it records and ends whole.
TEST_P(CliRecordsEachFormat, RecordKeepsEveryFrameAndClosesTheFileOnCtrlC) {
  // The first two data bytes hold the low 16 bits of the frame counter, low byte first: frame 258
  // carries 02 01. The check below uses them to find a lost or repeated frame.
  sim_.AddNode(sim::MakePeriodicNode("a", 1ms, 0ms, [](std::uint64_t n) {
    return Frame(0x1A0, false, false,
                 {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
  }));
  const fs::path file = dir_ / (std::string("rec.") + GetParam());
  std::thread stopper([this, &file] {
    // The file does not exist at first. On an error file_size returns the largest possible value,
    // which is above 4000 too, so without the test of ec the wait would end before anything was
    // recorded.
    WaitFor([&file] {
      std::error_code ec;
      return fs::file_size(file, ec) > 4000 && !ec;
    });
    interrupt_ = true;
  });
  EXPECT_EQ(Cli({"record", file.string()}), kExitDone) << err_;
  stopper.join();
  const trace::ReadResult read = trace::ReadTraceFile(file.string());
  ASSERT_TRUE(read.error.empty()) << read.error;
  EXPECT_EQ(read.skippedCount, 0U) << "no torn line at the end";
  ASSERT_GT(read.records.size(), 100U);
  // Consecutive: nothing lost between the first and the last frame kept.
  for (std::size_t i = 1; i < read.records.size(); ++i) {
    const auto seq = [](const trace::TraceRecord& r) { return r.data[0] | (r.data[1] << 8); };
    // The mask lets the counter roll over: after FFFF the next frame is expected to carry 0000.
    ASSERT_EQ((seq(read.records[i - 1]) + 1) & 0xFFFF, seq(read.records[i])) << "at " << i;
  }
  EXPECT_EQ(sim_.State(kSerial)->mode, sim::AdapterMode::Off);
}

INSTANTIATE_TEST_SUITE_P(Formats, CliRecordsEachFormat, ::testing::Values("log", "blf"));

// Split by size: numbered files, each whole, the frames counted across them
// consecutive from the first to the last, none twice.
TEST_P(CliRecordsEachFormat, RecordSplitsIntoNumberedWholeFiles) {
  sim_.AddNode(sim::MakePeriodicNode("a", 1ms, 0ms, [](std::uint64_t n) {
    return Frame(0x1A0, false, false,
                 {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
  }));
  const fs::path file = dir_ / (std::string("split.") + GetParam());
  // -n counts frames over all the files together, and the split size is small enough for 3000
  // frames to need at least two.
  EXPECT_EQ(Cli({"record", file.string(), "-n", "3000", "--split-size", "0.01"}), kExitDone)
      << err_;
  std::vector<trace::TraceRecord> all;
  unsigned files = 0;
  // Numbering starts at 1 and the loop ends at the first number missing. A hole in the numbering
  // would leave the later files unread, and the count of 3000 below would fail.
  for (unsigned n = 1; fs::exists(trace::SplitFileName(file.string(), n)); ++n) {
    const trace::ReadResult read = trace::ReadTraceFile(trace::SplitFileName(file.string(), n));
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.skippedCount, 0U) << "file " << n << ": " << trace::DescribeSkipped(read);
    EXPECT_FALSE(read.records.empty()) << "file " << n;
    all.insert(all.end(), read.records.begin(), read.records.end());
    files = n;
  }
  // When splitting, only numbered names are used; nothing is written under the plain name.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_GE(files, 2U);
  // The number of files the command reports must equal the number found on disk.
  EXPECT_NE(err_.find("3000 frames written to " + std::to_string(files) + " files"),
            std::string::npos)
      << err_;
  ASSERT_EQ(all.size(), 3000U);
  const auto seq = [](const trace::TraceRecord& r) { return r.data[0] | (r.data[1] << 8); };
  for (std::size_t i = 1; i < all.size(); ++i) {
    ASSERT_EQ((seq(all[i - 1]) + 1) & 0xFFFF, seq(all[i])) << "at " << i;
    // Time must not step back either, also across the border from one file to the next. Equal
    // times are allowed.
    ASSERT_LE(all[i - 1].hostTimeUs, all[i].hostTimeUs) << "at " << i;
  }
}

TEST_F(CliOnSimulator, RecordWithoutItsAdapterLeavesAnEarlierFileAlone) {
  const fs::path file = dir_ / "earlier.log";
  const std::string earlier = "(1.000000) can0 123#01\n";
  std::ofstream(file) << earlier;
  // Two ways to have no adapter: first one is plugged in but has another serial, then none is
  // there at all. In both the command must fail before it opens, and so empties, the existing
  // file.
  EXPECT_EQ(Cli({"record", file.string(), "--device", "NOPE"}), kExitFailure);
  sim_.Unplug(kSerial);
  EXPECT_EQ(Cli({"record", file.string()}), kExitFailure);
  EXPECT_NE(err_.find("no adapter found"), std::string::npos) << err_;
  std::ifstream in(file);
  // istreambuf_iterator reads the raw characters, line end included, so any change to the file
  // shows.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
}

TEST_F(CliOnSimulator, RecordStopsWithAMessageWhenTheDiskIsFull) {
#ifdef __linux__
  sim_.AddNode(sim::MakePeriodicNode(
      "a", 1ms, 0ms, [](std::uint64_t) { return Frame(0x1A0, false, false, {1}); }));
  const fs::path file = dir_ / "full.log";
  // Every write to /dev/full fails as if no space were left. The link gives the device a name
  // ending in .log inside the test's directory, and remove_all later deletes the link, not the
  // device.
  fs::create_symlink("/dev/full", file);
  EXPECT_EQ(Cli({"record", file.string()}), kExitFailure);
  EXPECT_NE(err_.find("writing " + file.string()), std::string::npos) << err_;
#else
  GTEST_FAIL() << "needs /dev/full";
#endif
}

// Writes `frames` with python-can's own writer (`writer`: CanutilsLogWriter or
// ASCWriter) to `path`.
void WriteWithPythonCan(const fs::path& path, const char* writer,
                        const std::vector<sim::CanFrame>& frames) {
  std::ostringstream script;
  // python-can 4.1 cuts its .asc header's microseconds with str.replace,
  // which can delete the same digits elsewhere in the date and leave a file
  // it cannot read itself; such a file is written again at another moment.
  script << "import can, time\nfor attempt in range(50):\n  w = can.io." << writer << "('"
         << path.string() << "')\n";
  // std::fixed prints this with six decimals, 1700000000.000000 and then 1700000000.002000. The
  // default six significant digits would give 1.7e+09 for every frame and lose the 2 ms steps.
  double t = 1700000000.0;
  for (const auto& f : frames) {
    script << "  w.on_message_received(can.Message(timestamp=" << std::fixed << t
           << ", arbitration_id=" << f.id << ", is_extended_id=" << (f.extended ? "True" : "False")
           << ", is_remote_frame=" << (f.remote ? "True" : "False") << ", dlc=" << int{f.length}
           << ", data=bytes([";
    // A remote frame gets its length through dlc alone; its data list stays empty.
    for (int i = 0; !f.remote && i < f.length; ++i) {
      // int{} makes the stream print a number; a std::uint8_t would be written as a character.
      script << int{f.data[static_cast<std::size_t>(i)]} << ",";
    }
    script << "]), channel=0))\n";
    t += 0.002;
  }
  // For ASCWriter the file is read back, and a ValueError leads to another attempt; the other
  // writers leave the loop after one. Python runs the else branch of a for loop only if no break
  // happened, and SystemExit with a text gives a nonzero exit status, which fails the assertion
  // below.
  script << "  w.stop()\n  try:\n    list(can.ASCReader('" << path.string() << "')) if '" << writer
         << "' == 'ASCWriter' else None\n    break\n"
         << "  except ValueError:\n    time.sleep(0.0013)\n"
         << "else:\n  raise SystemExit('python-can kept writing a .asc header it cannot read')\n";
  const fs::path py = path.string() + ".py";
  std::ofstream(py) << script.str();
  // ASSERT_EQ compiles only in a function that returns void, so this helper reports a failure
  // through gtest and not by a return value.
  ASSERT_EQ(std::system(("/usr/bin/python3 " + py.string()).c_str()), 0)
      << "python-can (python3-can) is needed for this test";
}

// Samples at the edges: the lowest and highest 11-bit identifiers, the highest 29-bit one, no
// data, all eight bytes, and a remote frame with length 4. The static vector keeps the returned
// reference valid between calls.
const std::vector<sim::CanFrame>& SampleFrames() {
  static const std::vector<sim::CanFrame> frames = {
      Frame(0x1FE, false, false, {1, 2}),
      Frame(0x7FF, false, false, {}),
      Frame(0x18FEF100, true, false, {8, 7, 6, 5, 4, 3, 2, 1}),
      Frame(0x321, false, true, {}, 4),
      Frame(0x000, false, false, {0xFF}),
      Frame(0x1FFFFFFF, true, false, {0xDE, 0xAD, 0xBE, 0xEF}),
  };
  return frames;
}

TEST_F(CliOnSimulator, PlaysWhatPythonCanWroteFrameForFrame) {
  for (const char* writer : {"CanutilsLogWriter", "ASCWriter", "BLFWriter"}) {
    // Each round compares the whole traffic with the sample frames, so those of the previous
    // writer must go first.
    sim_.ClearTraffic();
    const fs::path file = dir_ / (std::string(writer) + (writer[0] == 'C'   ? ".log"
                                                         : writer[0] == 'A' ? ".asc"
                                                                            : ".blf"));
    WriteWithPythonCan(file, writer, SampleFrames());
    EXPECT_EQ(Cli({"play", file.string(), "--fast"}), kExitDone) << writer << ": " << err_;
    std::vector<sim::CanFrame> expected = SampleFrames();
    if (writer[0] == 'C') {
      // python-can writes a remote frame's line as "321#R": the file does not
      // hold the requested length, so none is sent.
      for (auto& f : expected) {
        f.length = f.remote ? 0 : f.length;
      }
    }
    EXPECT_EQ(SentByAdapter(), expected) << writer;
  }
}

TEST_F(CliOnSimulator, PlaysWhatAsc2logWroteFrameForFrame) {
  const fs::path asc = dir_ / "in.asc";
  WriteWithPythonCan(asc, "ASCWriter", SampleFrames());
  const fs::path log = dir_ / "by-asc2log.log";
  ASSERT_EQ(std::system(("asc2log -I " + asc.string() + " -O " + log.string()).c_str()), 0)
      << "can-utils' asc2log is needed for this test";
  EXPECT_EQ(Cli({"play", log.string()}), kExitDone) << err_;
  // Unlike the log python-can writes itself, this one keeps the remote frame's length of 4, so the
  // samples are expected unchanged.
  EXPECT_EQ(SentByAdapter(), SampleFrames());
}

TEST_F(CliOnSimulator, PlayNamesBadLinesAndRefusesAFileWithNothingToSend) {
  const fs::path mixed = dir_ / "mixed.log";
  std::ofstream(mixed) << "(1.000000) can0 123#01\nnot a frame\n(1.001000) can0 456#0203\n";
  // A bad line between good ones does not fail the command: it is reported by its number, and the
  // frames on either side are both sent.
  EXPECT_EQ(Cli({"play", mixed.string(), "--fast"}), kExitDone) << err_;
  EXPECT_NE(err_.find("line 2"), std::string::npos) << err_;
  EXPECT_EQ(SentByAdapter(), (std::vector<sim::CanFrame>{Frame(0x123, false, false, {1}),
                                                         Frame(0x456, false, false, {2, 3})}));

  const fs::path empty = dir_ / "empty.log";
  std::ofstream(empty) << "garbage\n";
  err_.clear();
  EXPECT_EQ(Cli({"play", empty.string()}), kExitFailure);
  EXPECT_NE(err_.find("holds no frame to send"), std::string::npos) << err_;
}

// A BLF cut short: the frames of its whole container are sent, and what was
// cut off is told by the byte it began at.
TEST_F(CliOnSimulator, PlayOfABlfCutShortSendsItsWholeContainersAndSaysWhere) {
  const auto writer = trace::MakeWriter(trace::TraceFormat::Blf);
  std::string bytes;
  for (std::uint8_t i = 0; i < 4; ++i) {
    trace::TraceRecord r;
    r.hostTimeUs = 1703254800000000 + std::int64_t{i} * 1000;
    r.id = 0x100U + i;
    // length is the frame's length and present the number of data bytes the record holds; for a
    // data frame they are equal.
    r.length = r.present = 1;
    r.data[0] = i;
    writer->Write(bytes, r);
    if (i == 1) {
      writer->Flush(bytes);  // a container of two frames, then one of two more
    }
  }
  writer->Finish(bytes, 1703254800004000);
  const fs::path cut = dir_ / "cut.blf";
  // The ten missing bytes damage the second container, with frames 102 and 103, and leave the
  // first, with 100 and 101, as it was.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 10);
  // Since some frames could be sent, the cut counts as a warning and the exit code is still
  // kExitDone.
  EXPECT_EQ(Cli({"play", cut.string(), "--fast"}), kExitDone) << err_;
  EXPECT_NE(err_.find("1 object skipped: at byte "), std::string::npos) << err_;
  EXPECT_EQ(SentByAdapter(), (std::vector<sim::CanFrame>{Frame(0x100, false, false, {0}),
                                                         Frame(0x101, false, false, {1})}));
}

// can-utils' log2long prints candump's human-readable lines for -L lines, its
// 11-bit identifiers indented and with the ASCII column: dump -a after a
// 29-bit frame must print the same.
TEST(CliAgainstCanUtils, HumanLinesAsLog2longPrintsThem) {
  // Makes a record the way Frame makes a bus frame, with 0xFF for "length of data". present
  // follows the data, not the length, so a remote record can have length 3 and present 0.
  auto rec = [](std::uint32_t id, std::uint8_t flags, std::vector<std::uint8_t> data,
                std::uint8_t length = 0xFF) {
    trace::TraceRecord r;
    r.hostTimeUs = 1703254800123456;
    r.id = id;
    r.flags = flags;
    r.length = length == 0xFF ? static_cast<std::uint8_t>(data.size()) : length;
    r.present = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), r.data.begin());
    return r;
  };
  // The data bytes lie on both sides of the printable ASCII range, 20 and 7E inside it and 1F, 7F
  // and 80 outside, so a wrong limit in the ASCII column would show.
  const std::vector<trace::TraceRecord> records = {
      rec(0x18FEF100, trace::kExtended, {0x41, 0x00, 0x7E, 0x7F}),
      rec(0x1FE, 0, {}),
      rec(0x7FF, 0, {' ', '~', 0x1F, 0x80, 'z'}),
      rec(0x000, 0, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}),
      rec(0x321, trace::kRemote, {}, 3),
      rec(0x1FFFFFFF, trace::kExtended | trace::kRemote, {}, 0),
      rec(0, trace::kError | trace::kNoIdentifier, {}),
      rec(0x00000001, trace::kExtended, {1}),
  };
  const fs::path dir =
      fs::temp_directory_path() /
      ("tarvik-log2long-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir);
  std::string log;
  for (const auto& r : records) {
    // The same records take two ways: as log lines through log2long, and below straight into
    // CandumpHumanWriter.
    trace::AppendCandumpLine(log, r, "tarvik0");
  }
  std::ofstream(dir / "in.log") << log;
  ASSERT_EQ(
      std::system(
          ("log2long < " + (dir / "in.log").string() + " > " + (dir / "out.txt").string()).c_str()),
      0)
      << "can-utils' log2long is needed for this test";
  std::ifstream theirs(dir / "out.txt");
  // One writer serves all records because the layout of an 11-bit line depends on whether a 29-bit
  // frame came before it; a new writer for each record would lose that.
  CandumpHumanWriter writer({TimeStamps::None, false, true}, "tarvik0");
  std::size_t compared = 0;
  for (const auto& r : records) {
    std::string ours;
    writer.Append(ours, r);
    std::string line;
    ASSERT_TRUE(std::getline(theirs, line)) << "log2long printed fewer lines";
    // Both go on alike after the interface name; the time stamps differ by design.
    const auto after = [](const std::string& text) { return text.substr(text.find("tarvik0")); };
    // getline strips the line end while Append writes one, so it is added back for the comparison.
    EXPECT_EQ(after(ours), after(line) + "\n");
    ++compared;
  }
  EXPECT_EQ(compared, records.size());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// Ten billion seconds (317 years) between two frames: the second is waited
// for (capped at a century, never overflowing into "at once"), the wait is
// told, and Ctrl+C ends it with a final line that says so.
TEST_F(CliOnSimulator, PlayWaitsForAGapOfCenturiesAndSaysHowLong) {
  const fs::path file = dir_ / "far.log";
  std::ofstream(file) << "(0.000000) can0 100#01\n(10000000000.000000) can0 101#02\n";
  std::thread stopper([this] {
    WaitFor([this] { return Err().find("next frame in") != std::string::npos; });
    // The extra 200 ms give a second frame that was wrongly due at once the time to reach the bus,
    // where the traffic check would find it.
    std::this_thread::sleep_for(200ms);
    interrupt_ = true;
  });
  EXPECT_EQ(Cli({"play", file.string()}), kExitDone) << err_;
  stopper.join();
  EXPECT_EQ(SentByAdapter(), (std::vector<sim::CanFrame>{Frame(0x100, false, false, {1})}));
  // The real gap is about 317 years; the message gives the capped wait, 100 years.
  EXPECT_NE(err_.find("tarvik-cli: next frame in 100 years (frame 2 of 2; --max-gap SECONDS"),
            std::string::npos)
      << err_;
  EXPECT_NE(err_.find("tarvik-cli: play: 1 frame sent in "), std::string::npos) << err_;
  EXPECT_TRUE(err_.ends_with(", interrupted\n")) << err_;
}

// --max-gap shortens the long gaps only, and the final line counts them; -q
// leaves no final line; bad values are usage errors.
TEST_F(CliOnSimulator, PlayWithAMaxGap) {
  const fs::path file = dir_ / "gaps.log";
  // The gaps are 0.1 s, below the limit of 0.2 and kept, and 999997.9 s, cut to 0.2. Playing
  // therefore takes about 0.3 s, and exactly one gap is counted as shortened.
  std::ofstream(file) << "(1.000000) can0 100#01\n(1.100000) can0 101#02\n"
                         "(999999.000000) can0 102#03\n";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Cli({"play", file.string(), "--max-gap", "0.2"}), kExitDone) << err_;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(SentByAdapter().size(), 3U);
  EXPECT_NE(err_.find("play: 3 frames sent (1 gap shortened) in "), std::string::npos) << err_;
  // After shortening, the wait is too brief to be announced.
  EXPECT_EQ(err_.find("next frame in"), std::string::npos) << err_;

  err_.clear();
  EXPECT_EQ(Cli({"play", file.string(), "--fast", "-q"}), kExitDone) << err_;
  EXPECT_EQ(err_, "");
  // Zero, a negative number, no number, one far too large, and nan. Comparisons with nan are
  // false, so a check for "0 or less" alone would let it through.
  for (const char* bad : {"0", "-1", "x", "1e30", "nan"}) {
    err_.clear();
    EXPECT_EQ(Cli({"play", file.string(), "--max-gap", bad}), kExitUsage) << bad;
    EXPECT_NE(err_.find("--max-gap takes seconds above 0"), std::string::npos) << bad << err_;
  }
}

// What is not a file is named as what it is, and nothing is opened.
TEST_F(CliOnSimulator, PlayAndConvertNameWhatIsNotAFile) {
  // The name ends like a trace file's, so the refusal must come from looking at what is there and
  // not from the extension.
  fs::create_directory(dir_ / "folder.log");
  EXPECT_EQ(Cli({"play", (dir_ / "folder.log").string()}), kExitFailure);
  EXPECT_NE(err_.find("it is a directory"), std::string::npos) << err_;
  err_.clear();
  EXPECT_EQ(Cli({"convert", (dir_ / "folder.log").string(), (dir_ / "o.asc").string()}),
            kExitFailure);
  EXPECT_NE(err_.find("it is a directory"), std::string::npos) << err_;
  // The input is checked before the output is created, so a refused conversion leaves no empty
  // file behind.
  EXPECT_FALSE(fs::exists(dir_ / "o.asc"));

  // A file with no frame: convert says so, as play does.
  const fs::path none = dir_ / "none.log";
  std::ofstream(none) << "garbage\n";
  err_.clear();
  EXPECT_EQ(Cli({"convert", none.string(), (dir_ / "none.csv").string()}), kExitFailure);
  EXPECT_NE(err_.find(none.string() + " holds no frame to convert"), std::string::npos) << err_;
}

// Ctrl+C before the recording started leaves a file already there as it
// was, and the exit code says the command was interrupted; a FIFO is refused
// before anything opens (opening one waits for a reader); a recording that
// ends says what it wrote, unless -q.
TEST_F(CliOnSimulator, RecordThatNeverStartedLeavesTheFileAlone) {
  const fs::path file = dir_ / "old.asc";
  std::ofstream(file) << "precious\n";
  interrupt_ = true;
  EXPECT_EQ(Cli({"record", file.string()}), kExitInterrupted);
  std::stringstream kept;
  kept << std::ifstream(file).rdbuf();
  EXPECT_EQ(kept.str(), "precious\n");
  EXPECT_NE(err_.find("interrupted before the recording started"), std::string::npos) << err_;
  // Left set, the flag would interrupt the recordings below before they started.
  interrupt_ = false;

#if !defined(_WIN32)
  const fs::path fifo = dir_ / "fifo.log";
  ASSERT_EQ(std::system(("mkfifo " + fifo.string()).c_str()), 0);
  err_.clear();
  EXPECT_EQ(Cli({"record", fifo.string()}), kExitFailure);
  EXPECT_NE(err_.find("it is a FIFO (a named pipe), not a file"), std::string::npos) << err_;
#endif

  sim_.AddNode(sim::MakePeriodicNode("a", 1ms, 0ms, [](std::uint64_t n) {
    return Frame(0x1A0, false, false, {static_cast<std::uint8_t>(n)});
  }));
  err_.clear();
  EXPECT_EQ(Cli({"record", (dir_ / "five.log").string(), "-n", "5"}), kExitDone) << err_;
  // The time after "in" varies, so the text is compared only up to there.
  EXPECT_NE(
      err_.find("tarvik-cli: record: 5 frames written to " + (dir_ / "five.log").string() + " in "),
      std::string::npos)
      << err_;
  err_.clear();
  EXPECT_EQ(Cli({"record", (dir_ / "q.log").string(), "-n", "5", "-q"}), kExitDone) << err_;
  EXPECT_EQ(err_, "");
}

// --database: send encodes a message by its signals, dump prints them.
constexpr char kEngineDbc[] =
    "VERSION \"\"\nBU_: Ecu\nBO_ 256 Engine: 3 Ecu\n"
    " SG_ Speed : 0|16@1+ (0.25,0) [0|10000] \"rpm\" Ecu\n"
    " SG_ Gear : 16|4@1+ (1,0) [0|8] \"\" Ecu\n"
    " SG_ Mode : 20|4@1+ (1,0) [0|15] \"\" Ecu\n"
    "VAL_ 256 Gear 0 \"Neutral\" 1 \"First\" ;\n"
    "BA_DEF_ SG_ \"GenSigStartValue\" INT 0 15;\nBA_ \"GenSigStartValue\" SG_ 256 Mode 9;\n";

TEST_F(CliOnSimulator, SendWithADatabaseSendsTheMessageItsSignalsMake) {
  const std::string db = (dir_ / "engine.dbc").string();
  // The database puts Speed in the first two bytes, low byte first, in steps of 0.25, Gear in the
  // low half of the third byte and Mode in its high half. Message 256 is identifier 100 in
  // hexadecimal.
  std::ofstream(db) << kEngineDbc;
  EXPECT_EQ(Cli({"send", "--database", db, "Engine", "Speed=1000.5", "Gear=First"}), kExitDone)
      << err_;
  // 1000.5 rpm / 0.25 = 4002 = 0FA2; Gear 1; Mode its start value 9.
  EXPECT_EQ(SentByAdapter(),
            std::vector<sim::CanFrame>{Frame(0x100, false, false, {0xA2, 0x0F, 0x91})});
  // Errors name the signal and open no adapter.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"send", "--database", db, "Engine", "Speed=20000"},
        std::vector<std::string>{"send", "--database", db, "Engine", "Gear=Fifth"},
        std::vector<std::string>{"send", "--database", db, "Engine", "Wheel=1"},
        std::vector<std::string>{"send", "--database", db, "Gearbox"}}) {
    err_.clear();
    EXPECT_EQ(Cli(args), kExitFailure) << args.back();
    // Looks for the part before the '=', such as Speed. "Gearbox" has none, so find returns npos
    // and substr gives the whole word.
    EXPECT_NE(err_.find(args.back().substr(0, args.back().find('='))), std::string::npos) << err_;
  }
  EXPECT_EQ(SentByAdapter().size(), 1U);
  EXPECT_EQ(sim_.State(kSerial)->mode, sim::AdapterMode::Off);
}

TEST_F(CliOnSimulator, DumpWithADatabasePrintsEachFramesSignals) {
  const std::string db = (dir_ / "engine.dbc").string();
  std::ofstream(db) << kEngineDbc;
  sim_.AddNode(sim::MakePeriodicNode("a", 5ms, 0ms, [](std::uint64_t) {
    // Bytes A0 0F are 4000, times 0.25 gives 1000 rpm. In 90 the low half is Gear 0, Neutral, and
    // the high half Mode 9.
    return Frame(0x100, false, false, {0xA0, 0x0F, 0x90});
  }));
  EXPECT_EQ(Cli({"dump", "-L", "-n", "2", "--database", db}), kExitDone) << err_;
  std::istringstream lines(Out());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // Gear is shown by its value name in quotes; Mode has no value names and no unit, so it
    // appears as a bare number.
    EXPECT_NE(line.find(" tarvik0 100#A00F90 :: Engine(Speed: 1000 rpm, Gear: 'Neutral', Mode: 9)"),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace tarvik::cli
