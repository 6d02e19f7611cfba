// The application module: what the process keeps from start to end (a lock,
// COM, the instance handle) and the run sequence, which either registers the
// type library or runs the main dialog modally.
#pragma once

#include <windows.h>

#include <string>

#include "app/CommandLine.h"

namespace tarvik::win32 {

class CApplicaction {
public:
  // Creates the lock and initialises COM for multithreaded use; a failure sets
  // InitializationFailed().
  explicit CApplicaction(HINSTANCE instance);
  // Frees the lock; releases COM if it was initialised here.
  ~CApplicaction();
  CApplicaction(const CApplicaction&) = delete;
  CApplicaction& operator=(const CApplicaction&) = delete;

  [[nodiscard]] bool InitializationFailed() const { return initializationFailed_; }
  [[nodiscard]] LONG LockCount() const { return lockCount_; }
  LONG Lock();
  LONG Unlock();

  // Reads `commandLine` for the switches and does their work, or runs the
  // dialog. Returns the process's exit code.
  int Run(const std::wstring& commandLine, int showCommand);

  // The registration switches (no window): 0 on success, else the HRESULT of
  // the step that failed.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

private:
  // The step before the message loop: the modal run of the main dialog. Gives
  // S_FALSE: the dialog's own loop has run, no other follows.
  HRESULT PreMessageLoop(int showCommand, const CommandLineSwitches& switches);

  HINSTANCE instance_;
  CRITICAL_SECTION lock_{};
  bool lockCreated_ = false;
  volatile LONG lockCount_ = 0;
  bool comInitialized_ = false;
  bool initializationFailed_ = false;
  // The program registers no class objects, so nothing ever has to wait for
  // one before exit; switched off when the run starts.
  bool delayShutdown_ = true;
};

// The start-up failure box's texts; they are the program's, not the table's.
inline constexpr const wchar_t* kStartupFailureText =
    L"Application window cannot be displayed.\nTry to set compatibility with 'Windows "
    L"2000'\nin file properties and run it again.";
inline constexpr const wchar_t* kStartupFailureCaption = L"Error";

}  // namespace tarvik::win32
