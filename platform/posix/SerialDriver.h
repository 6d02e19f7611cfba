// The driver layer on Linux: FTDI adapters (USB vendor 0x0403) reached through
// the kernel's own serial driver (ftdi_sio, /dev/ttyUSB*), nothing proprietary.
//
// Finding and counting adapters: SerialListing (platform/posix/SerialListing.h).
//
// The line: raw (cfmakeraw: no echo, no line editing, no translation, so all
// 256 byte values pass unchanged), 8N1, no flow control, at the chip's
// power-on rate of 9600 baud. The program never sets a rate, so the adapter
// runs at whatever the chip starts with; adapters with a FIFO chip ignore it.
//
// Timeouts: FT_SetTimeouts' read time-out bounds how long Read waits for the
// requested count (it returns FT_OK with what arrived); the write time-out
// bounds Write likewise. 0 means no bound, as before the first FT_SetTimeouts.
// Close wakes every call that waits on the handle.
//
// Unplugging: the kernel hangs the tty up; from then on every call on the
// handle but Close fails with FT_IO_ERROR, as does GetQueueStatus once the
// device node is gone.
//
// The port is held exclusively while open (TIOCEXCL and an flock on it):
// a second open, by this or another program, fails with FT_DEVICE_NOT_OPENED.
//
// The roots of sysfs and /dev are arguments, so that tests can stand
// pseudo-terminals in for adapters under a small fake sysfs tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/FtDriver.h"
#include "platform/posix/SerialListing.h"

namespace tarvik {

class SerialDriver final : public FtDriver {
public:
  explicit SerialDriver(SerialPaths paths = {}, std::uint32_t baudRate = 9600);
  ~SerialDriver() override;
  SerialDriver(const SerialDriver&) = delete;
  SerialDriver& operator=(const SerialDriver&) = delete;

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

  // How many times the adapters were looked for in sysfs so far.
  [[nodiscard]] std::uint64_t ListingScans() const;
  // Whether the kernel tells of changes in /dev (else every count scans).
  [[nodiscard]] bool WatchesDevices() const;

  struct Port;

private:
  struct Access;

  // The checks every call on a handle but Close makes, in this order: the
  // handle is open, the arguments are valid, then (with `lineMutex` of the
  // port taken, when given) the line is up. `zeroed` is set to 0 once the
  // arguments have passed.
  Access Use(FT_HANDLE handle, bool argumentsValid, std::mutex Port::*lineMutex = nullptr,
             std::uint32_t* zeroed = nullptr);
  std::vector<SerialAdapter> Adapters();

  SerialPaths paths_;
  std::uint32_t baudRate_;
  std::unique_ptr<SerialListing> listing_;
  std::mutex mutex_;
  // Handles are numbers that are never reused, so a stale handle is refused
  // instead of reaching another port.
  std::uintptr_t nextHandle_ = 1;
  std::map<std::uintptr_t, std::shared_ptr<Port>> ports_;
};

}  // namespace tarvik
