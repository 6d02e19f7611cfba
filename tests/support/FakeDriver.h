// A small driver for the dialog's tests: adapters that are plugged and
// unplugged at will, bytes put into the program's receive stream by hand,
// operations that fail on demand, and a record of every call. No bus and no
// thread of its own, so what a test sees depends only on what it staged.
//
// Handles are never reused, so a call on a closed or unknown handle is always
// caught (ClosedHandleCalls must stay 0).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/FtDriver.h"
#include "sim/DriverOp.h"

namespace tarvik::test {

// Calls are named as the simulator names them.
using Op = sim::DriverOp;

struct Call {
  Op op;
  std::string serial;  // empty for calls on no device
  FT_STATUS status;
};

class FakeDriver final : public FtDriver {
public:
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
  std::unique_ptr<DriverEvent> NewEvent() override { return MakePortableEvent(); }

  // ---- staging ----
  void AddAdapter(const std::string& serial, bool plugged = true);
  void Plug(const std::string& serial);
  // Every later call on its handles fails (a close succeeds).
  void Unplug(const std::string& serial);
  // The next `times` calls of `op` on `serial` fail (times < 0: every call).
  void Fail(const std::string& serial, Op op, int times = -1);
  // Bytes for the program to read from the open handle of `serial`; the
  // registered event is signalled. False without an open handle.
  bool Inject(const std::string& serial, const std::vector<std::uint8_t>& bytes);

  // ---- the record ----
  std::vector<std::uint8_t> Written(const std::string& serial) const;
  void ClearWritten(const std::string& serial);
  std::vector<Call> Calls() const;
  std::size_t CallCount(Op op, const std::string& serial = {}) const;
  std::size_t ClosedHandleCalls() const;
  std::size_t OpenHandles(const std::string& serial) const;
  // Handles that got the notification, in order.
  std::size_t Registrations(const std::string& serial) const;
  std::size_t BytesWaiting(const std::string& serial) const;

private:
  struct Adapter {
    std::string serial;
    bool plugged = true;
    std::vector<std::uint8_t> written;
    std::map<Op, int> failures;
  };
  struct Handle {
    std::string serial;
    bool open = true;
    bool dead = false;  // its adapter was unplugged while it was open
    DriverEvent* event = nullptr;
    std::deque<std::uint8_t> pending;
  };

  Adapter* FindAdapter(const std::string& serial);
  // The live handle, or null after counting a call on a closed or unknown one.
  Handle* Use(FT_HANDLE handle);
  FT_STATUS Record(Op op, const std::string& serial, FT_STATUS status);
  bool ShouldFail(const std::string& serial, Op op);

  mutable std::mutex mutex_;
  std::vector<Adapter> adapters_;
  std::map<std::uintptr_t, Handle> handles_;
  std::uintptr_t nextHandle_ = 0x1000;
  std::vector<Call> calls_;
  std::size_t closedHandleCalls_ = 0;
  std::map<std::string, std::size_t> registrations_;
};

}  // namespace tarvik::test
