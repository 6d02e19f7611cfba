// A driver that hands every call to another one. A test driver that adds
// something to a few calls (counts what is read, watches the event) derives
// from it and overrides only those; used as it is, it lends a driver the test
// keeps to code that wants one of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "link/FtDriver.h"

namespace tarvik::test {

class ForwardingDriver : public FtDriver {
public:
  explicit ForwardingDriver(FtDriver& inner) : inner_(inner) {}

  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override {
    return inner_.ListDevices(arg1, arg2, flags);
  }
  FT_STATUS OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) override {
    return inner_.OpenEx(arg, flags, handle);
  }
  FT_STATUS ResetDevice(FT_HANDLE handle) override { return inner_.ResetDevice(handle); }
  FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                        std::uint32_t writeTimeoutMs) override {
    return inner_.SetTimeouts(handle, readTimeoutMs, writeTimeoutMs);
  }
  FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) override {
    return inner_.GetQueueStatus(handle, rxBytes);
  }
  FT_STATUS Close(FT_HANDLE handle) override { return inner_.Close(handle); }
  FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask,
                                 DriverEvent* event) override {
    return inner_.SetEventNotification(handle, mask, event);
  }
  FT_STATUS GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                      std::uint32_t* eventWord) override {
    return inner_.GetStatus(handle, rxBytes, txBytes, eventWord);
  }
  FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                 std::uint32_t* bytesReturned) override {
    return inner_.Read(handle, buffer, bytesToRead, bytesReturned);
  }
  FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                  std::uint32_t* bytesWritten) override {
    return inner_.Write(handle, buffer, bytesToWrite, bytesWritten);
  }
  std::unique_ptr<DriverEvent> NewEvent() override { return inner_.NewEvent(); }

private:
  FtDriver& inner_;
};

}  // namespace tarvik::test
