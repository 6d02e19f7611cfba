// The simulator as a drop-in driver DLL: the ten operations the program imports
// by ordinal (see FTD2XX.def), over the demo scenario, with the control socket
// when TARVIK_SIM_CONTROL is set.
//
// The simulation starts on the first call, not in DllMain (no threads under the
// loader lock), and the DLL pins itself then: its threads run until the process
// ends, so it must never be unloaded under them.
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "sim/Simulator.h"

namespace {

using tarvik::sim::SimDriver;

SimDriver& Sim() {
  static SimDriver* sim = [] {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&Sim), &self);
    tarvik::sim::SimOptions options;
    options.callRecordLimit = 4096;
    options.writtenLimit = 1U << 20;
    // Never destroyed: at process exit its threads are already gone, and
    // joining them from a static destructor would hang under the loader lock.
    auto* created = new SimDriver(options);  // NOLINT(cppcoreguidelines-owning-memory)
    tarvik::sim::AddDemoScenario(*created);
    created->StartControlFromEnvironment();
    return created;
  }();
  return *sim;
}

}  // namespace

extern "C" {

__declspec(dllexport) ULONG WINAPI FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags) {
  return Sim().ListDevices(arg1, arg2, flags);
}

__declspec(dllexport) ULONG WINAPI FT_OpenEx(PVOID arg, DWORD flags, PVOID* handle) {
  return Sim().OpenEx(arg, flags, handle);
}

__declspec(dllexport) ULONG WINAPI FT_Close(PVOID handle) {
  return Sim().Close(handle);
}

__declspec(dllexport) ULONG WINAPI FT_ResetDevice(PVOID handle) {
  return Sim().ResetDevice(handle);
}

__declspec(dllexport) ULONG WINAPI
    FT_SetTimeouts(PVOID handle, ULONG readTimeout, ULONG writeTimeout) {
  return Sim().SetTimeouts(handle, readTimeout, writeTimeout);
}

__declspec(dllexport) ULONG WINAPI FT_GetQueueStatus(PVOID handle, DWORD* rxBytes) {
  std::uint32_t rx = 0;
  const ULONG status = Sim().GetQueueStatus(handle, rxBytes != nullptr ? &rx : nullptr);
  if (rxBytes != nullptr && status == tarvik::FT_OK) {
    *rxBytes = rx;
  }
  return status;
}

// `param` is a Win32 event handle, set whenever bytes arrive.
__declspec(dllexport) ULONG WINAPI FT_SetEventNotification(PVOID handle, DWORD mask, PVOID param) {
  std::function<void()> callback;
  if (param != nullptr) {
    callback = [event = static_cast<HANDLE>(param)] { SetEvent(event); };
  }
  return Sim().SetEventCallback(handle, mask, std::move(callback));
}

__declspec(dllexport) ULONG WINAPI
    FT_GetStatus(PVOID handle, DWORD* rxBytes, DWORD* txBytes, DWORD* eventWord) {
  std::uint32_t rx = 0;
  std::uint32_t tx = 0;
  std::uint32_t ev = 0;
  const bool given = rxBytes != nullptr && txBytes != nullptr && eventWord != nullptr;
  const ULONG status = given ? Sim().GetStatus(handle, &rx, &tx, &ev)
                             : Sim().GetStatus(handle, nullptr, nullptr, nullptr);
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
      Sim().Read(handle, buffer, bytesToRead, bytesReturned != nullptr ? &got : nullptr);
  if (bytesReturned != nullptr) {
    *bytesReturned = got;
  }
  return status;
}

__declspec(dllexport) ULONG WINAPI
    FT_Write(PVOID handle, PVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
  std::uint32_t done = 0;
  const ULONG status =
      Sim().Write(handle, buffer, bytesToWrite, bytesWritten != nullptr ? &done : nullptr);
  if (bytesWritten != nullptr) {
    *bytesWritten = done;
  }
  return status;
}

}  // extern "C"
