// The machine's simulated bus: one bus of the demo's kind that every process
// of the user on this machine can join, as a virtual CAN interface is joined.
// The first process that wants it starts the host program (tarvik-simbus),
// which serves the bus on a local socket until its last client has left;
// each client's adapter is an adapter of its own on the bus, run inside the
// host exactly as in a process's own simulator, and the client proxies the
// driver operations to it (BusClient.h). A client that ends, however it ends,
// takes only its adapter off the bus.
//
// Only the user's own processes are served. On Linux the socket is a Unix
// socket in a folder only the user may enter, and each side checks that its
// peer is the same user. On Windows the host listens on a loopback TCP port
// and writes the port and a random key to a file in the user's own folder
// (%LOCALAPPDATA%\Tarvik\simbus); a client must show the key before it is
// greeted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tarvik::sim {

class SharedBus;

class BusHost {
public:
  BusHost();
  BusHost(const BusHost&) = delete;
  BusHost& operator=(const BusHost&) = delete;
  ~BusHost();

  // Binds the socket at `path` (readable and writable by its owner only; on
  // Windows: listens on the loopback and writes the host's file there). A
  // socket left there by a host that is gone is replaced; one that a running
  // host answers on is not (`running` set). False with `error` otherwise.
  bool Listen(const std::string& path, std::string& error, bool& running);

  // Serves the bus (made here, so that a host that forks after Listen has its
  // threads in the child) until the last client has left and no other has
  // come for `linger`, or none has come within `firstWait`, or Stop(). Then
  // the socket is removed (if it is still this host's) and the bus ends.
  void Run(bool demo = true, std::chrono::milliseconds linger = std::chrono::milliseconds(1000),
           std::chrono::milliseconds firstWait = std::chrono::milliseconds(10000));
  // From any thread.
  void Stop();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::sim
