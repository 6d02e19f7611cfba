// The thread that reads the adapter's byte stream into the ReceiveBuffer.
//
// It waits for the watcher to open the adapter (looking every 100 ms), asks
// the driver to signal its event when bytes arrive, and then, turn after turn,
// waits at most 250 ms for the event, asks for the driver's status and reads
// 500 bytes at a time for as long as the status still reports bytes queued.
// A driver signals arrivals, not bytes still waiting, so a burst that arrived
// with one signal is read at once and not 500 bytes per 250 ms wait. The
// drain stops after kDrainReads reads so the dialog gets its turn and a stop
// request is seen; the next turn then goes on reading without waiting. While
// no adapter is present it sleeps 111 ms a turn. Every newly opened handle gets the notification
// again: without it a re-plugged adapter would be read only when its status bit happened to be set.
//
// Driver calls are made under handleGuard held shared, with devicePresent and
// the handle checked under it, so no call falls on a closed handle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "base/Clock.h"
#include "base/StopSignal.h"
#include "link/FtDriver.h"
#include "link/LinkState.h"
#include "link/ReceiveBuffer.h"

namespace tarvik {

class Receiver {
public:
  static constexpr std::chrono::milliseconds kEventWait{250};
  static constexpr std::chrono::milliseconds kWaitForAdapter{100};
  static constexpr std::chrono::milliseconds kIdleTurn{111};
  static constexpr std::uint32_t kChunkSize = 500;
  // Reads a turn makes at most while bytes stay queued.
  static constexpr std::uint32_t kDrainReads = 16;

  // The dialog's side; every call comes on the receiver's thread.
  class Client {
  public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    virtual ~Client() = default;
    // The driver refused to signal the event for a new handle.
    virtual void OnNotificationFailed() = 0;
    // The longest wait before the next turn; `normal` unless the dialog wants
    // the thread back sooner (a display refresh is owed).
    virtual std::chrono::milliseconds WaitLimit(std::chrono::milliseconds normal) = 0;
    // After every turn.
    virtual void AfterTurn() = 0;
    // A chunk was read, at `hostTimeUs` (the clock's WallTimeUs); the frames
    // it completes follow through the sink.
    virtual void OnChunkRead(std::int64_t /*hostTimeUs*/) {}
  };

  // `openGeneration` is the watcher's count of adapters taken
  // (DeviceWatcher::OpenGeneration): a new value means a new handle to register.
  Receiver(FtDriver& driver, LinkState& link, const std::atomic<std::uint32_t>& openGeneration,
           ReceiveBuffer& buffer, ReceiveBuffer::Sink& sink, Client& client, Clock& clock);
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  // Stops and joins the thread if that has not been done.
  ~Receiver();

  // Creates the event and starts the thread (once; later calls do nothing).
  // False when the thread could not be started: the receiver then counts as
  // ended and nothing is read.
  bool Start();
  // Asks the thread to end; wakes it from its sleeps and its event wait.
  void RequestStop();
  // True once the thread has returned (or when it was never started).
  [[nodiscard]] bool Ended() const { return ended_.load(); }
  void Join();

private:
  void Run();
  void Register();
  // Reads while the driver reports bytes queued; true when it stopped at
  // kDrainReads with bytes perhaps still queued. `continuing`: the previous
  // turn stopped so.
  bool ReadTurn(std::uint8_t* chunk, bool continuing);

  FtDriver& driver_;
  LinkState& link_;
  const std::atomic<std::uint32_t>& openGeneration_;
  ReceiveBuffer& buffer_;
  ReceiveBuffer::Sink& sink_;
  Client& client_;
  Clock& clock_;
  StopSignal stop_;
  std::unique_ptr<DriverEvent> event_;
  // The generation whose handle's notification was asked for last (whatever
  // the answer), so that each opened handle is registered once.
  std::uint32_t registered_ = 0;
  bool anyRegistered_ = false;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> ended_{true};
};

}  // namespace tarvik
