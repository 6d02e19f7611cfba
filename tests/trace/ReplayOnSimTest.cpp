// Replay through the adapter onto the simulator's bus: files written by
// python-can's writers and by asc2log, sent with AdapterSender, must put
// exactly the frames python-can reads from them on the bus, in order; each
// frame waits for the adapter's echo of the one before.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "ClientTools.h"
#include "adapter/AdapterSender.h"
#include "can/BusSetup.h"
#include "link/LinkFrame.h"
#include "link/ReceiveBuffer.h"
#include "sim/Simulator.h"
#include "trace/CandumpFormat.h"
#include "trace/Replayer.h"

namespace tarvik::trace {
namespace {

using adapter::AdapterSender;
using adapter::AdapterSenderOptions;
using testing::Lines;
using testing::MissingPythonCan;
using testing::MissingTool;
using testing::RunCommand;
using testing::ScriptPath;
using testing::TempDir;

constexpr std::uint32_t kBitRate = 1000000;

// One adapter on a 1 Mbit/s bus, with a node that acknowledges unless told
// otherwise, opened and set up as the program does, on real time.
class SimBus {
public:
  explicit SimBus(bool acknowledging = true) : sim_(Options()) {
    sim_.AddAdapter("SIM1");
    if (acknowledging) {
      sim_.AddNode(sim::MakeListenerNode());
    }
    std::array<char, kSerialNumberBufferSize> name{};
    name[0] = 'S', name[1] = 'I', name[2] = 'M', name[3] = '1';
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(sim_.OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    EXPECT_EQ(sim_.SetTimeouts(handle, 10, 100), FT_OK);
    link_.deviceHandle = handle;
    link_.devicePresent = 1;
    Send(LinkCommand::StartSetup, {});
    const auto configure = ConfigureBusPayload(10, false, 2);  // 1000 kbit/s, high speed
    Send(LinkCommand::ConfigureBus, {configure.begin(), configure.end()});
  }
  ~SimBus() {
    const std::unique_lock guard(link_.handleGuard);
    link_.devicePresent = 0;
    sim_.Close(link_.deviceHandle.exchange(nullptr));
    EXPECT_EQ(sim_.ClosedHandleCalls(), 0U);
  }
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  sim::SimDriver& Driver() { return sim_; }
  LinkState& Link() { return link_; }

  // What the adapter put on the bus, as "<id> <ext> <rtr> <dlc> <data|->".
  std::vector<std::string> Frames() const {
    std::vector<std::string> out;
    for (const auto& t : sim_.Traffic()) {
      if (t.sender == "listener") {
        continue;
      }
      EXPECT_TRUE(t.acknowledged);
      std::string line = Hex(t.frame.id) + (t.frame.extended ? " 1" : " 0") +
                         (t.frame.remote ? " 1 " : " 0 ") + std::to_string(t.frame.length) + " ";
      if (t.frame.remote || t.frame.length == 0) {
        line += "-";
      } else {
        for (std::size_t i = 0; i < t.frame.length; ++i) {
          line += "0123456789ABCDEF"[t.frame.data[i] >> 4];
          line += "0123456789ABCDEF"[t.frame.data[i] & 15];
        }
      }
      out.push_back(line);
    }
    return out;
  }

private:
  static sim::SimOptions Options() {
    sim::SimOptions options;
    options.busBitRate = kBitRate;
    options.trafficLimit = 10000;
    return options;
  }
  static std::string Hex(std::uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", v);
    return buffer;
  }
  void Send(LinkCommand command, const std::vector<std::uint8_t>& payload) {
    const std::uint8_t none = 0;
    EXPECT_TRUE(SendLinkFrame(sim_, link_, static_cast<std::uint8_t>(command),
                              payload.empty() ? &none : payload.data(),
                              static_cast<std::uint8_t>(payload.size())));
  }

  sim::SimDriver sim_;
  LinkState link_;
};

// The program's receive path for as long as it lives: a thread that reads
// the adapter's reports and hands each to the sender, as the trace
// controller does. Made after the sender and gone before it.
class EchoFeed final : public ReceiveBuffer::Sink {
public:
  EchoFeed(SimBus& bus, AdapterSender& sender) : sender_(sender) {
    reader_ = std::thread([this, &bus] {
      std::array<std::uint8_t, 4096> chunk{};
      while (!stop_) {
        std::uint32_t got = 0;
        if (bus.Driver().Read(bus.Link().deviceHandle.load(), chunk.data(), chunk.size(), &got) !=
            FT_OK) {
          return;
        }
        buffer_.AppendReceived(chunk.data(), got, *this);
      }
    });
  }
  ~EchoFeed() override {
    stop_ = true;
    reader_.join();
  }
  EchoFeed(const EchoFeed&) = delete;
  EchoFeed& operator=(const EchoFeed&) = delete;

  void OnFrame(const std::uint8_t* frame, std::uint8_t length) override {
    if (const auto record = MakeTraceRecord(frame, length, 0)) {
      sender_.Echoed(*record);
    }
  }
  void OnBufferError(BufferError /*error*/) override { ADD_FAILURE() << "reports lost"; }

private:
  AdapterSender& sender_;
  ReceiveBuffer buffer_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// python-can's reading of a file, without the time and direction: the frames
// it holds as the bus should carry them.
std::vector<std::string> FramesPythonCanReads(const std::string& kind, const std::string& path) {
  const auto r = RunCommand(std::string(testing::kPython) + " " +
                            ScriptPath("read_with_python_can.py") + " " + kind + " " + path);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> out;
  for (const auto& line : Lines(r.output)) {
    // <time> <id> <ext> <rtr> <err> <rx> <dlc> <data>
    std::vector<std::string> w;
    std::size_t start = 0;
    while (start <= line.size()) {
      const std::size_t blank = line.find(' ', start);
      w.push_back(line.substr(start, blank - start));
      if (blank == std::string::npos) {
        break;
      }
      start = blank + 1;
    }
    EXPECT_EQ(w.size(), 8U) << line;
    if (w.size() == 8 && w[4] == "0") {
      out.push_back(w[1] + " " + w[2] + " " + w[3] + " " + w[6] + " " + w[7]);
    }
  }
  return out;
}

std::vector<std::string> Replay(const std::string& path, ReplayTiming timing,
                                const std::vector<std::size_t>& skippedLines = {}) {
  SimBus bus;
  AdapterSenderOptions options;
  options.bitRate = kBitRate;
  AdapterSender sender(bus.Driver(), bus.Link(), options);
  const EchoFeed feed(bus, sender);
  Replayer replayer;
  EXPECT_EQ(replayer.Start(path, sender, timing), "");
  replayer.Wait();
  const ReplayProgress p = replayer.Progress();
  EXPECT_EQ(p.phase, ReplayProgress::Phase::Finished) << p.message;
  std::vector<std::size_t> skipped;
  for (const auto& line : p.skipped) {
    skipped.push_back(line.line);
  }
  EXPECT_EQ(skipped, skippedLines);
  EXPECT_EQ(p.skippedCount, skippedLines.size());
  EXPECT_EQ(p.sent, p.total);
  // The last frame leaves the bus within its own bus time; a few ms of real time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (bus.Frames().size() < p.sent && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return bus.Frames();
}

TEST(ReplayOnSimTest, FilesWrittenByPythonCan) {
  ASSERT_EQ(MissingPythonCan(), "");
  TempDir dir;
  for (const char* kind : {"log", "asc"}) {
    const std::string path = dir.Path(std::string("python.") + kind);
    ASSERT_EQ(RunCommand(std::string(testing::kPython) + " " +
                         ScriptPath("write_with_python_can.py") + " " + kind + " " + path)
                  .status,
              0);
    const auto expected = FramesPythonCanReads(kind, path);
    ASSERT_EQ(expected.size(), 6U);
    EXPECT_EQ(Replay(path, ReplayTiming::AsFast), expected) << kind;
    EXPECT_EQ(Replay(path, ReplayTiming::Recorded), expected) << kind;
  }
}

TEST(ReplayOnSimTest, AFileWrittenByAsc2log) {
  ASSERT_EQ(MissingPythonCan(), "");
  ASSERT_EQ(MissingTool("asc2log"), "");
  TempDir dir;
  const std::string asc = dir.Path("python.asc");
  const std::string log = dir.Path("asc2log.log");
  ASSERT_EQ(RunCommand(std::string(testing::kPython) + " " +
                       ScriptPath("write_with_python_can.py") + " asc " + asc)
                .status,
            0);
  ASSERT_EQ(RunCommand("asc2log -I " + asc + " -O " + log).status, 0);
  const auto expected = FramesPythonCanReads("log", log);
  ASSERT_EQ(expected.size(), 6U);
  EXPECT_EQ(Replay(log, ReplayTiming::AsFast), expected);
}

// Files as a bench leaves them: saved by a Windows editor (byte order mark,
// CR LF), tabs, comments, lower-case hex, events, CAN FD and error frames
// among the frames. Exactly the classic frames go onto the bus, in order;
// only the lines that are not readable frames are counted, by number.
TEST(ReplayOnSimTest, ABenchsFilesWithEveryKindOfLine) {
  TempDir dir;
  const std::vector<std::string> frames = {
      "0 0 0 0 -",          "7FF 0 0 8 0102030405060708", "0 1 0 1 11",  "7FF 1 0 0 -",
      "800 1 0 1 AA",       "1FFFFFFF 1 1 8 -",           "123 0 1 0 -", "1AB 0 1 3 -",
      "1ABCDEF 1 0 2 0AFF",
  };
  const std::string asc = dir.Path("bench.asc");
  std::ofstream(asc, std::ios::binary)
      << "\xEF\xBB\xBF"
         "date Fri Dec 22 02:20:00.123 pm 2023\r\n"
         "base hex  timestamps absolute\r\n"
         "internal events logged\r\n"
         "// version 13.0.0\r\n"
         "Begin Triggerblock Fri Dec 22 02:20:00.123 pm 2023\r\n"
         "   0.000000 Start of measurement\r\n"
         "   0.000100 1  0               Rx   d 0\r\n"
         "   0.000200 1  7FF             Tx   d 8 01 02 03 04 05 06 07 08  Length = 228000 "
         "BitCount = 117 ID = 2047\r\n"
         "   0.000300 CANFD   1 Rx        123                                   1 0 f 64 01 02 03 "
         "04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 "
         "21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d "
         "3e "
         "3f 40   130000  130     3000 0 0 0 0 0\r\n"
         "\t0.000400\t1\t0x\tRx\td\t1\t11\r\n"
         "   0.000500 1  ErrorFrame ECC: 10100010\r\n"
         "   0.000600 1  7ffx            Rx   d 0\r\n"
         "   0.000700 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\r\n"
         "   0.000800 CAN 1 Status:chip status error active\r\n"
         "   0.000900 1  800x            Rx   d 1 aa\r\n"
         "   0.001000 1  1fffffffx       Rx   r 8\r\n"
         "   0.001100 1  123             Rx   r\r\n"
         "   0.001200 1  1ab             Rx   r 3\r\n"
         "   0.001300 1  7FF             Rx   d 8 01 02\r\n"
         "   0.001400 2  1ABCDEFx        Rx   d 2 0a ff\r\n"
         // A classic frame, as a channel set up for CAN FD logs it.
         "   0.001500 CANFD   1 Tx      1FEx  EngineData                       0 0 2  2 01 02"
         "   130000  130        0 0 0 0 0 0\r\n"
         "End TriggerBlock\r\n";
  auto ascFrames = frames;
  ascFrames.emplace_back("1FE 1 0 2 0102");
  EXPECT_EQ(Replay(asc, ReplayTiming::AsFast, {9, 19}), ascFrames);

  const std::string log = dir.Path("bench.log");
  std::ofstream(log, std::ios::binary)
      << "\xEF\xBB\xBF(1703254800.000100) can0 000#\r\n"
         "(1703254800.000200) can0 7FF#0102030405060708 T\r\n"
         "(1703254800.000300) can0 123##10102030405060708090a0b\r\n"
         "# a comment\r\n"
         "(1703254800.000400)\tcan0\t00000000#11\r\n"
         "(1703254800.000500) can0 20000080#0000000000000000\r\n"
         "(1703254800.000600) can0 000007ff# R\r\n"
         "\r\n"
         "(1703254800.000900) can1 00000800#aa\r\n"
         "(1703254800.001000) can0 1FFFFFFF#R8\r\n"
         "(1703254800.001100) can0 123#r\r\n"
         "(1703254800.001200) can0 1ab#R3\r\n"
         "(1703254800.001300) can0 7FF#0102030\r\n"
         "(1703254800.001400) can0 01abcdef#0A.ff\r\n";
  EXPECT_EQ(Replay(log, ReplayTiming::Recorded, {3, 4, 13}), frames);
}

// Back to back as fast as the echoes come: five hundred frames of a file,
// none replaced in the slot before it went out, in the file's order.
TEST(ReplayOnSimTest, AsFastLosesNoFrame) {
  TempDir dir;
  const std::string path = dir.Path("many.log");
  std::vector<std::string> expected;
  {
    std::ofstream out(path);
    for (std::uint32_t i = 0; i < 500; ++i) {
      TraceRecord r;
      r.hostTimeUs = 1'000'000;
      r.id = i % 2 == 0 ? i : 0x1000000 + i;
      r.flags = i % 2 == 0 ? 0 : kExtended;
      r.length = r.present = static_cast<std::uint8_t>(i % 9);
      std::string data;
      for (std::uint8_t k = 0; k < r.length; ++k) {
        r.data[k] = static_cast<std::uint8_t>(i + k);
        data += "0123456789ABCDEF"[r.data[k] >> 4];
        data += "0123456789ABCDEF"[r.data[k] & 15];
      }
      out << FormatCandumpLine(r) << "\n";
      char id[16];
      std::snprintf(id, sizeof id, "%X", r.id);
      expected.push_back(std::string(id) + (i % 2 == 0 ? " 0 0 " : " 1 0 ") +
                         std::to_string(r.length) + " " + (data.empty() ? "-" : data));
    }
  }
  EXPECT_EQ(Replay(path, ReplayTiming::AsFast), expected);
}

// Nobody acknowledges, so the adapter never reports the frame as sent: the
// replay ends there, with the reason, once the wait for the echo is over.
TEST(ReplayOnSimTest, NoEchoFailsTheReplay) {
  SimBus bus(false);
  AdapterSenderOptions options;
  options.bitRate = kBitRate;
  options.echoWait = std::chrono::milliseconds(100);
  AdapterSender sender(bus.Driver(), bus.Link(), options);
  const EchoFeed feed(bus, sender);
  Replayer replayer;
  ASSERT_EQ(replayer.StartRecords(std::vector<TraceRecord>(3), sender, ReplayTiming::AsFast), "");
  replayer.Wait();
  const ReplayProgress p = replayer.Progress();
  EXPECT_EQ(p.phase, ReplayProgress::Phase::Failed);
  EXPECT_EQ(p.sent, 0U);
  EXPECT_EQ(p.message,
            "frame 1 of 3 ((0000000000.000000) tarvik0 000#): the adapter did not report the "
            "frame as sent (no other node on the bus, listen-only, or a wrong bit rate?)");
}

// Only the echo of the loaded frame lets the next one go: not a received
// frame with its identifier, not an echo of another identifier, type, length
// or data (the window's Transmit may send the same identifier). An abort ends
// the wait at once.
TEST(ReplayOnSimTest, OnlyTheFramesOwnEchoReleasesItAndAbortEndsTheWait) {
  SimBus bus(false);
  AdapterSenderOptions options;
  options.bitRate = kBitRate;
  options.echoWait = std::chrono::minutes(1);
  AdapterSender sender(bus.Driver(), bus.Link(), options);
  std::vector<TraceRecord> records(2);
  records[0].id = records[1].id = 0x123;
  records[0].length = records[0].present = 2;
  records[0].data = {0x11, 0x22};
  Replayer replayer;
  ASSERT_EQ(replayer.StartRecords(records, sender, ReplayTiming::AsFast), "");
  const auto loaded = [&](std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bus.Driver().Traffic().size() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return bus.Driver().Traffic().size() >= n;
  };
  ASSERT_TRUE(loaded(1));
  TraceRecord echo = records[0];
  sender.Echoed(echo);  // received, not sent
  echo.flags = kTx;
  echo.id = 0x124;
  sender.Echoed(echo);
  echo.id = 0x123;
  echo.flags = kTx | kExtended;
  sender.Echoed(echo);
  echo.flags = kTx | kRemote;
  sender.Echoed(echo);
  echo.flags = kTx;
  echo.data[1] = 0x23;
  sender.Echoed(echo);
  echo.data[1] = 0x22;
  echo.length = echo.present = 1;
  sender.Echoed(echo);
  echo.length = echo.present = 3;
  sender.Echoed(echo);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(replayer.Progress().sent, 0U);
  EXPECT_EQ(bus.Driver().Traffic().size(), 1U);

  echo.length = echo.present = 2;
  sender.Echoed(echo);
  ASSERT_TRUE(loaded(2));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (replayer.Progress().sent < 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(replayer.Progress().sent, 1U);
  // The second frame waits for an echo that never comes; a paused replay
  // waits on too, and the abort ends it.
  replayer.Pause();
  auto aborted = std::async(std::launch::async, [&] { replayer.Abort(); });
  EXPECT_EQ(aborted.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  aborted.wait();
  EXPECT_EQ(replayer.Progress().phase, ReplayProgress::Phase::Aborted);
  EXPECT_EQ(replayer.Progress().sent, 1U);
}

}  // namespace
}  // namespace tarvik::trace
