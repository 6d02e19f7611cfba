// The host's one thread: it accepts clients, carries each client's requests
// to its adapter and the adapter's bytes back, and ends when nobody is left.
// Every socket is non-blocking: a client that stops reading holds nothing but
// its own output, which stops growing at kOutLimit (the adapter's own queue
// then keeps and, beyond its limit, drops what the program did not read).
#include "sim/BusHost.h"

#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include "sim/BusProtocol.h"
#include "sim/LocalSocket.h"
#include "sim/SharedBus.h"

#if defined(_WIN32)
#include <random>

#include "sim/BusClient.h"
#else
#include <sys/stat.h>
#include <sys/un.h>

#include "sim/PeerCheck.h"
#endif

namespace tarvik::sim {
namespace {

// Pump() tests the limit before it adds a chunk, so a client's output can pass 4 MiB by one Rx
// message, at most 65536 bytes and a 5-byte header. Replies are added without regard to it.
constexpr std::size_t kOutLimit = 4U << 20;
// Must stay below wire::kMaxBody, because Pump() sends one whole chunk as the body of a single Rx
// message.
constexpr std::size_t kReadChunk = 65536;
// What one turn of the loop reads from a client at most, so that one that
// writes without pause cannot keep the others waiting.
constexpr std::size_t kReadPerTurn = 1U << 20;

using Clock = std::chrono::steady_clock;

// One client. The host's loop only marks it `closing` where something fails; Run() ends and erases
// it at the end of the turn, so no function pulls an element out of the list while another walks
// it.
struct Connection {
  net::Socket fd = net::kNoSocket;
  // On Windows a client shows the key before it is greeted; a Unix socket's
  // peer is checked when it connects.
  bool admitted = false;
  std::unique_ptr<BusChannel> channel;
  FT_HANDLE handle = nullptr;  // the client's adapter, while the client has it open
  // Bytes received that do not yet make a whole message; they wait here for the next turn.
  std::string in;
  std::string out;
  std::vector<BusTraffic> traffic;  // taken from the bus, not yet sent
  // Index in `traffic` of the next entry to send. Once it equals the size, the lot is used up and
  // the next Traffic request takes a new one.
  std::size_t trafficSent = 0;
  bool closing = false;
};

// A Reply whose body is the status in four little-endian bytes. FT_OK gives 05 00 00 00 81 00 00
// 00 00: the length 5 counts the type byte and the four of the status.
std::string Status(FT_STATUS status) {
  std::string out;
  wire::PutU32(out, static_cast<std::uint32_t>(status));
  return wire::Message(wire::Type::Reply, out);
}

}  // namespace

// The host's state. Stop() may come from any thread and touches only `stop` and `waker`; the rest
// has no lock and belongs to the thread that is in Listen() or Run().
struct BusHost::Impl {
  net::Socket listener = net::kNoSocket;
  std::string path;
#if defined(_WIN32)
  std::string key;
#else
  // With `inode`, the identity of the socket file this host made. Run() compares both before it
  // removes the path, so that a socket another host has since put there stays.
  dev_t device = 0;
  ino_t inode = 0;
#endif
  net::Waker waker;
  std::atomic<bool> stop{false};
  std::shared_ptr<SharedBus> bus;
  // A list, so that references to the other connections hold while one is added or erased.
  // Accept() adds at the end, which keeps the polled ones first.
  std::list<Connection> connections;

  // Only valid while `bus` is set: Run() makes it, and every handle must be closed through here
  // before it is reset.
  SimDriver& Sim() {
    return SharedBusDriver(*bus);
  }

  void Accept() {
    // Takes all that are waiting, until the non-blocking listener has no more to give. Other
    // failures end the loop too, and the next poll tries again.
    for (;;) {
#if defined(_WIN32)
      const net::Socket fd = ::accept(listener, nullptr, nullptr);
      if (fd == net::kNoSocket) {
        return;
      }
      net::NonBlocking(fd);
      // Holds the Hello back until Receive() has seen the key.
      const bool admitted = false;
#else
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        return;
      }
      std::string why;
      if (!PeerIsThisUser(fd, why)) {
        ::close(fd);
        continue;
      }
      const bool admitted = true;
#endif
      // Without a place on the bus there is no serial number to greet with, so the connection just
      // ends.
      auto channel = JoinBus(bus);
      if (!channel) {
        net::Close(fd);
        continue;
      }
      Connection& c = connections.emplace_back();
      c.fd = fd;
      c.channel = std::move(channel);
      c.admitted = admitted;
      // Being the first bytes of the output, the Hello goes out before any Reply or Rx message, as
      // the protocol wants.
      if (admitted) {
        c.out = wire::Message(wire::Type::Hello, c.channel->Serial());
      }
    }
  }

  // Reads what has come, then handles each whole message in it. The cap is tested before each
  // read, so a turn may take up to 65535 bytes more than kReadPerTurn.
  void Receive(Connection& c) {
    char chunk[kReadChunk];
    for (std::size_t read = 0; read < kReadPerTurn;) {
      const auto n = net::Receive(c.fd, chunk, sizeof chunk);
      if (n > 0) {
        c.in.append(chunk, static_cast<std::size_t>(n));
        read += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && net::WouldBlock()) {
        break;
      }
      c.closing = true;  // the client has gone
      break;
    }
#if defined(_WIN32)
    if (!c.admitted) {
      // The key may come in pieces; nothing is parsed as a message before all of it is here.
      if (c.in.size() < net::kKeyLength) {
        return;
      }
      if (c.in.compare(0, net::kKeyLength, key) != 0) {
        c.closing = true;
        return;
      }
      // Only the key is removed: requests sent right behind it stay in `in` and are handled below
      // in the same turn.
      c.in.erase(0, net::kKeyLength);
      c.admitted = true;
      c.out += wire::Message(wire::Type::Hello, c.channel->Serial());
    }
#endif
    wire::Type type{};
    std::string body;
    bool bad = false;
    // TakeMessage() removes what it returns and clears `bad` on each call, so after the loop `bad`
    // tells of the last call only.
    while (!c.closing && wire::TakeMessage(c.in, type, body, bad)) {
      Handle(c, type, body);
    }
    if (bad) {
      c.closing = true;
    }
  }

  // Each known request except Write must add exactly one Reply before it returns, since the client
  // matches replies by order alone. A body of the wrong size therefore changes nothing but is
  // still answered.
  void Handle(Connection& c, wire::Type type, const std::string& body) {
    const std::string empty = wire::Message(wire::Type::Reply);
    switch (type) {
      case wire::Type::Open: {
        // A second Open is refused and leaves the first handle as it is; one client has at most
        // one.
        if (c.handle != nullptr) {
          c.out += Status(FT_DEVICE_NOT_OPENED);
          return;
        }
        std::string serial = c.channel->Serial();
        FT_HANDLE h = nullptr;
        const FT_STATUS s = Sim().OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &h);
        if (s == FT_OK) {
          c.handle = h;
          Sim().SetTimeouts(h, 0, 0);  // the host never waits on a read
          // The callback wakes the poll in Run(), so that new bytes go out at once and not at the
          // next time-out. It keeps a pointer to the waker, which must outlive the handle; End()
          // closes the handle before Impl goes.
          const net::Waker* w = &waker;
          Sim().SetEventCallback(h, FT_EVENT_RXCHAR, [w] { w->Wake(); });
        }
        c.out += Status(s);
        return;
      }
      case wire::Type::Close:
        c.out += Status(CloseAdapter(c));
        return;
      case wire::Type::Write:
        // Without an open adapter the bytes are dropped, and nothing tells the client, as Write
        // has no reply.
        if (c.handle != nullptr) {
          std::uint32_t written = 0;
          Sim().Write(c.handle, body.data(), static_cast<std::uint32_t>(body.size()), &written);
        }
        return;
      case wire::Type::FollowSetup:
        if (body.size() == 8) {
          c.channel->FollowSetup(SimTime(static_cast<SimTime::rep>(wire::GetU(body, 0, 8))));
        }
        c.out += empty;
        return;
      case wire::Type::FixBitRate:
        if (body.size() == 4) {
          c.channel->FixBitRate(static_cast<std::uint32_t>(wire::GetU(body, 0, 4)));
        }
        c.out += empty;
        return;
      case wire::Type::Inject:
        if (body.size() == wire::kFrameSize) {
          c.channel->Inject(wire::GetFrame(body, 0));
        }
        c.out += empty;
        return;
      case wire::Type::Traffic:
        c.out += TrafficReply(c);
        return;
      case wire::Type::BusLoad:
        if (body.size() == 1) {
          // The byte is signed: 0xFF is -1 and is passed on as a negative length, while 4 fails
          // the test below and has no effect.
          const auto length = static_cast<std::int8_t>(body[0]);
          if (length < 0 || length == 0 || length == 8) {
            c.channel->BusLoad(length);
          }
        }
        c.out += empty;
        return;
      case wire::Type::Plug:
        if (body.size() == 1) {
          // Closing first clears `handle`, so Pump() and later writes leave the adapter alone.
          // After plugging in again the client has to send a new Open.
          if (body[0] == 0) {
            CloseAdapter(c);  // the unplugged adapter's handle is dead in any case
          }
          c.channel->Plug(body[0] != 0);
        }
        c.out += empty;
        return;
      case wire::Type::ClosedCalls: {
        std::string out;
        wire::PutU64(out, Sim().ClosedHandleCalls());
        c.out += wire::Message(wire::Type::Reply, out);
        return;
      }
      default:
        c.closing = true;  // not one of ours
        return;
    }
  }

  // May be called with nothing open, which End() and the Plug request rely on. The handle is
  // cleared whatever Close() returns, so it is not used again.
  FT_STATUS CloseAdapter(Connection& c) {
    if (c.handle == nullptr) {
      return FT_INVALID_HANDLE;
    }
    const FT_STATUS s = Sim().Close(c.handle);
    c.handle = nullptr;
    return s;
  }

  std::string TrafficReply(Connection& c) {
    // A new lot is taken only when the last one has been sent in full, which keeps the entries in
    // order across replies. With nothing new the reply has the count 0.
    if (c.trafficSent == c.traffic.size()) {
      c.traffic.clear();
      c.trafficSent = 0;
      c.channel->TakeTraffic(c.traffic);
    }
    // As many entries as a message holds; the rest go with the next reply.
    std::string entries;
    std::uint32_t n = 0;
    // The largest entry: 8 + 8 + 14 + 3 + 255 = 288 bytes, with a sender's name of full length.
    // The loop stops as soon as one of that size might not fit; the 4 taken off kMaxBody is the
    // count in front.
    constexpr std::size_t kMostEntry = 8 + 8 + wire::kFrameSize + 3 + 255;
    while (c.trafficSent < c.traffic.size() && entries.size() + kMostEntry < wire::kMaxBody - 4) {
      wire::PutTraffic(entries, c.traffic[c.trafficSent++]);
      ++n;
    }
    std::string body;
    wire::PutU32(body, n);
    body += entries;
    return wire::Message(wire::Type::Reply, body);
  }

  // The adapter's bytes to its client, as far as the client's output has room.
  void Pump(Connection& c) {
    char chunk[kReadChunk];
    // Goes on until the adapter's queue is empty or the output is full. What is not read stays in
    // the adapter's queue for a later turn.
    while (c.handle != nullptr && c.out.size() < kOutLimit) {
      std::uint32_t queued = 0;
      if (Sim().GetQueueStatus(c.handle, &queued) != FT_OK || queued == 0) {
        return;
      }
      std::uint32_t got = 0;
      if (Sim().Read(c.handle, chunk, sizeof chunk, &got) != FT_OK || got == 0) {
        return;
      }
      c.out += wire::Message(wire::Type::Rx, std::string_view(chunk, got));
    }
  }

  // Sends what the socket takes now. The rest stays in `out`, and Run() then polls for POLLOUT to
  // come back to it.
  void Flush(Connection& c) {
    std::size_t done = 0;
    while (done < c.out.size()) {
      const auto n = net::Send(c.fd, c.out.data() + done, c.out.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && net::WouldBlock()) {
        break;
      }
      c.closing = true;
      break;
    }
    // Removed once, after the loop, because each erase at the front moves all the bytes behind it.
    c.out.erase(0, done);
  }

  // The handle is closed while the channel still exists, then the channel goes, then the socket.
  // The caller must drop the Connection afterwards, as its `fd` still holds the old number.
  void End(Connection& c) {
    CloseAdapter(c);
    c.channel.reset();
    net::Close(c.fd);
  }
};

BusHost::BusHost() : impl_(std::make_unique<Impl>()) {}

// After Run() the list is empty, the bus is gone and the listener is reset, so nothing is done
// twice. When only Listen() was called, this closes the listener.
BusHost::~BusHost() {
  for (Connection& c : impl_->connections) {
    impl_->End(c);
  }
  impl_->connections.clear();
  impl_->bus.reset();
  if (impl_->listener != net::kNoSocket) {
    net::Close(impl_->listener);
  }
}

#if defined(_WIN32)
bool BusHost::Listen(const std::string& path, std::string& error, bool& running) {
  running = false;
  if (!net::Start()) {
    error = "no Winsock";
    return false;
  }
  {
    std::string ignored;
    // The client made here is a probe: it leaves at once, and only the fact that a host greeted it
    // counts.
    if (BusClient::Connect(path, ignored)) {
      running = true;
      error = "a bus host already serves " + path;
      return false;
    }
  }
  const net::Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from outside
  // The port in `address` is zero, so the system picks a free one, and getsockname() reads back
  // which.
  socklen_t length = sizeof address;
  if (s == net::kNoSocket ||
      ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = "cannot listen on the loopback";
    if (s != net::kNoSocket) {
      net::Close(s);
    }
    return false;
  }
  net::NonBlocking(s);
  std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  while (key.size() < net::kKeyLength) {
    key.push_back(kDigits[random() % 16U]);
  }
  // Written only now that the socket listens, so a client that finds the file can connect at once.
  if (!impl_->waker.Open() || !net::WriteRendezvous(path, ntohs(address.sin_port), key)) {
    error = "cannot write " + path;
    net::Close(s);
    return false;
  }
  impl_->listener = s;
  impl_->path = path;
  impl_->key = key;
  return true;
}
#else
bool BusHost::Listen(const std::string& path, std::string& error, bool& running) {
  running = false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused as well, to leave room for the ending zero.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "the socket's path is empty or too long: " + path;
    return false;
  }
  // copy() adds no ending zero; it is there because `address` was zeroed.
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("no socket: ") + std::strerror(errno);
    return false;
  }
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (::bind(fd, raw, sizeof address) != 0) {
    if (errno != EADDRINUSE) {
      error = "cannot bind " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    // Left there by a host that is gone, unless one answers on it.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The file alone says nothing, since it outlives its host. Only an accepted connection proves
    // that one is running.
    const bool answered = probe >= 0 && ::connect(probe, raw, sizeof address) == 0;
    if (probe >= 0) {
      ::close(probe);
    }
    if (answered) {
      ::close(fd);
      running = true;
      error = "a bus host already serves " + path;
      return false;
    }
    ::unlink(path.c_str());
    if (::bind(fd, raw, sizeof address) != 0) {
      error = "cannot bind " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
  }
  struct stat st {};
  // The mode is set before listen(), and no one can connect until then. stat() notes which file
  // this is, for the check at the end of Run().
  if (::chmod(path.c_str(), 0600) != 0 || ::stat(path.c_str(), &st) != 0 || ::listen(fd, 16) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  net::NonBlocking(fd);
  if (!impl_->waker.Open()) {
    error = std::string("no socket to wake the host: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Set only after every step has succeeded: a failed Listen() leaves no listener, and Run() then
  // returns at once.
  impl_->listener = fd;
  impl_->path = path;
  impl_->device = st.st_dev;
  impl_->inode = st.st_ino;
  return true;
}

#endif

// The flag is set before the wake, so that the loop, once woken, finds it. It is not cleared
// again: a Run() that starts later skips its loop.
void BusHost::Stop() {
  impl_->stop.store(true);
  impl_->waker.Wake();
}

void BusHost::Run(bool demo, std::chrono::milliseconds linger,
                  std::chrono::milliseconds firstWait) {
  Impl& m = *impl_;
  if (m.listener == net::kNoSocket) {
    return;
  }
  m.bus = MakeSharedBus(demo);
  const auto started = Clock::now();
  auto lastClient = started;
  bool anyCame = false;
  std::vector<net::PollEntry> fds;
  while (!m.stop.load()) {
    fds.clear();
    // Entries 0 and 1 are always the listener and the waker; the clients follow from 2 in the
    // order of the list.
    fds.push_back({m.listener, POLLIN, 0});
    fds.push_back({m.waker.Handle(), POLLIN, 0});
    bool anyOpen = false;
    for (const Connection& c : m.connections) {
      // POLLOUT is asked for only while output waits. An idle socket is nearly always writable,
      // and the poll would return at once each time.
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      anyOpen = anyOpen || c.handle != nullptr;
    }
    // An open adapter is also read at least every 20 ms: a load generator
    // tops its queue up only when it is read.
    net::Poll(fds.data(), fds.size(), anyOpen ? 20 : 100);
    // Drained before the adapters are read below, so a wake that comes during the reading still
    // ends the next poll.
    if ((fds[1].revents & POLLIN) != 0) {
      m.waker.Drain();
    }
    // The connections polled are the first ones of the list, in order.
    std::size_t i = 2;
    for (Connection& c : m.connections) {
      if (i >= fds.size()) {
        break;
      }
      // A hang-up or an error goes to Receive() too, where the failing read marks the connection
      // as closing.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        m.Receive(c);
      }
      ++i;
    }
    // Only after the loop above, as a new connection has no entry in `fds`. Its Hello can still go
    // out in this turn.
    if ((fds[0].revents & POLLIN) != 0) {
      m.Accept();
    }
    // Goes through all clients, not just those polled as ready, since an adapter's bytes do not
    // show on its client's socket. Pump() comes first so that Flush() sends them in the same turn.
    for (Connection& c : m.connections) {
      if (!c.closing) {
        m.Pump(c);
        m.Flush(c);
      }
    }
    for (auto it = m.connections.begin(); it != m.connections.end();) {
      if (it->closing) {
        m.End(*it);
        it = m.connections.erase(it);
      } else {
        ++it;
      }
    }
    const auto now = Clock::now();
    // `lastClient` moves on every turn that has a client, so `linger` counts from the last such
    // turn. An empty host polls for up to 100 ms, so with a linger of 1000 ms it may end about 100
    // ms late.
    if (!m.connections.empty()) {
      anyCame = true;
      lastClient = now;
    } else if ((anyCame && now - lastClient >= linger) ||
               (!anyCame && now - started >= firstWait)) {
      break;
    }
  }
  // New clients find no socket (and start a host of their own) from here on;
  // one that connected in between sees the connection end, and tries again.
#if defined(_WIN32)
  std::uint16_t port = 0;
  std::string key;
  // Another host may have written its own file since; only one with this host's key is deleted.
  if (net::ReadRendezvous(m.path, port, key) && key == m.key) {
    DeleteFileW(net::Wide(m.path).c_str());
  }
#else
  struct stat st {};
  if (::stat(m.path.c_str(), &st) == 0 && st.st_dev == m.device && st.st_ino == m.inode) {
    ::unlink(m.path.c_str());
  }
#endif
  net::Close(m.listener);
  m.listener = net::kNoSocket;
  for (Connection& c : m.connections) {
    m.End(c);
  }
  m.connections.clear();
  m.bus.reset();
}

}  // namespace tarvik::sim
