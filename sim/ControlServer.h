// The control socket: the line protocol of HandleControlLine on a TCP port of
// 127.0.0.1, for end-to-end tests that drive the built programs from outside.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarvik::sim {

class SimDriver;

// The port in TARVIK_SIM_CONTROL (1..65535); nullopt when absent or invalid.
std::optional<std::uint16_t> ControlPortFromEnvironment();

class ControlServer {
public:
  explicit ControlServer(SimDriver& sim);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  // Stops accepting, ends every connection and joins every thread.
  ~ControlServer();

  // Binds 127.0.0.1:port (0: a free port) and starts listening.
  bool Start(std::uint16_t port);
  std::uint16_t Port() const { return port_; }

private:
  using Socket = std::intptr_t;
  void AcceptLoop();
  void Serve(Socket connection);

  SimDriver& sim_;
  Socket listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex connectionsMutex_;
  std::vector<std::thread> connections_;
};

}  // namespace tarvik::sim
