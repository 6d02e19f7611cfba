// The driver layer over the adapter vendor's FTD2XX.dll, loaded at run time and
// bound by ordinal. The library is looked for only in the program's own folder
// and in the system folder, never in the current directory or on PATH, so a
// planted copy cannot be picked up. Without the library (or with one that lacks
// an operation) every call fails: the window still runs and simply never finds
// an adapter.
#pragma once

#include <memory>

#include "link/FtDriver.h"

namespace tarvik::win32 {

class FtDllDriver final : public FtDriver {
public:
  FtDllDriver();
  ~FtDllDriver() override;
  FtDllDriver(const FtDllDriver&) = delete;
  FtDllDriver& operator=(const FtDllDriver&) = delete;

  // True when the library was found and all ten operations were bound.
  [[nodiscard]] bool Loaded() const;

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

  // A real Win32 automatic-reset event: its HANDLE is what the library signals.
  std::unique_ptr<DriverEvent> NewEvent() override;

private:
  struct Library;
  std::unique_ptr<Library> library_;
};

// The Win32 event behind a DriverEvent made by NewEvent (a HANDLE), or null
// when the event is of another kind.
void* NativeEventHandle(DriverEvent* event);

}  // namespace tarvik::win32
