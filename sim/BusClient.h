// A client of the machine's bus host (BusHost.h): one adapter on the host's
// bus, driven through the ten driver operations as if it were in this
// process. Writes go to the host at once and in order; the adapter's bytes
// come back as they arrive and wait here, so reads, queue and status calls,
// their time-outs and the event notification are all answered in this
// process, as a real driver answers them from its own queue.
//
// The driver lists one device, the client's adapter. When the host goes away
// the adapter is gone: it is listed no more, and every call on an open handle
// gives FT_IO_ERROR (except FT_Close), as for an adapter that was unplugged.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/FtDriver.h"
#include "sim/BusChannel.h"
#include "sim/BusProtocol.h"

namespace tarvik::sim {

class BusClient final : public FtDriver, public BusChannel {
public:
  // Connects to the host at `path` and waits for its greeting. Null with
  // `error` when nobody answers there, or the peer is not this user.
  static std::unique_ptr<BusClient> Connect(const std::string& path, std::string& error);
  // Leaves the bus: the connection ends and the reader thread is joined.
  ~BusClient() override;

  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override;
  FT_STATUS OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) override;
  FT_STATUS ResetDevice(FT_HANDLE handle) override;
  FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                        std::uint32_t writeTimeoutMs) override;
  FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) override;
  FT_STATUS Close(FT_HANDLE handle) override;
  FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask, DriverEvent* event) override;
  FT_STATUS GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                      std::uint32_t* eventWord) override;
  FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                 std::uint32_t* bytesReturned) override;
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                  std::uint32_t* bytesWritten) override;
  std::unique_ptr<DriverEvent> NewEvent() override;

  FtDriver& Driver() override { return *this; }
  const std::string& Serial() const override { return serial_; }
  void FollowSetup(SimTime bitTime) override;
  void FixBitRate(std::uint32_t bitsPerSecond) override;
  void Inject(const CanFrame& frame) override;
  void TakeTraffic(std::vector<BusTraffic>& out) override;
  void BusLoad(int length) override;
  void Plug(bool plugged) override;
  std::uint64_t ClosedHandleCalls() override;

  // False once the host has gone.
  bool Connected() const;

private:
  explicit BusClient(std::intptr_t fd);
  void ReadLoop();
  bool Post(wire::Type type, std::string_view body);
  bool SendRaw(const std::string& bytes);
  std::optional<std::string> Request(wire::Type type, std::string_view body = {});
  // Whether `handle` is the open one. Known() counts a call on any other
  // handle; Usable() also fails a handle whose adapter or host has gone. Both
  // want mutex_ held.
  bool Live(FT_HANDLE handle) const;
  bool Known(FT_HANDLE handle);
  FT_STATUS Usable(FT_HANDLE handle);

  std::intptr_t fd_;  // the socket, as the system's kind
  std::thread reader_;
  std::string serial_;

  std::mutex sendMutex_;     // one message on the socket at a time
  std::mutex requestMutex_;  // one request waiting for its reply at a time

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool greeted_ = false;
  bool connected_ = true;
  std::optional<std::string> reply_;
  std::uintptr_t handle_ = 0;  // 0: none open
  std::uintptr_t nextHandle_ = 0x7B000;
  bool dead_ = false;  // the open handle's adapter was unplugged
  bool plugged_ = true;
  std::optional<std::uint32_t> readTimeoutMs_;
  std::string rx_;
  std::size_t rxHead_ = 0;
  DriverEvent* event_ = nullptr;
  std::uint32_t mask_ = 0;
  std::uint64_t closedHandleCalls_ = 0;
};

}  // namespace tarvik::sim
