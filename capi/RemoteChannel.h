// The "socketcand://HOST:PORT/BUS" channels: an adapter served by another
// machine (tarvik-cli serve there, or any socketcand server), reached so that
// a session on it behaves as one on a local adapter. The session drives a
// stand-in adapter of the simulator on a bus of its own, and a bridge on that
// bus passes every frame between it and the server: what the server sends
// comes onto the bus (and so through the stand-in's filter and reports, time
// stamped on arrival here), and what the stand-in sends, once or from a
// periodic slot, goes to the server as it comes onto the bus. Set-up,
// pacing, echoes, slots and filters are therefore the session's own. The
// protocol carries no remote frames: the stand-in's are not passed on.
// When the server ends the connection, the stand-in is unplugged, and the
// session says the adapter is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/NetSocket.h"
#include "remote/Socketcand.h"
#include "sim/Simulator.h"

namespace tarvik::capi {

inline constexpr char kRemotePrefix[] = "socketcand://";

class RemoteChannel {
public:
  enum class Failure : std::uint8_t { None, NotRemote, BadChannel, Unreachable, Refused };

  // Connects and opens the bus in raw mode; null with `failure` set when the
  // channel is not a remote one (NotRemote), is malformed, the server cannot
  // be reached, or it refused the bus.
  static std::unique_ptr<RemoteChannel> Make(const std::string& channel, Failure& failure);

  RemoteChannel(const RemoteChannel&) = delete;
  RemoteChannel& operator=(const RemoteChannel&) = delete;
  // Ends the connection and joins its thread.
  ~RemoteChannel();

  FtDriver& Driver() { return sim_; }
  static const std::string& Serial();
  // The stand-in's bus follows a set-up at this row of the bit-rate list.
  void FollowSetup(int bitRateRow);

private:
  class Bridge;
  RemoteChannel();
  void Run();

  sim::SimDriver sim_;
  Bridge* bridge_ = nullptr;
  net::SocketsInUse sockets_;
  net::Handle socket_ = net::kInvalid;
  remote::ElementReader reader_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarvik::capi
