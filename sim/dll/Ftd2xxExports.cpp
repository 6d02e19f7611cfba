// The simulator as a drop-in driver DLL: the ten operations the program imports
// by ordinal (see FTD2XX.def), on an adapter of the machine's shared simulated
// bus, or, with TARVIK_SIM_BUS=private or TARVIK_SIM_CONTROL set (or when the
// shared bus cannot be had), over the demo scenario of its own, with the
// control socket when TARVIK_SIM_CONTROL is set.
//
// The simulation starts on the first call, not in DllMain (no threads under the
// loader lock), and the DLL pins itself then: its threads run until the process
// ends, so it must never be unloaded under them.
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "sim/Simulator.h"

namespace {

using tarvik::sim::SimDriver;

// The driver behind the exports; `sim` is set when it is the DLL's own
// simulator (which signals a Win32 event through a callback).
struct Backend {
  tarvik::FtDriver* driver = nullptr;
  SimDriver* sim = nullptr;
};

Backend& Get() {
  static Backend backend = [] {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&Get), &self);
    Backend b;
    // Never destroyed: at process exit its threads are already gone, and
    // joining them from a static destructor would hang under the loader lock.
    std::string error;
    if (const auto path = tarvik::sim::MachineBusPath(error)) {
      if (auto channel = tarvik::sim::JoinMachineBus(*path, error)) {
        b.driver = &channel->Driver();
        channel.release();  // NOLINT(bugprone-unused-return-value)
        return b;
      }
    }
    tarvik::sim::SimOptions options;
    options.callRecordLimit = 4096;
    options.writtenLimit = 1U << 20;
    auto* created = new SimDriver(options);  // NOLINT(cppcoreguidelines-owning-memory)
    tarvik::sim::AddDemoScenario(*created);
    created->StartControlFromEnvironment();
    b.driver = created;
    b.sim = created;
    return b;
  }();
  return backend;
}

tarvik::FtDriver& Driver() {
  return *Get().driver;
}

// A Win32 event handle as the driver layer's event, for the shared bus's client.
class Win32Event final : public tarvik::DriverEvent {
public:
  explicit Win32Event(HANDLE event) : event_(event) {}
  bool Wait(std::uint32_t timeoutMs) override {
    return WaitForSingleObject(event_, timeoutMs) == WAIT_OBJECT_0;
  }
  void Signal() override { SetEvent(event_); }

private:
  HANDLE event_;
};

}  // namespace

extern "C" {

__declspec(dllexport) ULONG WINAPI FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags) {
  return Driver().ListDevices(arg1, arg2, flags);
}

__declspec(dllexport) ULONG WINAPI FT_OpenEx(PVOID arg, DWORD flags, PVOID* handle) {
  return Driver().OpenEx(arg, flags, handle);
}

__declspec(dllexport) ULONG WINAPI FT_Close(PVOID handle) {
  return Driver().Close(handle);
}

__declspec(dllexport) ULONG WINAPI FT_ResetDevice(PVOID handle) {
  return Driver().ResetDevice(handle);
}

__declspec(dllexport) ULONG WINAPI
    FT_SetTimeouts(PVOID handle, ULONG readTimeout, ULONG writeTimeout) {
  return Driver().SetTimeouts(handle, readTimeout, writeTimeout);
}

__declspec(dllexport) ULONG WINAPI FT_GetQueueStatus(PVOID handle, DWORD* rxBytes) {
  std::uint32_t rx = 0;
  const ULONG status = Driver().GetQueueStatus(handle, rxBytes != nullptr ? &rx : nullptr);
  if (rxBytes != nullptr && status == tarvik::FT_OK) {
    *rxBytes = rx;
  }
  return status;
}

// `param` is a Win32 event handle, set whenever bytes arrive.
__declspec(dllexport) ULONG WINAPI FT_SetEventNotification(PVOID handle, DWORD mask, PVOID param) {
  if (SimDriver* sim = Get().sim) {
    std::function<void()> callback;
    if (param != nullptr) {
      callback = [event = static_cast<HANDLE>(param)] { SetEvent(event); };
    }
    return sim->SetEventCallback(handle, mask, std::move(callback));
  }
  // The client signals the event under its own lock, and stops using the one
  // it had once a new one is registered: only then is that one freed.
  static std::mutex mutex;
  static std::map<PVOID, std::unique_ptr<Win32Event>> events;
  auto event =
      param != nullptr ? std::make_unique<Win32Event>(static_cast<HANDLE>(param)) : nullptr;
  const std::lock_guard lock(mutex);
  const ULONG status = Driver().SetEventNotification(handle, mask, event.get());
  if (status == tarvik::FT_OK) {
    events[handle] = std::move(event);
  }
  return status;
}

__declspec(dllexport) ULONG WINAPI
    FT_GetStatus(PVOID handle, DWORD* rxBytes, DWORD* txBytes, DWORD* eventWord) {
  std::uint32_t rx = 0;
  std::uint32_t tx = 0;
  std::uint32_t ev = 0;
  const bool given = rxBytes != nullptr && txBytes != nullptr && eventWord != nullptr;
  const ULONG status = given ? Driver().GetStatus(handle, &rx, &tx, &ev)
                             : Driver().GetStatus(handle, nullptr, nullptr, nullptr);
  if (given && status == tarvik::FT_OK) {
    *rxBytes = rx;
    *txBytes = tx;
    *eventWord = ev;
  }
  return status;
}

__declspec(dllexport) ULONG WINAPI
    FT_Read(PVOID handle, PVOID buffer, DWORD bytesToRead, DWORD* bytesReturned) {
  std::uint32_t got = 0;
  const ULONG status =
      Driver().Read(handle, buffer, bytesToRead, bytesReturned != nullptr ? &got : nullptr);
  if (bytesReturned != nullptr) {
    *bytesReturned = got;
  }
  return status;
}

__declspec(dllexport) ULONG WINAPI
    FT_Write(PVOID handle, PVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
  std::uint32_t done = 0;
  const ULONG status =
      Driver().Write(handle, buffer, bytesToWrite, bytesWritten != nullptr ? &done : nullptr);
  if (bytesWritten != nullptr) {
    *bytesWritten = done;
  }
  return status;
}

}  // extern "C"
