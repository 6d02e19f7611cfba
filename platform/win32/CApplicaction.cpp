#include "platform/win32/CApplicaction.h"

#include <objbase.h>
#include <oleauto.h>

#include <filesystem>
#include <memory>

#include "app/DriverChoice.h"
#include "app/MainDialog.h"
#include "platform/win32/ResourceStrings.h"
#include "platform/win32/TypeLibraryPath.h"
#include "platform/win32/Win32Profile.h"
#include "platform/win32/Win32TraceHost.h"
#include "platform/win32/Win32Window.h"

namespace tarvik::win32 {
namespace {

// Every success code of a registration step ends the process with 0.
int ExitCodeOf(HRESULT result) {
  return SUCCEEDED(result) ? 0 : static_cast<int>(result);
}

// Loads the program's type library: from the program's file first, then from
// the file beside it with the extension ".tlb". `loadedFrom` is the path that
// worked.
HRESULT LoadProgramTypeLibrary(HINSTANCE instance, ITypeLib** library, std::wstring& loadedFrom) {
  *library = nullptr;
  wchar_t module[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(instance, module, MAX_PATH);
  if (length == 0) {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  if (length >= MAX_PATH) {
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  std::wstring path(module, length);
  HRESULT result = LoadTypeLib(path.c_str(), library);
  if (FAILED(result)) {
    path = TypeLibraryFallbackPath(path);
    if (path.size() >= MAX_PATH) {
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    result = LoadTypeLib(path.c_str(), library);
  }
  if (SUCCEEDED(result) && *library == nullptr) {
    result = E_FAIL;
  }
  if (SUCCEEDED(result)) {
    loadedFrom = path;
  }
  return result;
}

}  // namespace

CApplicaction::CApplicaction(HINSTANCE instance) : instance_(instance) {
  lockCreated_ = InitializeCriticalSectionAndSpinCount(&lock_, 0) != FALSE;
  if (!lockCreated_) {
    initializationFailed_ = true;
  }
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(com)) {
    comInitialized_ = true;
  } else if (com != RPC_E_CHANGED_MODE || GetModuleHandleW(L"Mscoree.dll") == nullptr) {
    // Only a runtime that set COM up in the other model first may be lived
    // with; its own initialisation then stands, and is not ours to release.
    initializationFailed_ = true;
  }
}

CApplicaction::~CApplicaction() {
  if (lockCreated_) {
    DeleteCriticalSection(&lock_);
  }
  if (comInitialized_) {
    CoUninitialize();
  }
}

LONG CApplicaction::Lock() {
  return InterlockedIncrement(&lockCount_);
}

LONG CApplicaction::Unlock() {
  return InterlockedDecrement(&lockCount_);
}

int CApplicaction::Run(const std::wstring& commandLine, int showCommand) {
  const CommandLineSwitches switches = FindSwitches(commandLine);
  switch (switches.registration) {
    case Registration::Register:
      return ExitCodeOf(RegisterServer());
    case Registration::Unregister:
      return ExitCodeOf(UnregisterServer());
    case Registration::None:
      break;
  }
  // No class objects to register or revoke: nothing delays the exit.
  delayShutdown_ = false;
  PreMessageLoop(showCommand, switches);
  return kExitOk;
}

HRESULT CApplicaction::PreMessageLoop(int /*showCommand*/, const CommandLineSwitches& switches) {
  Lock();
  INT_PTR modalResult = -1;
  {
    // A window program has no console for the simulator's note; without
    // FTD2XX.dll the window opens all the same, on a driver whose calls fail.
    const ChosenDriver chosen = ChooseDriver(switches.simulate);
    Win32Window window(instance_);
    Win32Profile profile;
    const ResourceStrings strings(instance_);
    const DialogHost host{
        instance_,
        window,
        profile,
        strings,
        [this, &window] { return std::make_unique<Win32TraceHost>(instance_, window); },
        [this, &window](const tarvik::DialogDispatch& dispatch) {
          return static_cast<std::intptr_t>(RunModalDialog(instance_, window, dispatch));
        }};
    modalResult = RunMainDialog(*chosen.driver, host, DialogOptionsOf(switches));
  }
  if (modalResult == -1) {
    MessageBoxW(nullptr, kStartupFailureText, kStartupFailureCaption, MB_ICONERROR);
  }
  Unlock();
  return S_FALSE;
}

HRESULT CApplicaction::RegisterServer() {
  ITypeLib* library = nullptr;
  std::wstring path;
  HRESULT result = LoadProgramTypeLibrary(instance_, &library, path);
  if (FAILED(result) || library == nullptr) {
    return FAILED(result) ? result : E_FAIL;
  }
  // The registration function takes writable strings; these are copies.
  std::wstring helpFolder = HelpFolder(path);
  result = RegisterTypeLib(library, path.data(), helpFolder.empty() ? nullptr : helpFolder.data());
  library->Release();
  return result;
}

HRESULT CApplicaction::UnregisterServer() {
  ITypeLib* library = nullptr;
  std::wstring path;
  HRESULT result = LoadProgramTypeLibrary(instance_, &library, path);
  if (FAILED(result) || library == nullptr) {
    return FAILED(result) ? result : E_FAIL;
  }
  TLIBATTR* attributes = nullptr;
  result = library->GetLibAttr(&attributes);
  if (SUCCEEDED(result)) {
    result = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                               attributes->lcid, attributes->syskind);
    library->ReleaseTLibAttr(attributes);
  }
  library->Release();
  return result;
}

}  // namespace tarvik::win32
