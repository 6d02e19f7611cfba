// The control protocol, as a table of request and response lines, and once
// over a real socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "base/ThreadStart.h"
#include "sim/ControlServer.h"
#include "tests/support/SimProgram.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tarvik::sim {
namespace {

using namespace tarvik::test;

TEST(ControlTest, RequestsAndResponses) {
  VirtualSim v;
  Program program(v.sim);
  struct Step {
    const char* request;
    const char* response;  // nullptr: starts with "ok"
  };
  const Step steps[] = {
      {"devices", "ok SIM1"},
      {"add SIM2", "ok"},
      {"add SIM2", "err cannot add SIM2"},
      {"devices", "ok SIM1 SIM2"},
      {"unplug SIM2", "ok"},
      {"devices", "ok SIM1"},
      {"adapters", "ok SIM1 SIM2"},
      {"plug SIM2", "ok"},
      {"plug NOPE", "err unknown device NOPE"},
      {"written SIM1", "ok"},
      {"report SIM1 0D", "ok"},
      {"report SIM1 0B 000E05", "ok"},
      {"sent SIM1", "ok 2"},
      {"report SIM2 0D", "err no open handle"},
      {"inject SIM1 FAF5", "ok"},
      {"inject SIM1 FAF", "err bad hex"},
      {"inject SIM1 ZZ", "err bad hex"},
      {"report SIM1 0B0B 00", "err the code is one byte, two hex digits"},
      {"report SIM1 0B 0G", "err bad hex"},
      {"closedcalls", "ok 0"},
      {"fail SIM1 GetQueueStatus 2", "ok"},
      {"fail SIM1 FT_Read always", "ok"},
      {"fail SIM1 read off", "ok"},
      {"fail SIM1 Bogus 1", "err unknown operation Bogus"},
      {"fail * write off", "ok"},
      {"fail NOPE write off", "err unknown device NOPE"},
      {"fail SIM1 write sometimes", "err expected a count, always or off"},
      {"shortwrite SIM1 5", "ok"},
      {"shortwrite SIM1 off", "ok"},
      {"load SIM1 1000 8", "ok"},
      {"load SIM1 off", "ok"},
      {"load SIM1 1000 4", "err length must be 0 or 8"},
      {"load SIM1 1000 8 2000", "ok"},
      {"load SIM1 off", "ok"},
      {"load SIM1 1000 0 2000", "err identifiers: a count above 0, with length 8"},
      {"load SIM1 1000 8 0", "err identifiers: a count above 0, with length 8"},
      {"busload 8", "ok"},
      {"busload off", "ok"},
      {"bitrate 500000", "ok"},
      {"keeptraffic lots", "err expected a frame count"},
      {"busframes NOPE", "err unknown device NOPE"},
      {"signal queued", "ok"},
      {"signal arrival", "ok"},
      {"signal sometimes", "err expected arrival or queued"},
      {"frobnicate", "err unknown command frobnicate"},
      {"devices SIM1", "err unknown command devices"},
      {"load SIM1 1000", "err expected a rate per second and a length, or off"},
      {"", "err empty request"},
      {"quit", "ok bye"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.request);
    EXPECT_EQ(HandleControlLine(v.sim, step.request), step.response);
  }
  EXPECT_EQ(HandleControlLine(v.sim, "report SIM1 0B " + std::string(std::size_t{512}, 'A')),
            "err payload of 256 bytes, at most 255");
  // What the table queued reached the program: two reports, then two raw bytes.
  EXPECT_EQ(program.ReadAll(), (Bytes{0xFA, 0xF5, 0x0D, 0x00, 0x0D, 0xAF, 0x5F, 0xFA, 0xF5, 0x0B,
                                      0x03, 0x00, 0x0E, 0x05, 0x03, 0xAF, 0x5F, 0xFA, 0xF5}));
  std::uint32_t n = 0;
  EXPECT_EQ(v.sim.GetQueueStatus(program.Handle(), &n), FT_OK);
  EXPECT_EQ(v.sim.GetQueueStatus(program.Handle(), &n), FT_IO_ERROR);  // "fail ... 2"
}

TEST(ControlTest, WrittenShowsTheProgramsBytesInHexAndCallsCount) {
  VirtualSim v;
  Program program(v.sim);
  program.Send(8, {0x03});
  // FA F5, code 08, length 01, payload 03, check byte, AF 5F. The check byte is the XOR of code,
  // length and payload: 08 ^ 01 ^ 03 = 0A.
  EXPECT_EQ(HandleControlLine(v.sim, "written SIM1"), "ok FAF50801030AAF5F");
  EXPECT_EQ(HandleControlLine(v.sim, "clearwritten SIM1"), "ok");
  EXPECT_EQ(HandleControlLine(v.sim, "written SIM1"), "ok");
  const auto calls = HandleControlLine(v.sim, "calls");
  EXPECT_EQ(calls, "ok " + std::to_string(v.sim.CallCount()));
  // Clearing the written bytes leaves the call counters alone, so the one write behind Send still
  // counts.
  EXPECT_EQ(HandleControlLine(v.sim, "calls write"), "ok 1");
  // rfind with position 0 tests for a prefix, so fields that follow in the state line may change
  // without breaking this. The mode is still off because Init was not sent.
  EXPECT_EQ(HandleControlLine(v.sim, "state SIM1").rfind("ok plugged=1 open=1 mode=off", 0), 0U);
}

// The bus's record of one adapter's frames: in order, identifier and data as
// they went out, other nodes' frames left out.
TEST(ControlTest, BusFramesListsWhatTheAdapterPutOnTheBus) {
  VirtualSim v;
  Program program(v.sim);
  program.Init();
  // Every 5 ms step below also carries 7FF frames from this node, so a missing filter by sender
  // would show up in the lists.
  v.sim.AddNode(MakePeriodicNode("other", milliseconds(2), milliseconds(0),
                                 [](std::uint64_t) { return Frame(0x7FF, false, {0xAA}); }));
  EXPECT_EQ(HandleControlLine(v.sim, "busframes SIM1"), "ok");
  // TransmitFrame, slot 0, sent at once: CanIdBytes, FrameInfoByte, 8 data bytes.
  const auto transmit = [&](const Bytes& id, std::uint8_t info, const Bytes& data) {
    // The payload comes to 4 + 4 + 1 + 8 = 17 bytes, whatever the frame's own length.
    Bytes payload{0, 0, 0, 0x01};
    payload.insert(payload.end(), id.begin(), id.end());
    payload.push_back(info);
    Bytes padded = data;
    // The filler is EE so that a byte taken from beyond the frame's length would be visible in the
    // "busframes" text. Empty data becomes eight EE bytes, and none may appear.
    padded.resize(8, 0xEE);
    payload.insert(payload.end(), padded.begin(), padded.end());
    program.Send(3, payload);
    // Time must pass before the next command: the frame goes out now, which fixes its place in the
    // log.
    v.sim.AdvanceBy(milliseconds(5));
  };
  // An 11-bit identifier sits in the top bits of the four bytes: 3FC00000 >> 21 = 1FE. The low
  // digit of the info byte is the length.
  transmit({0x3F, 0xC0, 0x00, 0x00}, 0x02, {0x01, 0x02});              // 1FE, two bytes
  // With 10 set in the info byte the identifier is 29 bits wide, shifted by three: C7F78800 >> 3 =
  // 18FEF100.
  transmit({0xC7, 0xF7, 0x88, 0x00}, 0x10, {});                        // 18FEF100, none
  // 04 in the last identifier byte lies below the identifier bits and marks a remote frame. It is
  // listed as R and the requested length, without data.
  transmit({0x64, 0x20, 0x00, 0x04}, 0x03, {});                        // 321, remote of three
  transmit({0x00, 0x20, 0x00, 0x00}, 0x08, {1, 2, 3, 4, 5, 6, 7, 8});  // 001, eight bytes
  EXPECT_EQ(HandleControlLine(v.sim, "busframes SIM1"),
            "ok 1FE#0102 18FEF100# 321#R3 001#0102030405060708");

  EXPECT_EQ(HandleControlLine(v.sim, "keeptraffic 10"), "ok");
  EXPECT_EQ(HandleControlLine(v.sim, "busframes SIM1"), "ok") << "the log starts empty";
  // A node on the bus is not an adapter, so its name is refused. Only the first 11 characters,
  // "err unknown", are compared.
  EXPECT_EQ(HandleControlLine(v.sim, "busframes other").substr(0, 11), "err unknown");
  transmit({0x3F, 0xC0, 0x00, 0x00}, 0x01, {0x09});
  EXPECT_EQ(HandleControlLine(v.sim, "busframes SIM1"), "ok 1FE#09");
  EXPECT_EQ(HandleControlLine(v.sim, "keeptraffic 0"), "ok");
  transmit({0x3F, 0xC0, 0x00, 0x00}, 0x01, {0x0A});
  EXPECT_EQ(HandleControlLine(v.sim, "busframes SIM1"), "ok") << "no log";
}

#if !defined(_WIN32)
TEST(ControlTest, SocketOnLoopbackAnswersLineByLine) {
  VirtualSim v;
  ASSERT_TRUE(v.sim.StartControl(0));
  // Port 0 lets the system choose a free port, so the real one has to be asked for before
  // connecting.
  const std::uint16_t port = v.sim.ControlPort();
  ASSERT_NE(port, 0);
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Two requests in one packet, the second split across two.
  const std::string first = "devices\nadd SI";
  // This request ends in CR LF and the others in LF alone. The CR must not become part of the
  // name, which the device list at the end checks.
  const std::string second = "M2\r\nquit\n";
  ASSERT_EQ(::send(s, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
  ASSERT_EQ(::send(s, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
  std::string got;
  char buffer[256];
  // TCP keeps no message boundaries, so the answers may arrive in pieces of any size. They are
  // collected until the close and compared as a whole.
  for (;;) {
    const auto n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) {
      break;  // the server closes after "quit"
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(s);
  EXPECT_EQ(got, "ok SIM1\nok\nok bye\n");
  EXPECT_EQ(v.sim.Devices(), (std::vector<std::string>{"SIM1", "SIM2"}));
}

// A client of the control socket.
class Client {
public:
  explicit Client(std::uint16_t port) : s_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failure is only recorded here, because a constructor cannot use ASSERT macros. Tests ask
    // Connected() or notice that Send fails.
    connected_ =
        s_ >= 0 && ::connect(s_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() {
    if (s_ >= 0) {
      ::close(s_);
    }
  }
  // The object owns the descriptor; a copy would close it a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  int Socket() const { return s_; }
  void Close() {
    if (s_ >= 0) {
      ::close(s_);
      s_ = -1;
    }
  }
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return ::send(s_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // One line (without its end), or everything up to the close.
  std::string Line() {
    std::string got;
    char c = 0;
    while (::recv(s_, &c, 1, 0) == 1 && c != '\n') {
      got.push_back(c);
    }
    return got;
  }
  // True when the server has closed the connection.
  bool Closed() {
    char c = 0;
    return ::recv(s_, &c, 1, 0) == 0;
  }

private:
  int s_;
  bool connected_ = false;
};

// Polls in real time for up to ten seconds, for conditions that server threads bring about. The
// condition may run many times, so it must bear repeating.
bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The thread starter's signature, which takes the body by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::thread CannotStart(std::function<void()> /*body*/) {
  // The same exception type and code std::thread uses when the system cannot start another thread.
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(ControlServerTest, ShortConnectionsLeaveNoThreadsBehind) {
  VirtualSim v;
  ControlServer server(v.sim);
  ASSERT_TRUE(server.Start(0));
  // Connect, quit, close, again and again: finished connections are joined.
  for (int i = 0; i < 300; ++i) {
    Client c(server.Port());
    ASSERT_TRUE(c.Connected()) << "connection " << i;
    ASSERT_TRUE(c.Send("quit"));
    ASSERT_EQ(c.Line(), "ok bye") << "connection " << i;
    ASSERT_TRUE(c.Closed());
    ASSERT_LE(server.ConnectionThreads(), ControlServer::kMaxConnections) << "connection " << i;
  }
  // The client can see the close before the server has joined the thread, so the count may reach
  // zero a little later.
  EXPECT_TRUE(Eventually([&] { return server.ConnectionThreads() == 0; }));
}

TEST(ControlServerTest, OneConnectionTooManyIsRefusedAndTheOthersGoOn) {
  VirtualSim v;
  ControlServer server(v.sim);
  ASSERT_TRUE(server.Start(0));
  std::vector<std::unique_ptr<Client>> open;
  for (std::size_t i = 0; i < ControlServer::kMaxConnections; ++i) {
    open.push_back(std::make_unique<Client>(server.Port()));
    // The round trip proves that this connection was admitted and not merely queued by the system.
    // After the loop every place is really taken.
    ASSERT_TRUE(open.back()->Send("devices"));
    ASSERT_EQ(open.back()->Line(), "ok SIM1") << "connection " << i;
  }
  {
    Client extra(server.Port());
    // The system completes the handshake before the server decides, so even a refused client
    // connects. The refusal arrives unasked, as a line followed by the close.
    ASSERT_TRUE(extra.Connected());
    EXPECT_EQ(extra.Line(), "err busy");
    EXPECT_TRUE(extra.Closed());
  }
  // Those admitted are still served.
  ASSERT_TRUE(open.front()->Send("adapters"));
  EXPECT_EQ(open.front()->Line(), "ok SIM1");
  // One ends: a new connection gets its place once the old one is joined.
  ASSERT_TRUE(open.back()->Send("quit"));
  EXPECT_EQ(open.back()->Line(), "ok bye");
  open.pop_back();
  // Early attempts may still get "err busy" while the old thread is being joined, so each try
  // opens a fresh connection.
  EXPECT_TRUE(Eventually([&] {
    Client next(server.Port());
    return next.Send("devices") && next.Line() == "ok SIM1";
  }));
}

// A client that asks for replies larger than the sockets can buffer and then
// stops reading: the server's thread is left waiting in send().
void StopReading(Client& c) {
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(c.Send("written SIM1"));
  }
  // The first reply has begun: the server is sending.
  char head[3] = {};
  ASSERT_EQ(::recv(c.Socket(), head, sizeof head, MSG_WAITALL), 3);
  EXPECT_EQ(std::string(head, 3), "ok ");
}

TEST(ControlServerTest, StoppingEndsAConnectionWhoseClientStoppedReading) {
  VirtualSim v;
  Program program(v.sim);
  program.Write(Bytes(2U << 20, 0xAB));  // each "written" reply: 4 MiB of hex
  auto server = std::make_unique<ControlServer>(v.sim);
  ASSERT_TRUE(server->Start(0));
  Client c(server->Port());
  StopReading(c);
  std::this_thread::sleep_for(milliseconds(200));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server.reset();
    stopped.store(true);
  });
  EXPECT_TRUE(Eventually([&] { return stopped.load(); })) << "the server waits for the client";
  c.Close();  // lets a server that did wait finish, so the test ends either way
  stopper.join();
}

TEST(ControlServerTest, AReplyThatCannotBeSentEndsItsConnection) {
  VirtualSim v;
  Program program(v.sim);
  program.Write(Bytes(2U << 20, 0xAB));
  ControlServer server(v.sim);
  ASSERT_TRUE(server.Start(0));
  Client c(server.Port());
  StopReading(c);
  // Within the send time-out (and the 10 s bound), not never.
  EXPECT_TRUE(Eventually([&] { return server.ConnectionThreads() == 0; }));
}

TEST(ControlServerTest, ThreadsThatCannotStartRefuseInsteadOfEndingTheProcess) {
  VirtualSim v;
  {
    // No acceptor: no socket, and the simulation goes on without it.
    const ScopedThreadStart refuse(&CannotStart);
    ControlServer server(v.sim);
    EXPECT_FALSE(server.Start(0));
    EXPECT_EQ(server.Port(), 0);
  }
  ControlServer server(v.sim);
  // Started before thread creation is blocked again: the acceptor needs a thread of its own, and
  // only connection threads are to fail in the next block.
  ASSERT_TRUE(server.Start(0));
  {
    // No thread for a connection: that one is refused.
    const ScopedThreadStart refuse(&CannotStart);
    Client c(server.Port());
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(c.Line(), "err busy");
    EXPECT_TRUE(c.Closed());
  }
  // The same server admits a client once threads can start again, so the refusal did not stop its
  // acceptor.
  Client c(server.Port());
  ASSERT_TRUE(c.Send("devices"));
  EXPECT_EQ(c.Line(), "ok SIM1");
}
#endif

}  // namespace
}  // namespace tarvik::sim
