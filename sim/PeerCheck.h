// The other end of a local socket must be this user: the bus's socket lives in
// a private folder, but its peer is outside input all the same.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tarvik::sim {

inline bool PeerIsThisUser(int fd, std::string& why) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
    why = "the peer of the socket cannot be told";
    return false;
  }
  if (peer.uid != ::geteuid()) {
    why = "the peer of the socket is another user (uid " + std::to_string(peer.uid) + ")";
    return false;
  }
  return true;
}

}  // namespace tarvik::sim
