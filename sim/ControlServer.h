// The control socket: the line protocol of HandleControlLine on a TCP port of
// 127.0.0.1, for end-to-end tests that drive the built programs from outside.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvik::sim {

class SimDriver;

// The port in TARVIK_SIM_CONTROL (1..65535); nullopt when absent or invalid.
std::optional<std::uint16_t> ControlPortFromEnvironment();

// Serves each connection on a thread of its own, at most kMaxConnections at
// once; a connection beyond that, or one whose thread cannot be started, is
// answered "err busy" and closed. Finished connections are joined as new ones
// come in and every 100 ms, so short connections leave nothing behind.
//
// A client that stops reading cannot hold the server: a reply of which the
// client takes nothing for kSendTimeoutMs ends its connection, and stopping
// ends every connection at once.
class ControlServer {
public:
  static constexpr std::size_t kMaxConnections = 16;
  static constexpr int kSendTimeoutMs = 5000;

  explicit ControlServer(SimDriver& sim);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  // Stops accepting, ends every connection and joins every thread.
  ~ControlServer();

  // Binds 127.0.0.1:port (0: a free port) and starts listening. False when
  // the socket or its thread cannot be had.
  bool Start(std::uint16_t port);
  std::uint16_t Port() const { return port_; }
  // Connection threads not yet joined (running or just finished).
  std::size_t ConnectionThreads() const;

private:
  using Socket = std::intptr_t;
  struct Connection {
    // Closed only once its thread has been joined, so that a shutdown from
    // the destructor never reaches a descriptor the system gave out again.
    Socket socket = -1;
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  void AcceptLoop();
  void Admit(Socket connection);
  void JoinFinished();
  void Serve(Socket connection);

  SimDriver& sim_;
  Socket listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex connectionsMutex_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace tarvik::sim
