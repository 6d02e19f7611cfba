// The driver layer: the ten operations of the adapter's driver library that the
// program uses, with their statuses. Backends: the vendor's DLL loaded at run time
// (Windows), the kernel's serial driver (Linux), and the simulator.
//
// Every backend must allow calls on one handle from three threads at once
// (dialog, watcher, receiver), as the vendor's library does.
#pragma once

#include <cstdint>
#include <memory>

namespace tarvik {

using FT_STATUS = std::uint32_t;
using FT_HANDLE = void*;

inline constexpr FT_STATUS FT_OK = 0;
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
inline constexpr FT_STATUS FT_OTHER_ERROR = 18;

inline constexpr std::uint32_t FT_LIST_NUMBER_ONLY = 0x80000000U;
inline constexpr std::uint32_t FT_LIST_BY_INDEX = 0x40000000U;
inline constexpr std::uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1U;
inline constexpr std::uint32_t FT_EVENT_RXCHAR = 1U;

// Size of the buffer that receives a serial number from FT_ListDevices.
inline constexpr std::uint32_t kSerialNumberBufferSize = 52;

// An automatic-reset event that a backend can signal when bytes arrive.
// The vendor's library signals a Win32 event handle, so each backend makes its
// own kind: the Win32 loader hands out a real event, the others a portable one.
class DriverEvent {
public:
  DriverEvent() = default;
  DriverEvent(const DriverEvent&) = delete;
  DriverEvent& operator=(const DriverEvent&) = delete;
  virtual ~DriverEvent() = default;

  // Waits until the event is signalled or `timeoutMs` has passed; resets it.
  // Returns true when it was signalled.
  virtual bool Wait(std::uint32_t timeoutMs) = 0;
  // Signals the event (used to wake a waiting receiver at shutdown, and by
  // backends that deliver notifications themselves).
  virtual void Signal() = 0;
};

class FtDriver {
public:
  FtDriver() = default;
  FtDriver(const FtDriver&) = delete;
  FtDriver& operator=(const FtDriver&) = delete;
  virtual ~FtDriver() = default;

  // With FT_LIST_NUMBER_ONLY: arg1 points to a 32-bit count, arg2 is unused.
  // With FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER: arg1 carries the index as a
  // pointer-sized value and arg2 points to a buffer of kSerialNumberBufferSize
  // bytes that receives the NUL-terminated serial number.
  virtual FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) = 0;
  // With FT_OPEN_BY_SERIAL_NUMBER: arg points to a NUL-terminated serial number.
  virtual FT_STATUS OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) = 0;
  virtual FT_STATUS ResetDevice(FT_HANDLE handle) = 0;
  virtual FT_STATUS SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                                std::uint32_t writeTimeoutMs) = 0;
  virtual FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) = 0;
  virtual FT_STATUS Close(FT_HANDLE handle) = 0;
  // `event` must come from this backend's NewEvent.
  virtual FT_STATUS SetEventNotification(FT_HANDLE handle, std::uint32_t mask,
                                         DriverEvent* event) = 0;
  virtual FT_STATUS GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                              std::uint32_t* eventWord) = 0;
  virtual FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                         std::uint32_t* bytesReturned) = 0;
  virtual FT_STATUS Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                          std::uint32_t* bytesWritten) = 0;

  // An automatic-reset, initially unsignalled event of this backend's kind.
  virtual std::unique_ptr<DriverEvent> NewEvent() = 0;
};

// A portable DriverEvent (mutex and condition variable), for backends that
// signal it themselves.
std::unique_ptr<DriverEvent> MakePortableEvent();

}  // namespace tarvik
