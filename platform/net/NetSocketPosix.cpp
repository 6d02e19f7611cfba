#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net/NetAddress.h"
#include "platform/net/NetSocket.h"

namespace tarvik::net {
namespace {

int Fd(Handle h) {
  return static_cast<int>(h);
}

bool Again() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void NonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

SocketsInUse::SocketsInUse() : ok_(true) {}
SocketsInUse::~SocketsInUse() = default;

Handle Listen(const std::string& address, std::uint16_t port, std::uint16_t& boundPort,
              std::string& error) {
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = detail::Resolve(address, service, true, found); rc != 0) {
    error = "cannot use address " + address + ": " + ::gai_strerror(rc);
    return kInvalid;
  }
  int fd = -1;
  error = "cannot listen on " + address;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 64) == 0) {
      break;
    }
    error = "cannot listen on ";
    error += address;
    error += " port ";
    error += service;
    error += ": ";
    error += std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    return kInvalid;
  }
  NonBlocking(fd);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  boundPort = detail::PortOf(bound);
  error.clear();
  return fd;
}

Handle Accept(Handle listener, std::string& peer) {
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  const int fd = ::accept(Fd(listener), reinterpret_cast<sockaddr*>(&from), &length);
  if (fd < 0) {
    return kInvalid;
  }
  NonBlocking(fd);
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  peer = detail::PeerText(from);
  return fd;
}

Handle Connect(const std::string& address, std::uint16_t port, int timeoutMs, std::string& error) {
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = detail::Resolve(address, service, false, found); rc != 0) {
    error = "cannot find " + address + ": " + ::gai_strerror(rc);
    return kInvalid;
  }
  int fd = -1;
  error = "cannot connect to " + address + " port " + service;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      continue;
    }
    NonBlocking(fd);
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int soError = 0;
      socklen_t length = sizeof soError;
      rc = ::poll(&p, 1, timeoutMs) == 1 &&
                   ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0
               ? 0
               : -1;
      errno = soError != 0 ? soError : ETIMEDOUT;
    }
    if (rc != 0) {
      error += std::string(": ") + std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    return kInvalid;
  }
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  error.clear();
  return fd;
}

long Send(Handle socket, const char* data, std::size_t size) {
  const ssize_t n = ::send(Fd(socket), data, size, MSG_NOSIGNAL);
  if (n >= 0) {
    return static_cast<long>(n);
  }
  return Again() ? 0 : -1;
}

long Receive(Handle socket, char* data, std::size_t size, bool& closed) {
  const ssize_t n = ::recv(Fd(socket), data, size, 0);
  closed = n == 0;
  if (n >= 0) {
    return static_cast<long>(n);
  }
  return Again() ? 0 : -1;
}

void ShutDown(Handle socket) {
  ::shutdown(Fd(socket), SHUT_RDWR);
}

void Close(Handle socket) {
  ::close(Fd(socket));
}

bool Poll(std::vector<PollEntry>& entries, int timeoutMs) {
  std::vector<pollfd> fds(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fds[i] = {Fd(entries[i].socket),
              static_cast<short>(POLLIN | (entries[i].wantWrite ? POLLOUT : 0)), 0};
  }
  const int rc = ::poll(fds.data(), fds.size(), timeoutMs);
  if (rc < 0) {
    return errno == EINTR;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const short r = fds[i].revents;
    entries[i].readable = (r & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    entries[i].writable = (r & POLLOUT) != 0;
  }
  return true;
}

}  // namespace tarvik::net
