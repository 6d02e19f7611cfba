/*
 * Runs a line-based TCP server on the loopback address, with one thread accepting clients and one
 * more for each client admitted. The accept loop polls the listener, joins connection threads that
 * have finished and hands new sockets on; a connection thread cuts the received bytes into lines
 * and sends back one reply per line. The threads share a stop flag, which their loops test between
 * short waits, and a connection list guarded by a mutex. A connection's socket is shut down by its
 * own thread but closed after that thread has been joined.
 */
#include "sim/ControlServer.h"

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <system_error>

#include "base/ThreadStart.h"
#include "sim/ControlProtocol.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tarvik::sim {
namespace {

// Long enough for "inject SER" with 64 KiB of bytes in hex.
constexpr std::size_t kMaxLine = 1U << 20;
// Bounds each wait for a socket, and so how long a loop can take to notice the stop flag.
constexpr int kPollMs = 100;

#if defined(_WIN32)
using NativeSocket = SOCKET;
NativeSocket Native(std::intptr_t s) {
  return static_cast<NativeSocket>(s);
}
void CloseSocket(std::intptr_t s) {
  closesocket(Native(s));
}
void ShutDown(std::intptr_t s) {
  shutdown(Native(s), SD_BOTH);
}
void NonBlocking(std::intptr_t s) {
  u_long on = 1;
  ioctlsocket(Native(s), static_cast<long>(FIONBIO), &on);
}
bool WouldBlock() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}
bool Writable(std::intptr_t s) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Native(s), &set);
  timeval tv{0, kPollMs * 1000};
  return select(0, nullptr, &set, nullptr, &tv) > 0;
}
bool StartSockets() {
  WSADATA data{};
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
void StopSockets() {
  WSACleanup();
}
// True when the socket has something to read (or was closed).
bool Readable(std::intptr_t s) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Native(s), &set);
  timeval tv{0, kPollMs * 1000};
  return select(0, &set, nullptr, nullptr, &tv) > 0;
}
std::intptr_t Invalid() {
  return static_cast<std::intptr_t>(INVALID_SOCKET);
}
#else
using NativeSocket = int;
NativeSocket Native(std::intptr_t s) {
  return static_cast<NativeSocket>(s);
}
void CloseSocket(std::intptr_t s) {
  ::close(Native(s));
}
void ShutDown(std::intptr_t s) {
  ::shutdown(Native(s), SHUT_RDWR);
}
void NonBlocking(std::intptr_t s) {
  ::fcntl(Native(s), F_SETFL, ::fcntl(Native(s), F_GETFL) | O_NONBLOCK);
}
bool WouldBlock() {
  // Reads errno, so it has to follow the failed call directly. EINTR counts too: an interrupted
  // call is simply tried again.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
bool Writable(std::intptr_t s) {
  pollfd p{Native(s), POLLOUT, 0};
  return ::poll(&p, 1, kPollMs) > 0;
}
bool StartSockets() {
  return true;
}
void StopSockets() {}
bool Readable(std::intptr_t s) {
  pollfd p{Native(s), POLLIN, 0};
  return ::poll(&p, 1, kPollMs) > 0;
}
std::intptr_t Invalid() {
  return -1;
}
#endif

// Sends all of `text` on a non-blocking socket, or gives up when the client
// has taken none of it for kSendTimeoutMs, or when `stop` is set.
bool SendAll(std::intptr_t s, const std::string& text, const std::atomic<bool>& stop) {
  std::size_t done = 0;
  auto idleSince = std::chrono::steady_clock::now();
  while (done < text.size()) {
    if (stop.load()) {
      return false;
    }
#if defined(_WIN32)
    const int n = ::send(Native(s), text.data() + done, static_cast<int>(text.size() - done), 0);
#else
    // Without MSG_NOSIGNAL, sending to a client that has gone could raise SIGPIPE and end the
    // whole process.
    const auto n = ::send(Native(s), text.data() + done, text.size() - done, MSG_NOSIGNAL);
#endif
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      // Any progress restarts the clock, so a slow client that takes a few bytes every four
      // seconds is kept.
      idleSince = std::chrono::steady_clock::now();
      continue;
    }
    if (n == 0 || !WouldBlock()) {
      return false;
    }
    if (std::chrono::steady_clock::now() - idleSince >
        std::chrono::milliseconds(ControlServer::kSendTimeoutMs)) {
      return false;
    }
    // The result does not matter: ready or timed out, the loop tests the stop flag and tries the
    // send again.
    Writable(s);
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> ControlPortFromEnvironment() {
  const char* text = std::getenv("TARVIK_SIM_CONTROL");  // NOLINT(concurrency-mt-unsafe)
  if (text == nullptr || *text == '\0') {
    return std::nullopt;
  }
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  // The whole text must be a number: "80x" leaves end at the x and is refused. "70000" fails the
  // range, as does a number too big for long, which strtol clamps.
  if (*end != '\0' || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

ControlServer::ControlServer(SimDriver& sim) : sim_(sim) {}

ControlServer::~ControlServer() {
  // Must come before the join, since the accept loop ends only when it sees this flag.
  stop_.store(true);
  if (acceptor_.joinable()) {
    acceptor_.join();
  }
  // The acceptor is gone: nothing adds to the list any more. A thread may be
  // stuck sending to a client that does not read: the shutdown wakes it.
  for (auto& c : connections_) {
    ShutDown(c->socket);
  }
  for (auto& c : connections_) {
    c->thread.join();
    CloseSocket(c->socket);
  }
  connections_.clear();
  if (listener_ != Invalid()) {
    CloseSocket(listener_);
    StopSockets();
  }
}

std::size_t ControlServer::ConnectionThreads() const {
  const std::lock_guard lock(connectionsMutex_);
  return connections_.size();
}

bool ControlServer::Start(std::uint16_t port) {
  if (!StartSockets()) {
    return false;
  }
  const auto s = static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (s == Invalid()) {
    StopSockets();
    return false;
  }
  int yes = 1;
  ::setsockopt(Native(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
               sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from outside
  if (::bind(Native(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(Native(s), 8) != 0) {
    CloseSocket(s);
    StopSockets();
    return false;
  }
  sockaddr_in bound{};
#if defined(_WIN32)
  int length = sizeof bound;
#else
  socklen_t length = sizeof bound;
#endif
  ::getsockname(Native(s), reinterpret_cast<sockaddr*>(&bound), &length);
  // With port 0 the system picks the port, so the real one is read back from the bound socket.
  port_ = ntohs(bound.sin_port);
  // Set before the thread starts, because AcceptLoop reads it without a lock.
  listener_ = s;
  try {
    acceptor_ = StartThread([this] { AcceptLoop(); });
  } catch (const std::system_error&) {
    CloseSocket(s);
    StopSockets();
    // Marks the server as not started, so that the destructor does not close the socket and stop
    // the socket library a second time.
    listener_ = Invalid();
    port_ = 0;
    return false;
  }
  return true;
}

void ControlServer::AcceptLoop() {
  while (!stop_.load()) {
    JoinFinished();
    if (!Readable(listener_)) {
      continue;
    }
    const auto c = static_cast<std::intptr_t>(::accept(Native(listener_), nullptr, nullptr));
    if (c != Invalid()) {
      Admit(c);
    }
  }
}

void ControlServer::JoinFinished() {
  // Finished entries are moved here under the lock but joined after it is released, so
  // ConnectionThreads need not wait for a join.
  std::list<std::unique_ptr<Connection>> finished;
  {
    const std::lock_guard lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Taken before the splice, which moves the node into the other list; stepping on from it
      // afterwards would walk that list instead.
      const auto next = std::next(it);
      if ((*it)->finished.load()) {
        finished.splice(finished.end(), connections_, it);
      }
      it = next;
    }
  }
  for (auto& c : finished) {
    c->thread.join();
    CloseSocket(c->socket);
  }
}

void ControlServer::Admit(std::intptr_t c) {
  // Frees places before the count below. It takes the same non-recursive mutex, so it has to run
  // before the lock.
  JoinFinished();
  const std::lock_guard lock(connectionsMutex_);
  if (connections_.size() < kMaxConnections) {
    auto connection = std::make_unique<Connection>();
    // Stays valid when the unique_ptr moves into the list, as the object itself does not move; the
    // entry is destroyed only after its thread is joined.
    Connection* raw = connection.get();
    raw->socket = c;
    NonBlocking(c);
    try {
      raw->thread = StartThread([this, raw, c] {
        Serve(c);
        raw->finished.store(true);
      });
      connections_.push_back(std::move(connection));
      return;
    } catch (const std::system_error&) {
      // Refused below, like one too many.
    }
  }
  SendAll(c, "err busy\n", stop_);
  CloseSocket(c);
}

void ControlServer::Serve(std::intptr_t c) {
  // Keeps an unfinished line between reads: "devi" and then "ces\nqu" yield the line "devices" and
  // leave "qu".
  std::string pending;
  char chunk[4096];
  bool open = true;
  while (open && !stop_.load()) {
    if (!Readable(c)) {
      continue;
    }
#if defined(_WIN32)
    const int n = ::recv(Native(c), chunk, static_cast<int>(sizeof chunk), 0);
#else
    const auto n = ::recv(Native(c), chunk, sizeof chunk, 0);
#endif
    if (n < 0 && WouldBlock()) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t end = 0;
    while (open && (end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const std::string reply = HandleControlLine(sim_, line);
      // The goodbye is sent before the loop ends; lines already received after it are dropped.
      open = SendAll(c, reply + "\n", stop_) && reply != "ok bye";
    }
    // Complete lines are gone by now, so this measures only the unfinished one.
    if (pending.size() > kMaxLine) {
      SendAll(c, "err line too long\n", stop_);
      break;
    }
  }
  // The client sees the end now; the descriptor goes once the thread is joined.
  ShutDown(c);
}

}  // namespace tarvik::sim
