// The few socket calls the bus host and its clients make, the same on both
// systems: Unix sockets on Linux, loopback TCP on Windows (BusHost.h tells
// how each is kept to its user).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tarvik::sim::net {

#if defined(_WIN32)
using Socket = SOCKET;
inline const Socket kNoSocket = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
inline int Poll(PollEntry* entries, std::size_t n, int ms) {
  return WSAPoll(entries, static_cast<ULONG>(n), ms);
}
inline bool WouldBlock() {
  const int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}
inline bool Interrupted() {
  return WSAGetLastError() == WSAEINTR;
}
// A blocking send that has waited this long fails instead.
inline void LimitSendTime(Socket s, int ms) {
  const DWORD timeout = static_cast<DWORD>(ms);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}
inline void Close(Socket s) {
  closesocket(s);
}
inline void ShutDown(Socket s) {
  shutdown(s, SD_BOTH);
}
inline void NonBlocking(Socket s) {
  u_long on = 1;
  ioctlsocket(s, static_cast<long>(FIONBIO), &on);
}
inline long long Send(Socket s, const char* data, std::size_t n) {
  return send(s, data, static_cast<int>(n > 1U << 30 ? 1U << 30 : n), 0);
}
inline long long Receive(Socket s, char* data, std::size_t n) {
  return recv(s, data, static_cast<int>(n), 0);
}
// Winsock for the process, once; never given back (threads may use it to the end).
inline bool Start() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
using PollEntry = pollfd;
inline int Poll(PollEntry* entries, std::size_t n, int ms) {
  return ::poll(entries, n, ms);
}
inline bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
inline bool Interrupted() {
  return errno == EINTR;
}
inline void LimitSendTime(Socket s, int ms) {
  timeval timeout{ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}
inline void Close(Socket s) {
  ::close(s);
}
inline void ShutDown(Socket s) {
  ::shutdown(s, SHUT_RDWR);
}
inline void NonBlocking(Socket s) {
  ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
}
inline long long Send(Socket s, const char* data, std::size_t n) {
  return ::send(s, data, n, MSG_NOSIGNAL);
}
inline long long Receive(Socket s, char* data, std::size_t n) {
  return ::recv(s, data, n, 0);
}
inline bool Start() {
  return true;
}
#endif

// Wakes a Poll from any thread: a UDP socket on the loopback that sends to
// itself (a pipe is not a socket on Windows).
class Waker {
public:
  Waker() = default;
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker() {
    if (s_ != kNoSocket) {
      Close(s_);
    }
  }

  bool Open() {
    s_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s_ == kNoSocket) {
      return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(s_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return false;
    }
    NonBlocking(s_);
    return true;
  }
  Socket Handle() const { return s_; }
  void Wake() const {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::send(s_, &byte, 1, 0);
  }
  void Drain() const {
    char drain[64];
    while (::recv(s_, drain, sizeof drain, 0) > 0) {
    }
  }

private:
  Socket s_ = kNoSocket;
};

}  // namespace tarvik::sim::net

#if defined(_WIN32)
#include <windows.h>

#include <cstdlib>
#include <string>

namespace tarvik::sim::net {

// The length of the key a client shows before the host greets it.
inline constexpr std::size_t kKeyLength = 32;

inline std::wstring Wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

// The host's address on Windows: "PORT KEY" in a file in the user's own
// folder, which only the user may read; a client that cannot read it cannot
// show the key.
inline bool ReadRendezvous(const std::string& path, std::uint16_t& port, std::string& key) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  char text[128] = {};
  DWORD got = 0;
  const BOOL read = ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  if (read == FALSE) {
    return false;
  }
  const std::string line(text, got);
  const auto blank = line.find(' ');
  if (blank == std::string::npos || line.size() < blank + 1 + kKeyLength) {
    return false;
  }
  const unsigned long value = std::strtoul(line.substr(0, blank).c_str(), nullptr, 10);
  if (value == 0 || value > 65535) {
    return false;
  }
  port = static_cast<std::uint16_t>(value);
  key = line.substr(blank + 1, kKeyLength);
  return true;
}

inline bool WriteRendezvous(const std::string& path, std::uint16_t port, const std::string& key) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const std::string text = std::to_string(port) + " " + key + "\n";
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok != FALSE && written == text.size();
}

}  // namespace tarvik::sim::net
#endif
