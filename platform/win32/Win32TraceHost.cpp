#include "platform/win32/Win32TraceHost.h"

#include <commdlg.h>

#include <algorithm>

#include "platform/win32/Win32TraceWindow.h"
#include "platform/win32/Win32Window.h"
#include "ui/TraceController.h"

namespace tarvik::win32 {
namespace {

// The common dialog's filter: "Candump log (*.log)\0*.log\0...\0\0"; a
// type of several extensions lists them as "*.log;*.asc", one of none is
// every file ("*.*").
std::wstring FilterList(const std::vector<TraceFileType>& types) {
  std::wstring list;
  for (const TraceFileType& type : types) {
    std::wstring patterns;
    for (const std::wstring& extension : type.extensions) {
      patterns += (patterns.empty() ? L"*." : L";*.") + extension;
    }
    if (patterns.empty()) {
      patterns = L"*.*";
    }
    list += type.description + L" (" + patterns + L")";
    list += L'\0';
    list += patterns;
    list += L'\0';
  }
  list += L'\0';
  return list;
}

// Long enough for any path the dialog hands back.
constexpr DWORD kPathChars = 32768;

// While a dialog or box owned by the trace window is up, the main window is
// disabled as its own would be: left enabled, its close box would end the
// main window under a dialog that keeps the program running, and its menu
// would open a second dialog over the first.
class HoldMainWindow {
public:
  HoldMainWindow(HWND owner, HWND main)
      : main_(owner != main && main != nullptr && IsWindowEnabled(main) != FALSE ? main : nullptr) {
    if (main_ != nullptr) {
      EnableWindow(main_, FALSE);
    }
  }
  ~HoldMainWindow() {
    if (main_ != nullptr) {
      EnableWindow(main_, TRUE);
    }
  }
  HoldMainWindow(const HoldMainWindow&) = delete;
  HoldMainWindow& operator=(const HoldMainWindow&) = delete;

private:
  HWND main_;
};

constexpr UINT kRecordingCheckMs = 500;

// The host whose thread timer is running (one program, one host).
thread_local Win32TraceHost* tCheckingHost = nullptr;

}  // namespace

Win32TraceHost::Win32TraceHost(HINSTANCE instance, Win32Window& mainWindow)
    : instance_(instance), main_(mainWindow) {}

Win32TraceHost::~Win32TraceHost() {
  SetController(nullptr);
}

void Win32TraceHost::SetController(TraceController* controller) {
  controller_ = controller;
  if (controller_ != nullptr && recordingCheck_ == 0) {
    // A thread timer: every loop of the thread (the main dialog's, a box's)
    // runs it, and it needs no window of its own.
    recordingCheck_ = SetTimer(nullptr, 0, kRecordingCheckMs, CheckRecording);
    tCheckingHost = this;
  } else if (controller_ == nullptr && recordingCheck_ != 0) {
    KillTimer(nullptr, recordingCheck_);
    recordingCheck_ = 0;
    tCheckingHost = nullptr;
  }
}

void CALLBACK Win32TraceHost::CheckRecording(HWND /*window*/, UINT /*message*/, UINT_PTR id,
                                             DWORD /*time*/) {
  Win32TraceHost* host = tCheckingHost;
  if (host == nullptr || host->recordingCheck_ != id || host->controller_ == nullptr ||
      host->main_.Handle() == nullptr || (host->window_ && host->window_->Visible())) {
    return;
  }
  host->controller_->CheckRecording();
}

void Win32TraceHost::ShowTraceWindow() {
  if (controller_ == nullptr || main_.Handle() == nullptr) {
    return;
  }
  if (!window_) {
    window_ = std::make_unique<Win32TraceWindow>(instance_, *controller_);
  }
  window_->Show(main_.Handle());
}

HWND Win32TraceHost::BoxOwner() const {
  if (window_ && window_->Visible()) {
    return window_->Handle();
  }
  return main_.Handle();
}

std::optional<std::filesystem::path> Win32TraceHost::AskFile(
    bool save, const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder, const std::wstring& name) {
  const std::wstring filter = FilterList(types);
  const std::wstring initial = folder.wstring();
  const std::wstring defaultExtension = types.empty() || types.front().extensions.empty()
                                            ? std::wstring()
                                            : types.front().extensions.front();
  std::wstring file(kPathChars, L'\0');
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), kPathChars - 1), file.begin());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = BoxOwner();
  const HoldMainWindow hold(dialog.hwndOwner, main_.Handle());
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = kPathChars;
  dialog.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  dialog.lpstrTitle = title.c_str();
  // A name typed without an extension gets the one of the type chosen.
  dialog.lpstrDefExt = defaultExtension.empty() ? nullptr : defaultExtension.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY |
                 (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  const BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
  if (chosen == FALSE) {
    return std::nullopt;
  }
  file.resize(file.find(L'\0'));
  return std::filesystem::path(file);
}

std::optional<std::filesystem::path> Win32TraceHost::AskSaveFile(
    const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder, const std::wstring& name) {
  return AskFile(true, title, types, folder, name);
}

std::optional<std::filesystem::path> Win32TraceHost::AskOpenFile(
    const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder) {
  return AskFile(false, title, types, folder, {});
}

void Win32TraceHost::ShowMessage(const std::wstring& text, const std::wstring& caption,
                                 bool error) {
  HWND owner = BoxOwner();
  const HoldMainWindow hold(owner, main_.Handle());
  MessageBoxW(owner, text.c_str(), caption.c_str(),
              static_cast<UINT>(MB_OK) | (error ? static_cast<UINT>(MB_ICONERROR)
                                                : static_cast<UINT>(MB_ICONINFORMATION)));
}

}  // namespace tarvik::win32
