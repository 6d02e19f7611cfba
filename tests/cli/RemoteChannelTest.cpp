// The C library's socketcand channel against the server of tarvik-cli serve,
// both in this process on simulated adapters: frames of the served bus come
// with their type, frames sent once and from a periodic slot reach it, and
// the server's end is the adapter gone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "adapter/AdapterSession.h"
#include "capi/tarvik.h"
#include "cli/SocketcandServer.h"
#include "sim/Simulator.h"

namespace tarvik::cli {
namespace {

using namespace std::chrono_literals;

// Runs a simulated bus, an adapter session on it and the socketcand server in one process, then
// drives the C API as a client of that server over the loopback address. A frame from the
// simulated node goes through the session and the server's socket to tarvik_receive, and a frame
// sent by the C API takes the way back and is looked up in the simulator's traffic under the
// adapter's serial. The fixture builds simulator, session and server in that order, since each
// works on the one before, and takes them down in reverse.
constexpr char kSerial[] = "SERVED";

class RemoteChannel : public ::testing::Test {
public:
  RemoteChannel() : sim_(Options()) {
    sim_.SetBusBitRate(500000);
    sim_.AddAdapter(kSerial);
    // On CAN a frame counts as sent only once another node acknowledges it, so the adapter must
    // not be alone on its bus.
    sim_.AddNode(sim::MakeListenerNode());
    EXPECT_EQ(adapter::Session::Open(sim_, kSerial, {}, session_), adapter::Status::Ok);
    adapter::BusSettings bus;
    bus.bitRateRow = *adapter::BitRateRow(500000);
    EXPECT_EQ(session_->Setup(bus, {}), adapter::Status::Ok);
    ServeSettings s;
    // Port 0 lets the system pick a free port, so runs side by side don't collide. The number is
    // known only after Start, which is why channel_ is built last.
    s.port = 0;
    server_ = std::make_unique<SocketcandServer>(*session_, s, nullptr);
    std::string error;
    EXPECT_TRUE(server_->Start(error)) << error;
    channel_ = "socketcand://127.0.0.1:" + std::to_string(server_->Port()) + "/can0";
  }
  ~RemoteChannel() override {
    // The server works on *session_, so it stops before the session closes. A test may have
    // stopped it already, so this can be the second Stop.
    server_->Stop();
    session_->Close();
  }
  RemoteChannel(const RemoteChannel&) = delete;
  RemoteChannel& operator=(const RemoteChannel&) = delete;

protected:
  // Static because the constructor calls it to build sim_, before the fixture's members exist.
  static sim::SimOptions Options() {
    sim::SimOptions o;
    o.trafficLimit = 1U << 16;
    return o;
  }

  std::vector<sim::CanFrame> SentByServedAdapter() const {
    std::vector<sim::CanFrame> frames;
    for (const auto& t : sim_.Traffic()) {
      if (t.sender == kSerial) {
        frames.push_back(t.frame);
      }
    }
    return frames;
  }

  // The order matters: members are destroyed from the last to the first, so the server goes before
  // the session it refers to, and the session before the simulator.
  sim::SimDriver sim_;
  std::unique_ptr<adapter::Session> session_;
  std::unique_ptr<SocketcandServer> server_;
  std::string channel_;
};

TEST_F(RemoteChannel, FramesComeWithTheirTypeAndSentOnesReachTheServedBus) {
  tarvik_session* t = nullptr;
  ASSERT_EQ(tarvik_open(channel_.c_str(), &t), TARVIK_OK);
  ASSERT_EQ(tarvik_setup(t, 500000, 0, 0), TARVIK_OK);
  std::this_thread::sleep_for(300ms);  // past the server's settling after rawmode
  sim::CanFrame a{0x123, false, false, 2, {1, 2}};
  sim::CanFrame b{0x18FEF100, true, false, 1, {7}};
  // The lambda holds a and b by reference and gives a for even n and b for odd n. The node must
  // therefore be removed before this test's locals go, as is done after the loop.
  auto* node = sim_.AddNode(
      sim::MakePeriodicNode("node", 5ms, 1ms, [&](std::uint64_t n) { return n % 2 == 0 ? a : b; }));
  tarvik_frame f{};
  int standard = 0;
  int extended = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while ((standard < 3 || extended < 3) && std::chrono::steady_clock::now() < until) {
    // A call that brings no frame is no failure here; the loop tries again until three of each
    // kind came or ten seconds passed.
    if (tarvik_receive(t, &f, 100) != TARVIK_OK) {
      continue;
    }
    if (f.id == 0x123) {
      EXPECT_EQ(f.flags & TARVIK_FRAME_EXTENDED, 0);
      EXPECT_EQ(f.length, 2);
      EXPECT_EQ(f.data[1], 2);
      ++standard;
    } else if (f.id == 0x18FEF100) {
      EXPECT_NE(f.flags & TARVIK_FRAME_EXTENDED, 0);
      ++extended;
    }
  }
  sim_.RemoveNode(node);
  EXPECT_GE(standard, 3);
  EXPECT_GE(extended, 3);

  // The frames are checked by position below, so the record has to start empty just before the
  // first send.
  sim_.ClearTraffic();
  const std::uint8_t data[] = {0xDE, 0xAD};
  EXPECT_EQ(tarvik_send(t, 0x1FE, 0, data, 2), TARVIK_OK);
  EXPECT_EQ(tarvik_send(t, 0x1ABCDE, TARVIK_SEND_EXTENDED, data, 1), TARVIK_OK);
  EXPECT_EQ(tarvik_send_slot(t, 3, 20, 0x321, TARVIK_SEND_PERIODIC, data, 1), TARVIK_OK);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(tarvik_abort(t, 3), TARVIK_OK);
  std::this_thread::sleep_for(100ms);
  const auto sent = SentByServedAdapter();
  // Two single frames and at least five from the slot. From index 2 on every frame must be the
  // slot's, so a repeated single frame would fail too.
  ASSERT_GE(sent.size(), 2U + 5U);
  EXPECT_EQ(sent[0], (sim::CanFrame{0x1FE, false, false, 2, {0xDE, 0xAD}}));
  EXPECT_EQ(sent[1], (sim::CanFrame{0x1ABCDE, true, false, 1, {0xDE}}));
  for (std::size_t i = 2; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i], (sim::CanFrame{0x321, false, false, 1, {0xDE}})) << i;
  }

  // The server ends: the adapter is gone for the session.
  server_->Stop();
  int code = TARVIK_OK;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The end of the connection may not show in the first call, so other codes are passed over until
  // the deadline.
  while (code != TARVIK_E_NOT_PRESENT && std::chrono::steady_clock::now() < deadline) {
    code = tarvik_receive(t, &f, 100);
  }
  EXPECT_EQ(code, TARVIK_E_NOT_PRESENT);
  EXPECT_EQ(tarvik_close(t), TARVIK_OK);
}

TEST_F(RemoteChannel, AWrongChannelIsRefused) {
  struct Case {
    std::string channel;
    int code;
  };
  const std::string port = std::to_string(server_->Port());
  // The first three are refused for their text: no host, port 0, an unclosed bracket. The can9
  // case reaches the running server, which has only can0, and the last one names a port where no
  // server is expected to listen.
  for (const Case& c : {Case{"socketcand://", TARVIK_E_INVALID_ARGUMENT},
                        Case{"socketcand://127.0.0.1:0/can0", TARVIK_E_INVALID_ARGUMENT},
                        Case{"socketcand://[::1/can0", TARVIK_E_INVALID_ARGUMENT},
                        Case{"socketcand://127.0.0.1:" + port + "/can9", TARVIK_E_OPEN_FAILED},
                        Case{"socketcand://127.0.0.1:1/can0", TARVIK_E_NOT_FOUND}}) {
    tarvik_session* t = nullptr;
    EXPECT_EQ(tarvik_open(c.channel.c_str(), &t), c.code) << c.channel;
    // A refused open must not leave a handle behind, as the caller would have nothing valid to
    // close.
    EXPECT_EQ(t, nullptr) << c.channel;
  }
}

}  // namespace
}  // namespace tarvik::cli
