// The socketcand protocol's parser and formatter, and tarvik-cli serve on a
// simulated adapter and bus with clients on the loopback address: every
// client gets every frame the bus carried, what a client sends reaches the
// bus and the other clients, cyclic frames take the adapter's periodic slots,
// bad input is answered and the connection stays usable, and no client can
// hold up the others or the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/AdapterSession.h"
#include "cli/Commands.h"
#include "cli/SocketcandServer.h"
#include "platform/net/NetSocket.h"
#include "remote/Socketcand.h"
#include "sim/Simulator.h"
#include "tests/support/ForwardingDriver.h"
#include "tests/support/SimBusTest.h"
#include "tests/support/SimProgram.h"

namespace tarvik::cli {
namespace {

using namespace std::chrono_literals;
using remote::Verb;
using test::WaitFor;

// ---- the protocol ----------------------------------------------------------

TEST(SocketcandProtocol, ParsesCommandsAndRefusesMalformedOnes) {
  // One element without its angle brackets and what it should parse to. Where ok is false the
  // other expectations are placeholders: the loop then checks only that there is an error text.
  struct Case {
    const char* element;
    bool ok;
    Verb verb;
    std::uint32_t id;
    bool extended;
    std::vector<std::uint8_t> data;
    std::int64_t periodUs;
  };
  // An identifier is 29-bit when it is written with eight digits, as 00000123, or is above 7FF, as
  // 1234. Times are seconds and microseconds, so "1 500000" gives 1 * 1000000 + 500000 = 1500000,
  // and a microsecond part of 1000000 is refused. 20000000 is one past the largest 29-bit
  // identifier, 1FFFFFFF. The frame time 99999999999999999.5 would be about 10^23 microseconds,
  // more than 64 bits hold.
  const std::vector<Case> cases = {
      {" send 1FE 2 1 2 ", true, Verb::Send, 0x1FE, false, {1, 2}, 0},
      {"send 18FEF100 0", true, Verb::Send, 0x18FEF100, true, {}, 0},
      {"send 00000123 1 ff", true, Verb::Send, 0x123, true, {0xFF}, 0},
      // python-can writes a 29-bit identifier without its leading zeros
      {"send 1234 3 a b c", true, Verb::Send, 0x1234, true, {0xA, 0xB, 0xC}, 0},
      {"send 7FF 8 1 2 3 4 5 6 7 8", true, Verb::Send, 0x7FF, false, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {"add 1 500000 123 1 AA", true, Verb::Add, 0x123, false, {0xAA}, 1500000},
      {"update 123 2 0 1", true, Verb::Update, 0x123, false, {0, 1}, 0},
      {"delete 123", true, Verb::Delete, 0x123, false, {}, 0},
      {"filter 0 100000 1A0 1 F0", true, Verb::Filter, 0x1A0, false, {0xF0}, 100000},
      {"subscribe 0 0 18FEF100", true, Verb::Subscribe, 0x18FEF100, true, {}, 0},
      {"frame 123 1703254800.5 0102", true, Verb::Frame, 0x123, false, {1, 2}, 0},
      {"frame 123 99999999999999999.5 01", false, Verb::Frame, 0, false, {}, 0},
      {"frame 123 5.-1 01", false, Verb::Frame, 0, false, {}, 0},
      {"send 20000000 0", false, Verb::Send, 0, false, {}, 0},
      {"send 1FE 9", false, Verb::Send, 0, false, {}, 0},
      {"send 1FE 2 1", false, Verb::Send, 0, false, {}, 0},
      {"send 1FE 1 100", false, Verb::Send, 0, false, {}, 0},
      {"send 1FE 1 zz", false, Verb::Send, 0, false, {}, 0},
      {"send", false, Verb::Send, 0, false, {}, 0},
      {"add 0 1000000 1 0", false, Verb::Add, 0, false, {}, 0},
      {"delete 123 4", false, Verb::Delete, 0, false, {}, 0},
      {"open", false, Verb::Open, 0, false, {}, 0},
      {"frobnicate", false, Verb::Echo, 0, false, {}, 0},
      {"", false, Verb::Echo, 0, false, {}, 0},
  };
  for (const Case& c : cases) {
    const remote::Parsed p = remote::ParseElement(c.element);
    // Fatal on purpose: the lines below dereference the command, which is there only when parsing
    // succeeded.
    ASSERT_EQ(p.command.has_value(), c.ok) << "'" << c.element << "': " << p.error;
    if (!c.ok) {
      EXPECT_FALSE(p.error.empty()) << c.element;
      continue;
    }
    EXPECT_EQ(p.command->verb, c.verb) << c.element;
    EXPECT_EQ(p.command->frame.id, c.id) << c.element;
    EXPECT_EQ(p.command->frame.extended, c.extended) << c.element;
    // Delete and subscribe name an identifier and carry no data, so there is no length to compare.
    if (c.verb != Verb::Delete && c.verb != Verb::Subscribe) {
      ASSERT_EQ(p.command->frame.length, c.data.size()) << c.element;
      for (std::size_t i = 0; i < c.data.size(); ++i) {
        EXPECT_EQ(p.command->frame.data[i], c.data[i]) << c.element << " byte " << i;
      }
    }
    EXPECT_EQ(p.command->periodUs, c.periodUs) << c.element;
  }
  // The digits after the point are a decimal fraction, not a count of microseconds: .5 must become
  // 500000, not 5.
  EXPECT_EQ(remote::ParseElement("frame 123 1703254800.5 0102").command->timeUs, 1703254800500000);
  // The text of an error is kept as one piece with its inner blanks, while the blank before the
  // closing bracket is dropped.
  EXPECT_EQ(remote::ParseElement("error bad thing here ").command->name, "bad thing here");
}

// A 29-bit identifier is written with eight digits, which is how the parser tells 00000123 from
// the 11-bit 123. The microseconds are padded to six digits, so 7 becomes 0.000007, and a frame
// without data leaves two blanks before the bracket. In error texts angle brackets become round
// ones and the line end a blank, since a '>' inside would end the element early.
TEST(SocketcandProtocol, FormatsFramesSendsAndErrors) {
  remote::Frame f;
  f.id = 0x1FE;
  f.length = 2;
  f.data = {1, 0xAB};
  std::string out;
  remote::AppendFrame(out, f, 1703254800012345);
  EXPECT_EQ(out, "< frame 1FE 1703254800.012345 01AB >");
  EXPECT_EQ(remote::FormatSend(f), "< send 1FE 2 01 AB >");
  f = {0x123, true, 0, {}};
  out.clear();
  remote::AppendFrame(out, f, 7);
  EXPECT_EQ(out, "< frame 00000123 0.000007  >");
  EXPECT_EQ(remote::FormatError("no <bus> here\n"), "< error no (bus) here  >");
  // What is formatted reads back as it was.
  f = {0x18FEF100, true, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
  out.clear();
  remote::AppendFrame(out, f, 1000001);
  // ParseElement takes what stands between the brackets, so the first and the last character are
  // cut off.
  const auto back = remote::ParseElement(out.substr(1, out.size() - 2)).command;
  ASSERT_TRUE(back.has_value()) << out;
  EXPECT_EQ(back->frame, f);
  EXPECT_EQ(back->timeUs, 1000001);
}

TEST(SocketcandProtocol, ReaderCutsElementsAndReportsEachMistakeOnce) {
  using Kind = remote::ElementReader::Kind;
  remote::ElementReader reader;
  std::vector<remote::ElementReader::Item> items;
  // An element split over reads, blanks between, garbage, one cut short.
  for (const char* piece : {"< op", "en can0 >\r\n <ech", "o>xx yy< send 1 <rawmode>"}) {
    // The first two pieces together give " open can0 ", and the line end and blank after it give
    // no item. "<ech" and "o>" join to "echo", "xx yy" is one piece of garbage, and the '<' before
    // rawmode cuts the send short and starts the next element. That makes five items.
    reader.Feed(piece, items);
  }
  ASSERT_EQ(items.size(), 5U);
  EXPECT_EQ(items[0].kind, Kind::Element);
  EXPECT_EQ(items[0].text, " open can0 ");
  EXPECT_EQ(items[1].text, "echo");
  EXPECT_EQ(items[2].kind, Kind::Garbage);
  EXPECT_EQ(items[3].kind, Kind::CutShort);
  EXPECT_EQ(items[4].text, "rawmode");
  // A megabyte without '>' is one mistake, held in bounded memory, and the
  // next element is read.
  items.clear();
  reader.Feed("<", items);
  const std::string chunk(std::size_t{64} * 1024, 'a');
  // 16 chunks of 64 KiB are the megabyte. Held() is checked after each one, so a reader that
  // collects the text first and judges it at the '>' would fail here.
  for (int i = 0; i < 16; ++i) {
    reader.Feed(chunk, items);
    EXPECT_LE(reader.Held(), remote::kMaxElement);
  }
  // The first '>' ends the overlong element; only after it does the reader look for a new one. The
  // whole megabyte must have given a single item.
  reader.Feed("> < echo >", items);
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[0].kind, Kind::TooLong);
  EXPECT_EQ(items[1].text, " echo ");
}

// ---- the server --------------------------------------------------------------

constexpr char kSerial[] = "SRV1";

// A client on the loopback address that keeps every element it was sent.
class Client {
public:
  explicit Client(std::uint16_t port) {
    std::string error;
    socket_ = net::Connect("127.0.0.1", port, 5000, error);
    EXPECT_NE(socket_, net::kInvalid) << error;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Close() {
    if (socket_ != net::kInvalid) {
      net::Close(socket_);
      socket_ = net::kInvalid;
    }
  }

  void Send(const std::string& text) {
    std::size_t done = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    // A send may take part of the text or, with 0, nothing for now, so the rest is tried again
    // after a pause. The deadline keeps a server that stopped reading from hanging the test.
    while (done < text.size() && std::chrono::steady_clock::now() < until) {
      const long n = net::Send(socket_, text.data() + done, text.size() - done);
      ASSERT_GE(n, 0);
      if (n == 0) {
        std::this_thread::sleep_for(1ms);
      }
      done += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(done, text.size());
  }

  // Reads until `done` holds for the elements so far, the peer closes, or
  // the time-out; returns whether `done` held.
  bool ReadUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                 std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the socket is touched, so elements read by an earlier call
    // can satisfy it at once. It also gets a last look after the peer closed, because the loop
    // comes back here before closed_ makes it give up.
    while (!done(elements_)) {
      if (closed_ || std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::vector<net::PollEntry> p = {{socket_}};
      // The short wait brings the loop back regularly to the deadline and to conditions that
      // another thread changes.
      net::Poll(p, 20);
      std::array<char, 65536> buffer{};
      bool closed = false;
      const long n = net::Receive(socket_, buffer.data(), buffer.size(), closed);
      if (n < 0 || closed) {
        closed_ = true;
        continue;
      }
      std::vector<remote::ElementReader::Item> items;
      reader_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), items);
      for (const auto& i : items) {
        // Only the text is kept, so garbage or a cut-short element from the server would show up
        // as an unexpected reply.
        elements_.push_back(i.text);
      }
    }
    return true;
  }

  // The next element but a frame after those already taken.
  std::string Next(std::chrono::milliseconds timeout = 10s) {
    // Frames can arrive between a command and its answer, so they are stepped over here. They stay
    // in elements_, where Frames() still finds them. taken_ only moves forward, so a reply is
    // handed out once.
    const auto reply = [this](const std::vector<std::string>& e) {
      while (taken_ < e.size() && e[taken_].rfind(" frame ", 0) == 0) {
        ++taken_;
      }
      return taken_ < e.size();
    };
    if (!ReadUntil(reply, timeout)) {
      // Returned after a time-out or a closed connection, so that a comparison with the expected
      // reply fails with something readable.
      return "(nothing)";
    }
    return elements_[taken_++];
  }

  // Each answer is awaited before the next command, so when this returns the server has accepted
  // raw mode for this client.
  void OpenRaw() {
    EXPECT_EQ(Next(), " hi ");
    Send("< open can0 >");
    EXPECT_EQ(Next(), " ok ");
    Send("< rawmode >");
    EXPECT_EQ(Next(), " ok ");
  }

  // Parses everything received so far on each call and keeps the frames in the order they came;
  // replies such as " ok " are passed over.
  std::vector<remote::Command> Frames() const {
    std::vector<remote::Command> frames;
    for (const auto& e : elements_) {
      const auto p = remote::ParseElement(e);
      if (p.command && p.command->verb == Verb::Frame) {
        frames.push_back(*p.command);
      }
    }
    return frames;
  }
  std::size_t FrameCount() const { return Frames().size(); }
  [[nodiscard]] bool Closed() const { return closed_; }
  const std::vector<std::string>& Elements() const { return elements_; }

private:
  net::Handle socket_ = net::kInvalid;
  remote::ElementReader reader_;
  std::vector<std::string> elements_;
  // Index of the element Next() looks at first; it never passes the end of elements_.
  std::size_t taken_ = 0;
  bool closed_ = false;
};

class Serve : public test::SimBusTest {
protected:
  Serve() : SimBusTest(kSerial, 500000) {}

  // Not part of the constructor, because tests pass their own settings, and the test of the whole
  // command lets RunCli open the adapter instead. The port is always set to 0, whatever the
  // settings say.
  void Start(ServeSettings settings = {}) {
    ASSERT_EQ(adapter::Session::Open(sim_, kSerial, {}, session_), adapter::Status::Ok);
    adapter::BusSettings bus;
    bus.bitRateRow = *adapter::BitRateRow(500000);
    ASSERT_EQ(session_->Setup(bus, {}), adapter::Status::Ok);
    settings.port = 0;
    server_ = std::make_unique<SocketcandServer>(*session_, settings, [this](std::string_view l) {
      // Notes() takes the same lock, so a test can read the text while the server is running and
      // adding to it.
      const std::lock_guard lock(mutex_);
      notes_ += std::string(l) + "\n";
    });
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
  }

  // The server goes first because it uses the session, and the base class last because the session
  // runs on its simulator. Both pointers are checked, since a test need not have called Start.
  void TearDown() override {
    if (server_) {
      server_->Stop();
    }
    if (session_) {
      session_->Close();
    }
    SimBusTest::TearDown();
  }

  std::string Notes() {
    const std::lock_guard lock(mutex_);
    return notes_;
  }

  // A node sending `count` frames, 11-bit 0x300 + n % 4 and 29-bit, with n in
  // the data, one every `period`.
  void SendFromNode(int count, sim::SimTime period = std::chrono::microseconds(500)) {
    auto sent = std::make_shared<std::atomic<int>>(0);
    // Every fifth frame, where n % 5 is 4, is 29-bit; the others cycle through 0x300 to 0x303. So
    // n = 3 gives 0x303, n = 4 gives 18FEF100 and n = 5 gives 0x301.
    sim::BusNode* node = sim_.AddNode(sim::MakePeriodicNode(
        "node", period, std::chrono::milliseconds(1), [sent](std::uint64_t n) {
          ++*sent;
          const auto b = static_cast<std::uint8_t>(n);
          return n % 5 == 4 ? test::Frame(0x18FEF100, true, {b, 0x55})
                            : test::Frame(0x300 + static_cast<std::uint32_t>(n % 4), false,
                                          {b, static_cast<std::uint8_t>(n >> 8), 1, 2, 3});
        }));
    // The node may get more than `count` frames out before it is removed, so tests compare with
    // what BusFramesFrom returns and not with the number they asked for.
    ASSERT_TRUE(
        WaitFor([&] { return BusFramesFrom("node").size() >= static_cast<std::size_t>(count); }));
    sim_.RemoveNode(node);
  }

  std::vector<sim::CanFrame> BusFramesFrom(const std::string& sender) const {
    std::vector<sim::CanFrame> frames;
    for (const auto& t : sim_.Traffic()) {
      // An attempt that nobody acknowledged is no delivered frame and must not be expected at a
      // client.
      if (t.sender == sender && t.acknowledged) {
        frames.push_back(t.frame);
      }
    }
    return frames;
  }

  // Turns received frames into the simulator's type, so that one comparison covers number, order
  // and content. Only the first `length` bytes are taken, as the rest of the array is not part of
  // the frame.
  static std::vector<sim::CanFrame> AsSim(const std::vector<remote::Command>& frames) {
    std::vector<sim::CanFrame> out;
    out.reserve(frames.size());
    for (const auto& c : frames) {
      out.push_back(test::Frame(c.frame.id, c.frame.extended,
                                {c.frame.data.begin(), c.frame.data.begin() + c.frame.length}));
    }
    return out;
  }

  std::unique_ptr<adapter::Session> session_;
  std::unique_ptr<SocketcandServer> server_;
  // This lock and the text are destroyed before server_, whose callback uses them. TearDown has to
  // stop the server before that.
  std::mutex mutex_;
  std::string notes_;
};

TEST_F(Serve, EveryClientInRawModeGetsEveryFrameTheBusCarried) {
  Start();
  Client a(server_->Port());
  Client b(server_->Port());
  a.OpenRaw();
  b.OpenRaw();
  // Cleared only after both clients are in raw mode, so that the recorded traffic and what the
  // clients get start at the same point.
  sim_.ClearTraffic();
  const auto before = std::chrono::system_clock::now();
  SendFromNode(400);
  const std::vector<sim::CanFrame> bus = BusFramesFrom("node");
  for (Client* c : {&a, &b}) {
    ASSERT_TRUE(c->ReadUntil([&](const auto&) { return c->FrameCount() >= bus.size(); }))
        << c->FrameCount() << " of " << bus.size();
    std::this_thread::sleep_for(50ms);
    // The condition never holds, so this simply reads for another 50 ms. A frame delivered twice
    // would arrive after the expected number and make the comparison below fail.
    c->ReadUntil([](const auto&) { return false; }, 50ms);
    EXPECT_EQ(AsSim(c->Frames()), bus);
    const auto first = std::chrono::microseconds(c->Frames().front().timeUs);
    EXPECT_LT(std::chrono::abs(first - before.time_since_epoch()), 10s) << "host time, in s.us";
  }
}

TEST_F(Serve, SentFramesReachTheBusAndEveryOtherClientButNotTheSender) {
  Start();
  Client sender(server_->Port());
  Client other(server_->Port());
  sender.OpenRaw();
  other.OpenRaw();
  sim_.ClearTraffic();
  // Three commands in one write: the server has to split them itself and keep their order on the
  // bus.
  sender.Send("< send 1FE 2 1 2 >< send 18FEF100 3 a b c >< send 1234 0 >");
  const std::vector<sim::CanFrame> expected = {test::Frame(0x1FE, false, {1, 2}),
                                               test::Frame(0x18FEF100, true, {0xA, 0xB, 0xC}),
                                               test::Frame(0x1234, true, {})};
  ASSERT_TRUE(WaitFor([&] { return BusFramesFrom(kSerial).size() >= 3; }));
  EXPECT_EQ(BusFramesFrom(kSerial), expected);
  ASSERT_TRUE(other.ReadUntil([&](const auto&) { return other.FrameCount() >= 3; }));
  EXPECT_EQ(AsSim(other.Frames()), expected);
  // The echo marks a place in the stream. A copy of a sent frame that came ahead of the answer
  // would have been stored by ReadUntil and counted below.
  sender.Send("< echo >");
  EXPECT_EQ(sender.Next(), " echo ") << "the sender gets no echo of its own frames";
  EXPECT_EQ(sender.FrameCount(), 0U);
}

TEST_F(Serve, CyclicFramesTakeThePeriodicSlotsAndEndWithTheirClient) {
  Start();
  Client a(server_->Port());
  Client watcher(server_->Port());
  EXPECT_EQ(a.Next(), " hi ");
  a.Send("< add 0 10000 100 1 0 >");
  EXPECT_EQ(a.Next(), " error open the bus first: open can0 ");
  a.Send("< open can0 >");
  EXPECT_EQ(a.Next(), " ok ");
  watcher.OpenRaw();
  // Fills the seven slots with periods of 20 to 26 ms. The identifiers are written as the digits
  // 100 to 106 and read as hex, so they are 0x100 to 0x106. An accepted add gets no answer, so the
  // next reply belongs to the eighth add, which finds no slot.
  for (std::uint32_t i = 0; i < 7; ++i) {
    a.Send("< add 0 " + std::to_string(20000 + 1000 * i) + " " + std::to_string(100 + i) + " 1 " +
           std::to_string(i) + " >");
  }
  a.Send("< add 0 20000 200 0 >");
  EXPECT_EQ(a.Next(), " error no free periodic slot: the adapter has 7 and all are in use ");
  // 1500 microseconds are 1.5 ms, which the adapter's whole milliseconds can't express.
  a.Send("< add 0 1500 100 0 >");
  EXPECT_EQ(a.Next(), " error the adapter sends every 1 to 65535 ms, in whole milliseconds ");
  a.Send("< delete 321 >");
  EXPECT_EQ(a.Next(), " error no cyclic frame 321 of this client ");
  // Update and delete give no answer when they succeed. The echo's reply shows that both have been
  // handled before the slots are looked at.
  a.Send("< update 100 2 AA BB >< delete 106 >< echo >");
  EXPECT_EQ(a.Next(), " echo ");
  const auto state = sim_.State(kSerial);
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->slots[0].loaded) << "slot 0 is for frames sent once";
  // Slot 1 should hold 0x100 every 20 ms and slot 5 should hold 0x104 every 24 ms. The update of
  // 100 changed the data but must have left slot and period alone.
  for (std::size_t s = 1; s <= 5; ++s) {
    EXPECT_TRUE(state->slots[s].periodic) << s;
    EXPECT_EQ(state->slots[s].periodMs, 20 + s - 1) << s;
    EXPECT_EQ(state->slots[s].frame.id, 0x100 + s - 1) << s;
  }
  EXPECT_EQ(state->slots[1].frame, test::Frame(0x100, false, {0xAA, 0xBB}));
  EXPECT_FALSE(state->slots[7].loaded && state->slots[7].periodic) << "deleted";
  // The other clients see the cyclic frames.
  ASSERT_TRUE(watcher.ReadUntil([&](const auto&) {
    // 0x100 was added with one data byte and updated to two, so a length of 2 shows that the new
    // content reached the bus and the watcher, not just the slot.
    for (const auto& f : watcher.Frames()) {
      if (f.frame.id == 0x100 && f.frame.length == 2) {
        return true;
      }
    }
    return false;
  }));
  // A slot freed by one client is another's.
  Client b(server_->Port());
  EXPECT_EQ(b.Next(), " hi ");
  b.Send("< open can0 >< add 0 50000 555 0 >< echo >");
  EXPECT_EQ(b.Next(), " ok ");
  EXPECT_EQ(b.Next(), " echo ");
  // Client a still holds slots 1 to 6, so the slot its delete freed is the one b must get.
  EXPECT_EQ(sim_.State(kSerial)->slots[7].frame.id, 0x555U);
  a.Close();
  // The server notices the closed connection in its own time, so the slots are polled. Slot 7 is
  // left out because it belongs to b, which is still connected.
  ASSERT_TRUE(WaitFor([&] {
    const auto s = sim_.State(kSerial);
    for (std::size_t i = 1; i <= 6; ++i) {
      if (s->slots[i].loaded && s->slots[i].periodic) {
        return false;
      }
    }
    return true;
  })) << "a client's cyclic frames stop when it goes";
  EXPECT_TRUE(sim_.State(kSerial)->slots[7].periodic) << "the other's go on";
}

TEST_F(Serve, FiltersPassOnlyTheirIdentifiersAndChanges) {
  Start();
  Client c(server_->Port());
  EXPECT_EQ(c.Next(), " hi ");
  // No rawmode is sent, so the filters apply. 301 passes unconditionally, 18FEF100 is compared in
  // its second byte only, and 302 only in the upper four bits of its first byte. The one error
  // answer is for 303, which was never subscribed.
  c.Send(
      "< open can0 >< subscribe 0 0 301 >< filter 0 0 18FEF100 2 00 FF >< filter 0 0 302 1 F0 >"
      "< unsubscribe 303 >< echo >");
  EXPECT_EQ(c.Next(), " ok ");
  EXPECT_EQ(c.Next(), " error no filter for 303 ");
  EXPECT_EQ(c.Next(), " echo ");
  sim_.ClearTraffic();
  SendFromNode(200);
  const auto bus = BusFramesFrom("node");
  std::vector<sim::CanFrame> expected;
  bool seen302 = false;
  std::uint8_t last302 = 0;
  // Works out from the bus traffic what the filters should pass. For 302 with first bytes 02, 06,
  // 0A and 12, the first passes because nothing came before it, 06 and 0A have the same upper
  // half, and 12 passes because that half went from 0 to 1.
  for (const auto& f : bus) {
    if (f.id == 0x301) {
      expected.push_back(f);
    } else if (f.id == 0x302 && (!seen302 || ((f.data[0] ^ last302) & 0xF0) != 0)) {
      seen302 = true;
      last302 = f.data[0];
      expected.push_back(f);
    }
    // 18FEF100's second byte never changes: only its first frame passes.
    if (f.id == 0x18FEF100 && std::none_of(expected.begin(), expected.end(),
                                           [](const auto& e) { return e.id == 0x18FEF100; })) {
      expected.push_back(f);
    }
  }
  ASSERT_TRUE(c.ReadUntil([&](const auto&) { return c.FrameCount() >= expected.size(); }));
  // Waiting for the expected number alone would miss surplus frames. Those sent before this answer
  // are read along with it and break the comparison.
  c.Send("< echo >");
  EXPECT_EQ(c.Next(), " echo ");
  EXPECT_EQ(AsSim(c.Frames()), expected);
  // The same filter command that was accepted above is refused once the client has switched to raw
  // mode.
  c.Send("< rawmode >< filter 0 0 1 0 >");
  EXPECT_EQ(c.Next(), " ok ");
  EXPECT_EQ(c.Next(), " error filter, subscribe and unsubscribe are commands of bcmmode ");
}

TEST_F(Serve, BadInputIsAnsweredAndTheConnectionStaysUsable) {
  Start();
  Client c(server_->Port());
  EXPECT_EQ(c.Next(), " hi ");
  struct Case {
    std::string input;
    std::string answer;
  };
  // The cases share one connection and depend on their order: can9 must fail before can0 is
  // opened, the second open needs the first, and the malformed sends are judged with the bus open.
  const std::vector<Case> cases = {
      {"garbage", " error expected a command between ( and ) "},
      {"< send 1FE < echo >", " error a command cut short by the start of another "},
      {"< frobnicate >", " error unknown command 'frobnicate' "},
      {"< open can9 >", " error no bus can9 here: this server has can0 "},
      {"< open can0 >", " ok "},
      {"< open can0 >", " error the bus is open already "},
      {"< send 1FE 2 1 >", " error length 2 but 1 data bytes "},
      {"< send 1FE 1 1FF >", " error not a data byte (1 or 2 hex digits): '1FF' "},
      {"< hi >", " error that is the server's element, not a command "},
      {"< controlmode >", " error only rawmode and bcmmode are served "},
      {"<" + std::string(1U << 20, 'x') + ">", " error a command longer than 4096 characters "},
  };
  for (const Case& k : cases) {
    c.Send(k.input);
    EXPECT_EQ(c.Next(), k.answer) << k.input.substr(0, 40);
    // The input with the cut-short send holds two commands and so gets two answers. The second is
    // taken here, or it would be mistaken for the next case's answer.
    if (k.input.find("< echo >") != std::string::npos) {
      EXPECT_EQ(c.Next(), " echo ") << "the element after a cut-short one is read";
    }
  }
  c.Send("< echo >");
  EXPECT_EQ(c.Next(), " echo ");
  EXPECT_FALSE(c.Closed());
}

TEST_F(Serve, ThousandsOfConnectionsOpenedAndDroppedLeaveNothingBehind) {
  Start();
  // The clients go in three states: right after connecting, in the middle of a command that never
  // gets its '>', and after asking for a cyclic frame. None of them reads a reply before its
  // destructor closes the socket.
  for (int i = 0; i < 2000; ++i) {
    Client c(server_->Port());
    if (i % 3 == 1) {
      c.Send("< open can0 >< rawmode >< send 1FE 1");
    } else if (i % 3 == 2) {
      c.Send("< open can0 >< add 0 10000 " + std::to_string(0x100 + i % 7) + " 0 >");
    }
  }
  // Connections come faster than the server may clear old ones away, so some can be refused for
  // the client limit. Accepted and refused together must still account for all 2000.
  ASSERT_TRUE(WaitFor([&] {
    const ServeCounts n = server_->Counts();
    return n.accepted + n.refused == 2000 && n.connected == 0;
  })) << server_->Counts().accepted
      << " accepted, " << server_->Counts().connected << " left";
  // Checked apart from the number of connections, as a slot left sending would keep a frame on the
  // bus for a client that no longer exists.
  ASSERT_TRUE(WaitFor([&] {
    const auto s = sim_.State(kSerial);
    for (std::size_t i = 1; i <= 7; ++i) {
      if (s->slots[i].loaded && s->slots[i].periodic) {
        return false;
      }
    }
    return true;
  })) << "the cyclic frames of clients that went are stopped";
  // A last client goes through the usual exchange to show that the server still serves after all
  // this.
  Client c(server_->Port());
  c.OpenRaw();
  c.Send("< echo >");
  EXPECT_EQ(c.Next(), " echo ");
}

TEST_F(Serve, OneClientPastTheLimitIsRefused) {
  ServeSettings s;
  s.maxClients = 2;
  Start(s);
  // Held by pointer so that it can be dropped in the middle of the test to free its place.
  auto a = std::make_unique<Client>(server_->Port());
  Client b(server_->Port());
  // Both greetings are awaited first, so that the two places are certainly taken when the third
  // client connects.
  EXPECT_EQ(a->Next(), " hi ");
  EXPECT_EQ(b.Next(), " hi ");
  {
    Client c(server_->Port());
    EXPECT_EQ(c.Next(), " error too many clients: at most 2 ");
    // The condition never holds, so this returns false in either case; Closed() below tells the
    // server's hang-up from a time-out.
    EXPECT_FALSE(c.ReadUntil([](const auto&) { return false; }, 5s));
    EXPECT_TRUE(c.Closed());
  }
  a.reset();
  // Without this wait the new client could arrive before the server noticed that the first one
  // left, and be refused.
  ASSERT_TRUE(WaitFor([&] { return server_->Counts().connected == 1; }));
  Client d(server_->Port());
  EXPECT_EQ(d.Next(), " hi ");
  EXPECT_NE(Notes().find("refused a client from 127.0.0.1:"), std::string::npos) << Notes();
}

TEST_F(Serve, AClientThatReadsTooSlowlyIsDroppedAndTheOthersMissNothing) {
  ServeSettings s;
  s.maxBacklog = 64U << 10;
  // Frames held back after rawmode would count against so small a bound.
  s.rawModeSettle = 0ms;
  Start(s);
  Client slow(server_->Port());
  Client fast(server_->Port());
  slow.OpenRaw();
  fast.OpenRaw();
  std::atomic<bool> enough{false};
  // The fast client has to keep reading while this thread waits for the drop, so it gets its own
  // thread. Until the join that thread alone uses `fast`; `enough` is atomic because this thread
  // sets it.
  std::thread reader([&] { fast.ReadUntil([&](const auto&) { return enough.load(); }, 90s); });
  ASSERT_TRUE(sim_.StartReportLoad(kSerial, 20000, 8));
  // After OpenRaw the slow client never reads again, so its unsent data grows past the 64 KiB
  // bound. The result is only stored: an ASSERT here would return with the reader thread unjoined,
  // and destroying such a std::thread ends the program.
  const bool dropped = WaitFor([&] { return server_->Counts().dropped >= 1; }, 60s);
  // A second more of load once the slow one is gone.
  std::this_thread::sleep_for(1s);
  sim_.StopReportLoad(kSerial);
  // Leaves time for the last frames to get to the fast client before its reader is told to stop.
  std::this_thread::sleep_for(200ms);
  enough = true;
  reader.join();
  ASSERT_TRUE(dropped) << Notes();
  EXPECT_FALSE(fast.Closed()) << Notes() << fast.FrameCount() << " frames";
  EXPECT_EQ(server_->Counts().dropped, 1U) << Notes();
  EXPECT_NE(Notes().find(") dropped: it read too slowly ("), std::string::npos) << Notes();
  // The load's running number in bytes 0..3: no gap at the client that read.
  const auto frames = fast.Frames();
  for (std::size_t i = 1; i < frames.size(); ++i) {
    // Puts the number together with the highest byte first: 00 00 01 02 is 1 * 256 + 2 = 258. A
    // lost, repeated or swapped frame breaks the step of one.
    const auto seq = [&](std::size_t k) {
      const auto& d = frames[k].frame.data;
      return (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
             (std::uint32_t{d[2]} << 8) | d[3];
    };
    ASSERT_EQ(seq(i), seq(i - 1) + 1) << "frame " << i;
  }
  // The slow client must not have held up the server's reading from the session either, or frames
  // would have been lost there for everyone.
  EXPECT_EQ(session_->Counts().dropped, 0U);
}

// The command as a user runs it: Ctrl+C ends it at once, even with a client
// that stopped reading, and the adapter is closed.
TEST_F(Serve, CtrlCEndsTheCommandAtOnceWithAClientThatStoppedReading) {
  // The command writes its messages from the thread it runs on while this one searches them, so
  // both take this lock.
  std::mutex errMutex;
  std::string err;
  std::atomic<bool> interrupted{false};
  const CliIo io{[](std::string_view) { return true; },
                 [&](std::string_view line) {
                   const std::lock_guard lock(errMutex);
                   err += std::string(line) + "\n";
                 },
                 [&] { return interrupted.load(); },
                 [] { return std::string(); },
                 nullptr,
                 {}};
  // -1 stands for a command that has not returned yet.
  std::atomic<int> code{-1};
  // RunCli returns only when the command ends, so it needs a thread of its own. The driver it is
  // given forwards to sim_, which lets the test load the bus and look at the adapter from outside.
  std::thread run([&] {
    code = RunCli(
        {"tarvik-cli", "serve", "--port", "0", "--bitrate", "500"},
        [this](bool, std::string&) -> std::unique_ptr<FtDriver> {
          return std::make_unique<test::ForwardingDriver>(sim_);
        },
        io);
  });
  std::uint16_t port = 0;
  ASSERT_TRUE(WaitFor([&] {
    const std::lock_guard lock(errMutex);
    const std::size_t at = err.find("on 127.0.0.1:");
    if (at != std::string::npos) {
      port = static_cast<std::uint16_t>(std::stoi(err.substr(at + 13)));
    }
    return port != 0;
  })) << err;
  EXPECT_NE(err.find("tarvik-cli: serving adapter SRV1 as can0 on 127.0.0.1:"), std::string::npos);
  Client stuck(port);
  stuck.OpenRaw();
  sim_.StartReportLoad(kSerial, 0, 8);
  // Time for data to pile up for the client, which has read nothing since OpenRaw, so that the
  // interrupt comes while the server has frames it can't get rid of.
  std::this_thread::sleep_for(300ms);
  interrupted = true;
  // Comes back only when the command has ended, so a server waiting for the stuck client would
  // show as a test that hangs here.
  run.join();
  sim_.StopReportLoad(kSerial);
  EXPECT_EQ(code.load(), kExitDone) << err;
  EXPECT_FALSE(sim_.State(kSerial)->open);
  EXPECT_NE(err.find("tarvik-cli: serve: 1 clients served"), std::string::npos) << err;
}

TEST(ServeOptions, AreCheckedBeforeAnythingOpens) {
  // Refused are a port above 65535, a port that is no number, a limit of zero clients, an option
  // without its value, and one that serve does not take. Only the command line is parsed, so no
  // adapter or socket is involved.
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"tarvik-cli", "serve", "--port", "65536"},
           std::vector<std::string>{"tarvik-cli", "serve", "--port", "x"},
           std::vector<std::string>{"tarvik-cli", "serve", "--max-clients", "0"},
           std::vector<std::string>{"tarvik-cli", "serve", "--listen"},
           std::vector<std::string>{"tarvik-cli", "serve", "--json"},
       }) {
    const ParseResult r = ParseCommandLine(args);
    EXPECT_FALSE(r.options.has_value()) << args[2];
  }
  // Port 0 is valid, unlike 65536, as it asks for a free port, and the listen address may be IPv6.
  const ParseResult r = ParseCommandLine({"tarvik-cli", "serve", "--listen", "::1", "--port", "0",
                                          "--max-clients", "3", "--simulate"});
  ASSERT_TRUE(r.options.has_value()) << r.error;
  EXPECT_EQ(r.options->listenAddress, "::1");
  EXPECT_EQ(r.options->port, 0);
  EXPECT_EQ(r.options->maxClients, 3U);
  EXPECT_TRUE(r.options->simulate);
}

}  // namespace
}  // namespace tarvik::cli
