#pragma once

// The address handling that both socket back ends share: the calls are the
// same on POSIX and on Winsock, only the headers differ.

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>

namespace tarvik::net::detail {

// Every address `address` names for a stream socket on `service`; the
// resolver's code, 0 when `found` holds a list to free with freeaddrinfo.
inline int Resolve(const std::string& address, const std::string& service, bool passive,
                   addrinfo*& found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  found = nullptr;
  return ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
}

// "192.0.2.1:5000" or "[::1]:5000"; "?" when the address has no name.
inline std::string PeerText(const sockaddr_storage& a) {
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  std::string text;
  if (a.ss_family == AF_INET6) {
    text.append("[").append(host).append("]");
  } else {
    text.append(host);
  }
  return text.append(":").append(service);
}

inline std::uint16_t PortOf(const sockaddr_storage& a) {
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
}

}  // namespace tarvik::net::detail
