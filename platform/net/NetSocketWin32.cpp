#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/net/NetAddress.h"
#include "platform/net/NetSocket.h"

namespace tarvik::net {
namespace {

SOCKET Native(Handle h) {
  return static_cast<SOCKET>(h);
}

bool Again() {
  const int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}

void NonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, static_cast<long>(FIONBIO), &on);
}

}  // namespace

SocketsInUse::SocketsInUse() {
  WSADATA data{};
  ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketsInUse::~SocketsInUse() {
  if (ok_) {
    WSACleanup();
  }
}

Handle Listen(const std::string& address, std::uint16_t port, std::uint16_t& boundPort,
              std::string& error) {
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (detail::Resolve(address, service, true, found) != 0) {
    error = "cannot use address " + address + " (Winsock error " +
            std::to_string(WSAGetLastError()) + ")";
    return kInvalid;
  }
  SOCKET s = INVALID_SOCKET;
  error = "cannot listen on " + address;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      continue;
    }
    // Another program must not take the port from under us.
    BOOL yes = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    if (bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && listen(s, 64) == 0) {
      break;
    }
    error = "cannot listen on " + address + " port " + service + " (Winsock error " +
            std::to_string(WSAGetLastError()) + ")";
    closesocket(s);
    s = INVALID_SOCKET;
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) {
    return kInvalid;
  }
  NonBlocking(s);
  sockaddr_storage bound{};
  int length = sizeof bound;
  getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
  boundPort = detail::PortOf(bound);
  error.clear();
  return static_cast<Handle>(s);
}

Handle Accept(Handle listener, std::string& peer) {
  sockaddr_storage from{};
  int length = sizeof from;
  const SOCKET s = accept(Native(listener), reinterpret_cast<sockaddr*>(&from), &length);
  if (s == INVALID_SOCKET) {
    return kInvalid;
  }
  NonBlocking(s);
  BOOL yes = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  peer = detail::PeerText(from);
  return static_cast<Handle>(s);
}

Handle Connect(const std::string& address, std::uint16_t port, int timeoutMs, std::string& error) {
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (detail::Resolve(address, service, false, found) != 0) {
    error = "cannot find " + address;
    return kInvalid;
  }
  SOCKET s = INVALID_SOCKET;
  error = "cannot connect to " + address + " port " + service;
  for (addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      continue;
    }
    NonBlocking(s);
    int rc = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
      WSAPOLLFD p{};
      p.fd = s;
      p.events = POLLWRNORM;
      int soError = 0;
      int length = sizeof soError;
      rc = WSAPoll(&p, 1, timeoutMs) == 1 &&
                   getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError),
                              &length) == 0 &&
                   soError == 0
               ? 0
               : -1;
    }
    if (rc != 0) {
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) {
    return kInvalid;
  }
  BOOL yes = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  error.clear();
  return static_cast<Handle>(s);
}

long Send(Handle socket, const char* data, std::size_t size) {
  const int n = send(Native(socket), data, static_cast<int>(size), 0);
  if (n >= 0) {
    return n;
  }
  return Again() ? 0 : -1;
}

long Receive(Handle socket, char* data, std::size_t size, bool& closed) {
  const int n = recv(Native(socket), data, static_cast<int>(size), 0);
  closed = n == 0;
  if (n >= 0) {
    return n;
  }
  return Again() ? 0 : -1;
}

void ShutDown(Handle socket) {
  shutdown(Native(socket), SD_BOTH);
}

void Close(Handle socket) {
  closesocket(Native(socket));
}

bool Poll(std::vector<PollEntry>& entries, int timeoutMs) {
  std::vector<WSAPOLLFD> fds(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fds[i].fd = Native(entries[i].socket);
    fds[i].events = static_cast<short>(POLLRDNORM | (entries[i].wantWrite ? POLLWRNORM : 0));
    fds[i].revents = 0;
  }
  if (fds.empty()) {
    Sleep(static_cast<DWORD>(timeoutMs));
    return true;
  }
  const int rc = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (rc == SOCKET_ERROR) {
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const short r = fds[i].revents;
    entries[i].readable = (r & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
    entries[i].writable = (r & POLLWRNORM) != 0;
  }
  return true;
}

}  // namespace tarvik::net
