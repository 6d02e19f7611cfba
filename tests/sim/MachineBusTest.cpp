// The machine's bus: a host on a socket of the test's own, serving clients of
// this process as it serves other programs, through the driver operations.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/ThreadStart.h"
#include "sim/BusClient.h"
#include "sim/BusHost.h"
#include "sim/BusProtocol.h"
#include "tests/support/SimProgram.h"

namespace tarvik::sim {
namespace {

using namespace tarvik::test;
using std::chrono::milliseconds;

bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// A bare bus (only a node that acknowledges) served on a thread, at 100 kbit/s
// so that the programs' usual Init fits it.
class HostOnThread {
public:
  explicit HostOnThread(milliseconds linger = milliseconds(200)) {
    char folder[] = "/tmp/tarvik-busXXXXXX";
    folder_ = ::mkdtemp(folder);
    path_ = folder_ + "/bus.sock";
    std::string error;
    bool running = false;
    listening_ = host_.Listen(path_, error, running);
    EXPECT_TRUE(listening_) << error;
    thread_ = StartThread([this, linger] {
      host_.Run(false, linger, std::chrono::seconds(30));
      ended_.store(true);
    });
  }
  ~HostOnThread() {
    host_.Stop();
    thread_.join();
    std::filesystem::remove_all(folder_);
  }
  HostOnThread(const HostOnThread&) = delete;
  HostOnThread& operator=(const HostOnThread&) = delete;

  const std::string& Path() const { return path_; }
  bool Ended() const { return ended_.load(); }

  std::unique_ptr<BusClient> Join() {
    std::string error;
    auto client = BusClient::Connect(path_, error);
    EXPECT_TRUE(client) << error;
    if (client) {
      client->FixBitRate(100000);
    }
    return client;
  }

private:
  std::string folder_;
  std::string path_;
  BusHost host_;
  bool listening_ = false;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// TransmitFrame: slot 0, once, 0x1FE, two bytes AB CD.
Bytes Transmit1FE() {
  return {0x00, 0x00, 0x00, 0x01, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0};
}

// The FrameReportA payloads received for identifier 0x1FE: waits up to 10 s
// for `want` of them (a loaded machine may take long), then `settleMs` more so
// that one too many shows too.
std::vector<Bytes> ReportsOf1FE(Program& program, std::size_t want = 1, int settleMs = 200) {
  std::vector<Bytes> out;
  const auto take = [&] {
    for (const Report& r : program.Reports()) {
      if (r.code == 0x0B && r.payload.size() >= 10 && r.payload[6] == 0x3F &&
          r.payload[7] == 0xC0) {
        out.push_back(r.payload);
      }
    }
  };
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (out.size() < want && std::chrono::steady_clock::now() < bound) {
    take();
    std::this_thread::sleep_for(milliseconds(5));
  }
  const auto settled = std::chrono::steady_clock::now() + milliseconds(settleMs);
  while (std::chrono::steady_clock::now() < settled) {
    take();
    std::this_thread::sleep_for(milliseconds(5));
  }
  return out;
}

// Returns once the host has carried out every write `client` made before: a
// request is answered on the same connection after them. Clients write side
// by side, so without it a frame one sends may reach the bus before the other
// is set up, and that one rightly never sees it.
void AfterItsWrites(BusClient& client) {
  std::vector<BusTraffic> unused;
  client.TakeTraffic(unused);
}

TEST(MachineBusTest, TwoClientsAreTwoAdaptersOnOneBus) {
  HostOnThread host;
  auto a = host.Join();
  auto b = host.Join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Serial(), "TVK0A417");
  EXPECT_EQ(b->Serial(), "TVK0A418");
  // Each lists its own adapter only.
  std::uint32_t count = 0;
  ASSERT_EQ(a->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 1U);
  std::array<char, kSerialNumberBufferSize> name{};
  ASSERT_EQ(b->ListDevices(nullptr, name.data(), FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
            FT_OK);
  EXPECT_STREQ(name.data(), "TVK0A418");

  Program pa(*a, a->Serial());
  Program pb(*b, b->Serial());
  pa.Init();
  pb.Init();
  AfterItsWrites(*b);
  pa.Send(3, Transmit1FE());
  const auto got = ReportsOf1FE(pb);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0][10], 0x02);  // length 2
  EXPECT_EQ(got[0][11], 0xAB);
  EXPECT_EQ(got[0][12], 0xCD);
  EXPECT_TRUE(ReportsOf1FE(pa, 0, 100).empty()) << "no echo was asked for";

  std::vector<BusTraffic> traffic;
  a->TakeTraffic(traffic);
  ASSERT_EQ(traffic.size(), 1U);
  EXPECT_EQ(traffic[0].sender, "TVK0A417");
  EXPECT_EQ(traffic[0].frame.id, 0x1FEU);
  EXPECT_TRUE(traffic[0].acknowledged);
  EXPECT_EQ(a->ClosedHandleCalls(), 0U);
}

TEST(MachineBusTest, AClientThatEndsLeavesTheOthersAndItsAdapterGoesToTheNext) {
  HostOnThread host;
  auto a = host.Join();
  auto b = host.Join();
  ASSERT_TRUE(a && b);
  Program pb(*b, b->Serial());
  pb.Init();
  {
    // Leaves with its adapter set up and on the bus.
    Program pa(*a, a->Serial());
    pa.Init();
  }
  a.reset();
  b->Inject(Frame(0x1FE, false, {0x11}));
  const auto got = ReportsOf1FE(pb);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0][11], 0x11);
  auto c = host.Join();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Serial(), "TVK0A417");
  Program pc(*c, c->Serial());
  pc.Init();
  AfterItsWrites(*c);
  b->Inject(Frame(0x1FE, false, {0x22}));
  EXPECT_EQ(ReportsOf1FE(pc).size(), 1U);
  EXPECT_EQ(ReportsOf1FE(pb, 1, 100).size(), 1U);
}

TEST(MachineBusTest, TheHostEndsWithItsLastClientAndTakesItsSocketAway) {
  HostOnThread host;
  auto a = host.Join();
  ASSERT_TRUE(a);
  std::this_thread::sleep_for(milliseconds(400));  // longer than the host lingers
  EXPECT_FALSE(host.Ended()) << "a client is still there";
  a.reset();
  EXPECT_TRUE(Eventually([&] { return host.Ended(); }));
  EXPECT_FALSE(std::filesystem::exists(host.Path()));
}

TEST(MachineBusTest, WhenTheHostIsGoneTheAdapterIsAsIfUnplugged) {
  auto host = std::make_unique<HostOnThread>();
  auto a = host->Join();
  ASSERT_TRUE(a);
  std::array<char, kSerialNumberBufferSize> name{};
  std::copy(a->Serial().begin(), a->Serial().end(), name.begin());
  FT_HANDLE h = nullptr;
  ASSERT_EQ(a->OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
  std::uint32_t got = 0;
  std::array<std::uint8_t, 16> buffer{};
  std::thread reader([&] { EXPECT_EQ(a->Read(h, buffer.data(), 16, &got), FT_IO_ERROR); });
  host.reset();  // stops the host: the reader, waiting without a time-out, wakes
  reader.join();
  EXPECT_FALSE(a->Connected());
  std::uint32_t count = 9;
  EXPECT_EQ(a->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(count, 0U);
  std::uint32_t written = 0;
  EXPECT_EQ(a->Write(h, buffer.data(), 1, &written), FT_IO_ERROR);
  EXPECT_EQ(a->Close(h), FT_OK);
  EXPECT_EQ(a->Close(h), FT_INVALID_HANDLE);
}

TEST(MachineBusTest, AConnectionThatSpeaksNonsenseIsEndedAndTheOthersGoOn) {
  HostOnThread host;
  auto a = host.Join();
  ASSERT_TRUE(a);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  host.Path().copy(address.sun_path, host.Path().size());
  ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string nonsense = "\xFF\xFF\xFF\xFF\x01garbage";
  ASSERT_EQ(::send(s, nonsense.data(), nonsense.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(nonsense.size()));
  // Its greeting, then the end.
  std::string seen;
  char chunk[256];
  for (ssize_t n = 0; (n = ::recv(s, chunk, sizeof chunk, 0)) > 0;) {
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(s);
  EXPECT_EQ(seen, wire::Message(wire::Type::Hello, "TVK0A418"));
  // The adapter that connection had is free again, and the first client is served.
  auto b = host.Join();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Serial(), "TVK0A418");
  EXPECT_EQ(a->ClosedHandleCalls(), 0U);
}

TEST(MachineBusTest, ASocketLeftByAHostThatIsGoneIsReplacedAndAServedOneIsNot) {
  HostOnThread host;
  BusHost second;
  std::string error;
  bool running = false;
  EXPECT_FALSE(second.Listen(host.Path(), error, running));
  EXPECT_TRUE(running) << error;

  // A socket file nobody listens on any more, as a host that was killed leaves.
  const std::string stale = host.Path() + ".stale";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  stale.copy(address.sun_path, stale.size());
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(s);
  BusHost third;
  EXPECT_TRUE(third.Listen(stale, error, running)) << error;
  EXPECT_FALSE(running);
}

TEST(MachineBusTest, AnotherUserIsNotServed) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to connect as another user";
  }
  HostOnThread host;
  // Let the other user reach the socket at all: only the peer check is left.
  std::filesystem::permissions(std::filesystem::path(host.Path()).parent_path(),
                               std::filesystem::perms::all);
  std::filesystem::permissions(host.Path(), std::filesystem::perms::all);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit 0: connected and ended without a greeting; anything else is a failure.
    if (::setuid(65534) != 0) {
      ::_exit(2);
    }
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    host.Path().copy(address.sun_path, host.Path().size());
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::_exit(3);
    }
    char c = 0;
    ::_exit(::recv(s, &c, 1, 0) == 0 ? 0 : 4);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no setuid, 3: no connection, 4: it was greeted";
  auto mine = host.Join();
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->Serial(), "TVK0A417") << "the refused connection took no adapter";
}

// A host that greets, lets the adapter be opened, and then reads no more: the
// client's writes fail within their time-out instead of waiting for ever, and
// the adapter is then as if unplugged.
TEST(MachineBusTest, AHostThatStopsReadingFailsTheWritesInsteadOfHoldingThem) {
  char folder[] = "/tmp/tarvik-busXXXXXX";
  const std::string path = std::string(::mkdtemp(folder)) + "/bus.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int peer = -1;
  std::thread host([&] {
    peer = ::accept(listener, nullptr, nullptr);
    const std::string hello = wire::Message(wire::Type::Hello, "TVK0A417");
    ::send(peer, hello.data(), hello.size(), MSG_NOSIGNAL);
    char open[5];
    ::recv(peer, open, sizeof open, MSG_WAITALL);
    std::string status;
    wire::PutU32(status, FT_OK);
    const std::string reply = wire::Message(wire::Type::Reply, status);
    ::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
  });
  std::string error;
  auto client = BusClient::Connect(path, error);
  ASSERT_TRUE(client) << error;
  std::array<char, kSerialNumberBufferSize> name{};
  std::copy_n("TVK0A417", 8, name.begin());
  FT_HANDLE h = nullptr;
  ASSERT_EQ(client->OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
  host.join();
  const Bytes chunk(1U << 16, 0x55);
  FT_STATUS status = FT_OK;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000 && status == FT_OK; ++i) {  // far more than the sockets buffer
    std::uint32_t written = 0;
    status = client->Write(h, chunk.data(), static_cast<std::uint32_t>(chunk.size()), &written);
  }
  EXPECT_EQ(status, FT_IO_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(Eventually([&] { return !client->Connected(); }));
  std::uint32_t queued = 0;
  EXPECT_EQ(client->GetQueueStatus(h, &queued), FT_IO_ERROR);
  EXPECT_EQ(client->Close(h), FT_OK);
  client.reset();
  ::close(peer);
  ::close(listener);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST(MachineBusTest, ConnectingWhereNobodyServesSaysSo) {
  std::string error;
  EXPECT_EQ(BusClient::Connect("/tmp/tarvik-no-such-folder/bus.sock", error), nullptr);
  EXPECT_NE(error.find("nobody answers on /tmp/tarvik-no-such-folder/bus.sock"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace tarvik::sim
