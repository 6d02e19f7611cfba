/*
 * Forwards the driver operations to FTD2XX.dll through function pointers that are looked up once,
 * when the driver object is constructed. Each operation tests its own pointer at the call and
 * answers kMissing when it is null; otherwise the library's status goes back to the caller as it
 * is. Counts pass through local DWORDs, which are a different type from the interface's
 * std::uint32_t, and reach the caller only through pointers that are not null. Events made here
 * carry a Win32 handle, which SetEventNotification unwraps for the library.
 */
#include "platform/win32/FtDllDriver.h"

#include <windows.h>

namespace tarvik::win32 {
namespace {

// The library's operations as it exports them (32-bit statuses and counts,
// pointer-sized handles), declared here from their documented signatures.
using ListDevicesFn = ULONG(WINAPI*)(PVOID, PVOID, DWORD);
using OpenExFn = ULONG(WINAPI*)(PVOID, DWORD, PVOID*);
using HandleFn = ULONG(WINAPI*)(PVOID);
using SetTimeoutsFn = ULONG(WINAPI*)(PVOID, ULONG, ULONG);
using GetQueueStatusFn = ULONG(WINAPI*)(PVOID, DWORD*);
using SetEventNotificationFn = ULONG(WINAPI*)(PVOID, DWORD, PVOID);
using GetStatusFn = ULONG(WINAPI*)(PVOID, DWORD*, DWORD*, DWORD*);
using ReadFn = ULONG(WINAPI*)(PVOID, LPVOID, DWORD, LPDWORD);
using WriteFn = ULONG(WINAPI*)(PVOID, LPVOID, DWORD, LPDWORD);

// Ordinals of the library's exports.
constexpr WORD kOrdinalClose = 2;
constexpr WORD kOrdinalRead = 3;
constexpr WORD kOrdinalWrite = 4;
constexpr WORD kOrdinalResetDevice = 6;
constexpr WORD kOrdinalSetTimeouts = 17;
constexpr WORD kOrdinalGetQueueStatus = 18;
constexpr WORD kOrdinalSetEventNotification = 19;
constexpr WORD kOrdinalGetStatus = 21;
constexpr WORD kOrdinalOpenEx = 27;
constexpr WORD kOrdinalListDevices = 28;

// What every operation answers while the library is missing.
constexpr FT_STATUS kMissing = FT_DEVICE_NOT_FOUND;

// Null is the one sign of a missing operation, whether the module did not load or lacks the
// ordinal. Nothing checks the cast: Fn must match the export's parameters and calling convention,
// or the call corrupts the stack.
template <typename Fn>
Fn Bind(HMODULE module, WORD ordinal) {
  if (module == nullptr) {
    return nullptr;
  }
  const FARPROC proc = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  // Through the generic function pointer type, which converts to any other.
  using Generic = void (*)();
  return reinterpret_cast<Fn>(reinterpret_cast<Generic>(proc));
}

// Owns an automatic-reset event that starts unsignalled. A successful Wait uses up the signal, so
// two Signal calls before a Wait release only one Wait. If creation failed, the handle stays null
// and each method copes with that.
class Win32Event final : public DriverEvent {
public:
  Win32Event() : handle_(CreateEventW(nullptr, FALSE, FALSE, L"")) {}
  ~Win32Event() override {
    if (handle_ != nullptr) {
      CloseHandle(handle_);
    }
  }
  Win32Event(const Win32Event&) = delete;
  Win32Event& operator=(const Win32Event&) = delete;

  bool Wait(std::uint32_t timeoutMs) override {
    if (handle_ == nullptr) {
      // Without an event the full timeout is still spent, so a caller that waits in a loop keeps
      // its pace instead of spinning.
      Sleep(timeoutMs);
      return false;
    }
    // A timeout and a failed wait both give false; only a signal gives true.
    return WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0;
  }

  void Signal() override {
    if (handle_ != nullptr) {
      SetEvent(handle_);
    }
  }

  // The handle is lent, not given: it is closed with this object.
  [[nodiscard]] HANDLE Handle() const { return handle_; }

private:
  HANDLE handle_;
};

HMODULE LoadDriverLibrary() {
  // Only the program's folder and the system folder; the process-wide default
  // (set at start-up) keeps the library's own imports to the same places.
  return LoadLibraryExW(L"FTD2XX.dll", nullptr,
                        LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

// The order of the fields matters: members are initialised as declared, so module must stay first
// for the Bind calls to see it. The pointers are valid only until the destructor frees the module.
struct FtDllDriver::Library {
  HMODULE module = LoadDriverLibrary();
  ListDevicesFn listDevices = Bind<ListDevicesFn>(module, kOrdinalListDevices);
  OpenExFn openEx = Bind<OpenExFn>(module, kOrdinalOpenEx);
  HandleFn resetDevice = Bind<HandleFn>(module, kOrdinalResetDevice);
  SetTimeoutsFn setTimeouts = Bind<SetTimeoutsFn>(module, kOrdinalSetTimeouts);
  GetQueueStatusFn getQueueStatus = Bind<GetQueueStatusFn>(module, kOrdinalGetQueueStatus);
  HandleFn close = Bind<HandleFn>(module, kOrdinalClose);
  SetEventNotificationFn setEventNotification =
      Bind<SetEventNotificationFn>(module, kOrdinalSetEventNotification);
  GetStatusFn getStatus = Bind<GetStatusFn>(module, kOrdinalGetStatus);
  ReadFn read = Bind<ReadFn>(module, kOrdinalRead);
  WriteFn write = Bind<WriteFn>(module, kOrdinalWrite);

  Library() = default;
  ~Library() {
    if (module != nullptr) {
      FreeLibrary(module);
    }
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

FtDllDriver::FtDllDriver() : library_(std::make_unique<Library>()) {}

// Defined here because the unique_ptr needs the complete Library type to delete it.
FtDllDriver::~FtDllDriver() = default;

// The operations do not consult this; it is a summary for callers that want to know beforehand.
bool FtDllDriver::Loaded() const {
  const Library& l = *library_;
  return l.module != nullptr && l.listDevices != nullptr && l.openEx != nullptr &&
         l.resetDevice != nullptr && l.setTimeouts != nullptr && l.getQueueStatus != nullptr &&
         l.close != nullptr && l.setEventNotification != nullptr && l.getStatus != nullptr &&
         l.read != nullptr && l.write != nullptr;
}

FT_STATUS FtDllDriver::ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
  if (library_->listDevices == nullptr) {
    return kMissing;
  }
  // The flags decide what arg1 is. With this one it points to a count, which is written even when
  // the call fails and is then 0 if the library stored nothing. Otherwise both arguments go
  // through untouched.
  if ((flags & FT_LIST_NUMBER_ONLY) != 0U) {
    DWORD count = 0;
    const ULONG status = library_->listDevices(&count, arg2, flags);
    if (arg1 != nullptr) {
      *static_cast<std::uint32_t*>(arg1) = static_cast<std::uint32_t>(count);
    }
    return status;
  }
  return library_->listDevices(arg1, arg2, flags);
}

// When the operation is missing, *handle is not written, so the status must be checked before the
// handle is used.
FT_STATUS FtDllDriver::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  if (library_->openEx == nullptr) {
    return kMissing;
  }
  return library_->openEx(arg, flags, handle);
}

FT_STATUS FtDllDriver::ResetDevice(FT_HANDLE handle) {
  return library_->resetDevice != nullptr ? library_->resetDevice(handle) : kMissing;
}

FT_STATUS FtDllDriver::SetTimeouts(FT_HANDLE handle, std::uint32_t readTimeoutMs,
                                   std::uint32_t writeTimeoutMs) {
  return library_->setTimeouts != nullptr
             ? library_->setTimeouts(handle, readTimeoutMs, writeTimeoutMs)
             : kMissing;
}

FT_STATUS FtDllDriver::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) {
  if (library_->getQueueStatus == nullptr) {
    return kMissing;
  }
  // Starting from 0 means a failed call that stores nothing reports no waiting bytes, not a
  // leftover value.
  DWORD count = 0;
  const ULONG status = library_->getQueueStatus(handle, &count);
  if (rxBytes != nullptr) {
    *rxBytes = static_cast<std::uint32_t>(count);
  }
  return status;
}

FT_STATUS FtDllDriver::Close(FT_HANDLE handle) {
  return library_->close != nullptr ? library_->close(handle) : kMissing;
}

FT_STATUS FtDllDriver::SetEventNotification(FT_HANDLE handle, std::uint32_t mask,
                                            DriverEvent* event) {
  if (library_->setEventNotification == nullptr) {
    return kMissing;
  }
  // Null comes back for a null event, for one of another kind and for a Win32Event whose creation
  // failed; the library is not called in these cases. It receives the bare handle without owning
  // it, so the event must outlive its use for notifications.
  void* const native = NativeEventHandle(event);
  if (native == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  return library_->setEventNotification(handle, mask, native);
}

FT_STATUS FtDllDriver::GetStatus(FT_HANDLE handle, std::uint32_t* rxBytes, std::uint32_t* txBytes,
                                 std::uint32_t* eventWord) {
  if (library_->getStatus == nullptr) {
    return kMissing;
  }
  // The library always gets three valid addresses, so a caller may pass null for the values it
  // does not need.
  DWORD rx = 0;
  DWORD tx = 0;
  DWORD events = 0;
  const ULONG status = library_->getStatus(handle, &rx, &tx, &events);
  if (rxBytes != nullptr) {
    *rxBytes = static_cast<std::uint32_t>(rx);
  }
  if (txBytes != nullptr) {
    *txBytes = static_cast<std::uint32_t>(tx);
  }
  if (eventWord != nullptr) {
    *eventWord = static_cast<std::uint32_t>(events);
  }
  return status;
}

FT_STATUS FtDllDriver::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                            std::uint32_t* bytesReturned) {
  if (library_->read == nullptr) {
    return kMissing;
  }
  // The count is capped so that it can serve as a length within the buffer: if 64 bytes were asked
  // for and the library reported 70, the caller gets 64.
  DWORD count = 0;
  const ULONG status = library_->read(handle, buffer, bytesToRead, &count);
  if (bytesReturned != nullptr) {
    // Never more than was asked for, whatever the library says.
    *bytesReturned = count <= bytesToRead ? static_cast<std::uint32_t>(count) : bytesToRead;
  }
  return status;
}

FT_STATUS FtDllDriver::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                             std::uint32_t* bytesWritten) {
  if (library_->write == nullptr) {
    return kMissing;
  }
  // The count is passed on as reported. One below bytesToWrite means only part was taken, so
  // callers need to look at it as well as at the status.
  DWORD count = 0;
  // The library's prototype takes a non-const buffer; it only reads it.
  const ULONG status = library_->write(handle, const_cast<void*>(buffer), bytesToWrite, &count);
  if (bytesWritten != nullptr) {
    *bytesWritten = static_cast<std::uint32_t>(count);
  }
  return status;
}

// The caller owns the event, which holds no reference to this driver or its library.
std::unique_ptr<DriverEvent> FtDllDriver::NewEvent() {
  return std::make_unique<Win32Event>();
}

void* NativeEventHandle(DriverEvent* event) {
  // The cast checks the real type at run time and gives null for a null pointer too, so events of
  // other drivers are recognised without touching them.
  auto* const native = dynamic_cast<Win32Event*>(event);
  return native != nullptr ? native->Handle() : nullptr;
}

}  // namespace tarvik::win32
