// A planted FTD2XX.dll: it offers the ten operations and one adapter, and
// leaves "<its own path>.loaded" beside itself as soon as a process loads it,
// so a test can tell whether the program picked it up.
#include <windows.h>

#include <cstring>

namespace {

void LeaveMark(HMODULE self) {
  wchar_t path[MAX_PATH + 16] = {};
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return;
  }
  wcscat_s(path, L".loaded");
  HANDLE mark =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark != INVALID_HANDLE_VALUE) {
    CloseHandle(mark);
  }
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    LeaveMark(self);
  }
  return TRUE;
}

__declspec(dllexport) ULONG WINAPI FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags) {
  if ((flags & 0x80000000U) != 0 && arg1 != nullptr) {
    *static_cast<DWORD*>(arg1) = 1;
  } else if (arg2 != nullptr) {
    std::memcpy(arg2, "DECOY", 6);
  }
  return 0;
}
__declspec(dllexport) ULONG WINAPI FT_OpenEx(PVOID, DWORD, PVOID* handle) {
  *handle = reinterpret_cast<PVOID>(1);
  return 0;
}
__declspec(dllexport) ULONG WINAPI FT_Close(PVOID) {
  return 0;
}
__declspec(dllexport) ULONG WINAPI FT_ResetDevice(PVOID) {
  return 0;
}
__declspec(dllexport) ULONG WINAPI FT_SetTimeouts(PVOID, ULONG, ULONG) {
  return 0;
}
__declspec(dllexport) ULONG WINAPI FT_GetQueueStatus(PVOID, DWORD* rx) {
  *rx = 0;
  return 0;
}
__declspec(dllexport) ULONG WINAPI FT_SetEventNotification(PVOID, DWORD, PVOID) {
  return 0;
}
__declspec(dllexport) ULONG WINAPI FT_GetStatus(PVOID, DWORD* rx, DWORD* tx, DWORD* events) {
  *rx = 0;
  *tx = 0;
  *events = 0;
  return 0;
}
__declspec(dllexport) ULONG WINAPI FT_Read(PVOID, LPVOID, DWORD, LPDWORD read) {
  *read = 0;
  return 0;
}
__declspec(dllexport) ULONG WINAPI FT_Write(PVOID, LPVOID, DWORD length, LPDWORD written) {
  *written = length;
  return 0;
}

}  // extern "C"
