#include "platform/win32/Win32TraceHost.h"

#include <commdlg.h>

#include <algorithm>
#include <array>

#include "platform/win32/Win32MessageEditor.h"
#include "platform/win32/Win32PlotWindow.h"
#include "platform/win32/Win32TraceWindow.h"
#include "platform/win32/Win32Window.h"
#include "res/TarvikResources.h"
#include "ui/RecordSplit.h"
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

// What the record dialog's hook works on: the fields to fill and to give back.
struct SplitFields {
  RecordSplit* split;
  const std::wstring* title;
};

std::wstring FieldText(HWND child, int id) {
  std::array<wchar_t, 64> text{};
  GetDlgItemTextW(child, id, text.data(), static_cast<int>(text.size()));
  return text.data();
}

// The template's row starts at the dialog's left edge; the dialog's own
// rows start right of its places bar. Moves the label under "File name:" and
// the fields under the name field, once the dialog has laid itself out.
void AlignSplitFields(HWND child) {
  HWND dialog = GetParent(child);
  constexpr int kNameLabel = 0x442;  // stc3
  constexpr int kNameCombo = 0x47C;  // cmb13, the name field of the newer dialogs
  constexpr int kNameEdit = 0x480;   // edt1, of the older
  HWND nameLabel = GetDlgItem(dialog, kNameLabel);
  HWND nameField = GetDlgItem(dialog, kNameCombo);
  if (nameField == nullptr) {
    nameField = GetDlgItem(dialog, kNameEdit);
  }
  HWND label = GetDlgItem(child, IDC_SPLIT_LABEL);
  HWND size = GetDlgItem(child, IDC_SPLIT_SIZE);
  if (nameLabel == nullptr || nameField == nullptr || label == nullptr || size == nullptr) {
    return;
  }
  const auto leftIn = [child](HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    POINT corner{rect.left, rect.top};
    ScreenToClient(child, &corner);
    return corner.x;
  };
  const int labelShift = leftIn(nameLabel) - leftIn(label);
  const int fieldShift = leftIn(nameField) - leftIn(size);
  if (labelShift <= 0 || fieldShift <= 0) {
    return;
  }
  for (const int id : {IDC_SPLIT_LABEL, IDC_SPLIT_SIZE, IDC_SPLIT_SIZE_UNIT, IDC_SPLIT_TIME,
                       IDC_SPLIT_TIME_UNIT, IDC_SPLIT_HINT}) {
    HWND control = GetDlgItem(child, id);
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, child, reinterpret_cast<POINT*>(&rect), 2);
    const int shift = id == IDC_SPLIT_LABEL ? labelShift : fieldShift;
    SetWindowPos(control, nullptr, rect.left + shift, rect.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The hook of the "Split at" fields' child dialog: fills them when it opens,
// and on OK keeps the dialog open with a box for a field it cannot take, or
// hands both fields back.
UINT_PTR CALLBACK SplitFieldsHook(HWND child, UINT message, WPARAM /*wParam*/, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const auto* dialog = reinterpret_cast<const OPENFILENAMEW*>(lParam);
    auto* fields = reinterpret_cast<SplitFields*>(dialog->lCustData);
    SetWindowLongPtrW(child, DWLP_USER, reinterpret_cast<LONG_PTR>(fields));
    SetDlgItemTextW(child, IDC_SPLIT_SIZE, fields->split->megabytes.c_str());
    SetDlgItemTextW(child, IDC_SPLIT_TIME, fields->split->minutes.c_str());
    return TRUE;
  }
  if (message != WM_NOTIFY) {
    return FALSE;
  }
  const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
  if (code == CDN_INITDONE) {
    AlignSplitFields(child);
    return FALSE;
  }
  if (code != CDN_FILEOK) {
    return FALSE;
  }
  auto* fields = reinterpret_cast<SplitFields*>(GetWindowLongPtrW(child, DWLP_USER));
  if (fields == nullptr) {
    return FALSE;
  }
  const RecordSplit typed{FieldText(child, IDC_SPLIT_SIZE), FieldText(child, IDC_SPLIT_TIME)};
  const std::wstring error = RecordSplitError(typed);
  if (error.empty()) {
    *fields->split = typed;
    return FALSE;
  }
  MessageBoxW(GetParent(child), error.c_str(), fields->title->c_str(), MB_OK | MB_ICONWARNING);
  HWND wrong =
      GetDlgItem(child, SplitFieldNumber(typed.megabytes) ? IDC_SPLIT_TIME : IDC_SPLIT_SIZE);
  SetFocus(wrong);
  SendMessageW(wrong, EM_SETSEL, 0, -1);
  // Not closed: the user mends the field.
  SetWindowLongPtrW(child, DWLP_MSGRESULT, 1);
  return TRUE;
}

// The host whose thread timer is running (one program, one host).
thread_local Win32TraceHost* tCheckingHost = nullptr;

}  // namespace

Win32TraceHost::Win32TraceHost(HINSTANCE instance, Win32Window& mainWindow)
    : instance_(instance), main_(mainWindow) {}

Win32TraceHost::~Win32TraceHost() {
  editor_.reset();
  plot_.reset();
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
    // The window is bound to the controller set at this moment; a later SetController does not
    // rebind it.
    window_ = std::make_unique<Win32TraceWindow>(instance_, *controller_);
  }
  window_->Show(main_.Handle());
}

void Win32TraceHost::ShowMessageEditor() {
  if (controller_ == nullptr || main_.Handle() == nullptr) {
    return;
  }
  if (!editor_) {
    editor_ = std::make_unique<Win32MessageEditor>(instance_, *controller_, *this);
  }
  editor_->Show(main_.Handle());
}

void Win32TraceHost::ShowPlotWindow() {
  if (controller_ == nullptr || main_.Handle() == nullptr) {
    return;
  }
  if (!plot_) {
    plot_ = std::make_unique<Win32PlotWindow>(instance_, *controller_, *this);
  }
  plot_->Show(main_.Handle());
}

HWND Win32TraceHost::BoxOwner() const {
  if (window_ && window_->Visible()) {
    return window_->Handle();
  }
  return main_.Handle();
}

std::optional<std::filesystem::path> Win32TraceHost::AskFile(
    bool save, const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder, const std::wstring& name, RecordSplit* split) {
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
  SplitFields fields{split, &title};
  if (split != nullptr) {
    // A child dialog of our own under the dialog's controls. (Windows shows
    // a dialog with a hook in its older Explorer look.)
    dialog.Flags |= OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_ENABLESIZING;
    dialog.hInstance = instance_;
    dialog.lpTemplateName = MAKEINTRESOURCEW(IDD_RECORD_SPLIT);
    dialog.lpfnHook = SplitFieldsHook;
    dialog.lCustData = reinterpret_cast<LPARAM>(&fields);
  }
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
  return AskFile(true, title, types, folder, name, nullptr);
}

std::optional<std::filesystem::path> Win32TraceHost::AskRecordFile(
    const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder, const std::wstring& name, RecordSplit& split) {
  // The fields go back only with a file: Cancel leaves them as they were.
  RecordSplit typed = split;
  auto file = AskFile(true, title, types, folder, name, &typed);
  if (file) {
    split = typed;
  }
  return file;
}

std::optional<std::filesystem::path> Win32TraceHost::AskOpenFile(
    const std::wstring& title, const std::vector<TraceFileType>& types,
    const std::filesystem::path& folder) {
  return AskFile(false, title, types, folder, {}, nullptr);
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
