// The few socket calls of the socketcand server and client, behind one seam with a
// POSIX and a Winsock implementation, so the server itself is one portable
// file. Every socket is non-blocking; calls never raise SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::net {

using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;

// The sockets layer for the life of the object (WSAStartup on Windows).
class SocketsInUse {
public:
  SocketsInUse();
  ~SocketsInUse();  // NOLINT(performance-trivially-destructible): WSACleanup on Windows
  SocketsInUse(const SocketsInUse&) = delete;
  SocketsInUse& operator=(const SocketsInUse&) = delete;
  [[nodiscard]] bool Ok() const { return ok_; }

private:
  bool ok_ = false;
};

// A listening TCP socket on `address` (a numeric IPv4 or IPv6 address, or a
// name such as "localhost") and `port` (0: a free one, told in `boundPort`).
// kInvalid with `error` set when it cannot be had.
Handle Listen(const std::string& address, std::uint16_t port, std::uint16_t& boundPort,
              std::string& error);
// A connection waiting on `listener`, non-blocking, with its peer as
// "127.0.0.1:40000"; kInvalid when none is waiting.
Handle Accept(Handle listener, std::string& peer);

// A connection to `address`:`port`, made within `timeoutMs`, non-blocking
// once made; kInvalid with `error` set when it cannot be made.
Handle Connect(const std::string& address, std::uint16_t port, int timeoutMs, std::string& error);

// Bytes written or read; 0 when the socket would block (or, for Receive, the
// peer has closed: then `closed` is set); -1 on an error.
long Send(Handle socket, const char* data, std::size_t size);
long Receive(Handle socket, char* data, std::size_t size, bool& closed);

// Wakes whatever waits on the socket and tells the peer the end.
void ShutDown(Handle socket);
void Close(Handle socket);

struct PollEntry {
  Handle socket = kInvalid;
  bool wantWrite = false;
  // Results: readable (or closed, or failed), writable.
  bool readable = false;
  bool writable = false;
};
// Waits up to `timeoutMs` for any entry to become ready; false on an error.
bool Poll(std::vector<PollEntry>& entries, int timeoutMs);

}  // namespace tarvik::net
