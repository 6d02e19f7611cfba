// Replay through the adapter onto the simulator's bus: files written by
// python-can's writers and by asc2log, sent with AdapterSender, must put
// exactly the frames python-can reads from them on the bus, in order.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "ClientTools.h"
#include "can/BusSetup.h"
#include "link/LinkFrame.h"
#include "sim/Simulator.h"
#include "trace/AdapterSender.h"
#include "trace/Replayer.h"

namespace tarvik::trace {
namespace {

using testing::Lines;
using testing::MissingPythonCan;
using testing::MissingTool;
using testing::RunCommand;
using testing::ScriptPath;
using testing::TempDir;

constexpr std::uint32_t kBitRate = 1000000;

// One adapter on a 1 Mbit/s bus with a node that acknowledges, opened and
// set up as the program does, on real time.
class SimBus {
public:
  SimBus() : sim_(Options()) {
    sim_.AddAdapter("SIM1");
    sim_.AddNode(sim::MakeListenerNode());
    std::array<char, kSerialNumberBufferSize> name{};
    name[0] = 'S', name[1] = 'I', name[2] = 'M', name[3] = '1';
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(sim_.OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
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

std::vector<std::string> Replay(const std::string& path, ReplayTiming timing) {
  SimBus bus;
  AdapterSenderOptions options;
  options.bitRate = kBitRate;
  AdapterSender sender(bus.Driver(), bus.Link(), options);
  Replayer replayer;
  EXPECT_EQ(replayer.Start(path, sender, timing), "");
  replayer.Wait();
  const ReplayProgress p = replayer.Progress();
  EXPECT_EQ(p.phase, ReplayProgress::Phase::Finished) << p.message;
  EXPECT_EQ(p.skippedCount, 0U);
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

// Back to back at the bus's pace: a hundred frames, none replaced in the slot
// before it went out.
TEST(ReplayOnSimTest, AsFastLosesNoFrame) {
  std::vector<TraceRecord> records(200);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].id = static_cast<std::uint32_t>(i);
    records[i].flags = i % 2 == 0 ? 0 : kExtended;
    records[i].length = records[i].present = static_cast<std::uint8_t>(i % 9);
    records[i].data[0] = static_cast<std::uint8_t>(i);
  }
  SimBus bus;
  AdapterSenderOptions options;
  options.bitRate = kBitRate;
  AdapterSender sender(bus.Driver(), bus.Link(), options);
  Replayer replayer;
  ASSERT_EQ(replayer.StartRecords(records, sender, ReplayTiming::AsFast), "");
  replayer.Wait();
  ASSERT_EQ(replayer.Progress().sent, records.size());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (bus.Frames().size() < records.size() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto frames = bus.Frames();
  ASSERT_EQ(frames.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%zX ", i);
    EXPECT_EQ(frames[i].substr(0, std::string(id).size()), id) << i;
  }
}

}  // namespace
}  // namespace tarvik::trace
