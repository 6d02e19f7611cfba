// The host's one thread: it accepts clients, carries each client's requests
// to its adapter and the adapter's bytes back, and ends when nobody is left.
// Every socket is non-blocking: a client that stops reading holds nothing but
// its own output, which stops growing at kOutLimit (the adapter's own queue
// then keeps and, beyond its limit, drops what the program did not read).
#include "sim/BusHost.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include "sim/BusProtocol.h"
#include "sim/PeerCheck.h"
#include "sim/SharedBus.h"

namespace tarvik::sim {
namespace {

constexpr std::size_t kOutLimit = 4U << 20;
constexpr std::size_t kReadChunk = 65536;
// Traffic entries in one reply, so that it stays within a message's size.
constexpr std::size_t kTrafficPerReply = 16384;

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;
  std::unique_ptr<BusChannel> channel;
  FT_HANDLE handle = nullptr;  // the client's adapter, while the client has it open
  std::string in;
  std::string out;
  std::vector<BusTraffic> traffic;  // taken from the bus, not yet sent
  std::size_t trafficSent = 0;
  bool closing = false;
};

void NonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string Status(FT_STATUS status) {
  std::string out;
  wire::PutU32(out, static_cast<std::uint32_t>(status));
  return wire::Message(wire::Type::Reply, out);
}

}  // namespace

struct BusHost::Impl {
  int listener = -1;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::shared_ptr<SharedBus> bus;
  std::list<Connection> connections;

  SimDriver& Sim() { return SharedBusDriver(*bus); }

  void Accept() {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        return;
      }
      std::string why;
      if (!PeerIsThisUser(fd, why)) {
        ::close(fd);
        continue;
      }
      auto channel = JoinBus(bus);
      if (!channel) {
        ::close(fd);
        continue;
      }
      Connection& c = connections.emplace_back();
      c.fd = fd;
      c.out = wire::Message(wire::Type::Hello, channel->Serial());
      c.channel = std::move(channel);
    }
  }

  void Receive(Connection& c) {
    char chunk[kReadChunk];
    for (;;) {
      const auto n = ::recv(c.fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        c.in.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        break;
      }
      c.closing = true;  // the client has gone
      break;
    }
    wire::Type type{};
    std::string body;
    bool bad = false;
    while (!c.closing && wire::TakeMessage(c.in, type, body, bad)) {
      Handle(c, type, body);
    }
    if (bad) {
      c.closing = true;
    }
  }

  void Handle(Connection& c, wire::Type type, const std::string& body) {
    const std::string empty = wire::Message(wire::Type::Reply);
    switch (type) {
      case wire::Type::Open: {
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
          const int fd = wake[1];
          Sim().SetEventCallback(h, FT_EVENT_RXCHAR, [fd] {
            const char byte = 1;
            [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
          });
        }
        c.out += Status(s);
        return;
      }
      case wire::Type::Close:
        c.out += Status(CloseAdapter(c));
        return;
      case wire::Type::Write:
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
          const auto length = static_cast<std::int8_t>(body[0]);
          if (length < 0 || length == 0 || length == 8) {
            c.channel->BusLoad(length);
          }
        }
        c.out += empty;
        return;
      case wire::Type::Plug:
        if (body.size() == 1) {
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

  FT_STATUS CloseAdapter(Connection& c) {
    if (c.handle == nullptr) {
      return FT_INVALID_HANDLE;
    }
    const FT_STATUS s = Sim().Close(c.handle);
    c.handle = nullptr;
    return s;
  }

  std::string TrafficReply(Connection& c) {
    if (c.trafficSent == c.traffic.size()) {
      c.traffic.clear();
      c.trafficSent = 0;
      c.channel->TakeTraffic(c.traffic);
    }
    const std::size_t n = std::min(kTrafficPerReply, c.traffic.size() - c.trafficSent);
    std::string body;
    wire::PutU32(body, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      wire::PutTraffic(body, c.traffic[c.trafficSent + i]);
    }
    c.trafficSent += n;
    return wire::Message(wire::Type::Reply, body);
  }

  // The adapter's bytes to its client, as far as the client's output has room.
  void Pump(Connection& c) {
    char chunk[kReadChunk];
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

  void Flush(Connection& c) {
    std::size_t done = 0;
    while (done < c.out.size()) {
      const auto n = ::send(c.fd, c.out.data() + done, c.out.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        break;
      }
      c.closing = true;
      break;
    }
    c.out.erase(0, done);
  }

  void End(Connection& c) {
    CloseAdapter(c);
    c.channel.reset();
    ::close(c.fd);
  }
};

BusHost::BusHost() : impl_(std::make_unique<Impl>()) {}

BusHost::~BusHost() {
  for (Connection& c : impl_->connections) {
    impl_->End(c);
  }
  impl_->connections.clear();
  impl_->bus.reset();
  for (const int fd : {impl_->listener, impl_->wake[0], impl_->wake[1]}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

bool BusHost::Listen(const std::string& path, std::string& error, bool& running) {
  running = false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "the socket's path is empty or too long: " + path;
    return false;
  }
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
  if (::chmod(path.c_str(), 0600) != 0 || ::stat(path.c_str(), &st) != 0 || ::listen(fd, 16) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  NonBlocking(fd);
  if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("no pipe: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  impl_->listener = fd;
  impl_->path = path;
  impl_->device = st.st_dev;
  impl_->inode = st.st_ino;
  return true;
}

void BusHost::Stop() {
  impl_->stop.store(true);
  if (impl_->wake[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const auto n = ::write(impl_->wake[1], &byte, 1);
  }
}

void BusHost::Run(bool demo, std::chrono::milliseconds linger,
                  std::chrono::milliseconds firstWait) {
  Impl& m = *impl_;
  if (m.listener < 0) {
    return;
  }
  m.bus = MakeSharedBus(demo);
  const auto started = Clock::now();
  auto lastClient = started;
  bool anyCame = false;
  std::vector<pollfd> fds;
  while (!m.stop.load()) {
    fds.clear();
    fds.push_back({m.listener, POLLIN, 0});
    fds.push_back({m.wake[0], POLLIN, 0});
    bool anyOpen = false;
    for (const Connection& c : m.connections) {
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      anyOpen = anyOpen || c.handle != nullptr;
    }
    // An open adapter is also read at least every 20 ms: a load generator
    // tops its queue up only when it is read.
    ::poll(fds.data(), fds.size(), anyOpen ? 20 : 100);
    if ((fds[1].revents & POLLIN) != 0) {
      char drain[256];
      while (::read(m.wake[0], drain, sizeof drain) > 0) {
      }
    }
    // The connections polled are the first ones of the list, in order.
    std::size_t i = 2;
    for (Connection& c : m.connections) {
      if (i >= fds.size()) {
        break;
      }
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        m.Receive(c);
      }
      ++i;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      m.Accept();
    }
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
  struct stat st {};
  if (::stat(m.path.c_str(), &st) == 0 && st.st_dev == m.device && st.st_ino == m.inode) {
    ::unlink(m.path.c_str());
  }
  ::close(m.listener);
  m.listener = -1;
  for (Connection& c : m.connections) {
    m.End(c);
  }
  m.connections.clear();
  m.bus.reset();
}

}  // namespace tarvik::sim
