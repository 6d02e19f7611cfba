#include "platform/win32/Win32Window.h"

#include <utility>
#include <vector>

#include "res/TarvikResources.h"

namespace tarvik::win32 {
namespace {

// The box being shown on this thread, for the creation hook.
struct BoxWatch {
  Win32Window* window = nullptr;
  Win32Window::OpenBox* record = nullptr;
};
thread_local BoxWatch tBoxWatch;

bool IsMessageBoxWindow(HWND window, HWND owner) {
  wchar_t name[16] = {};
  if (GetClassNameW(window, name, 16) == 0 || std::wstring(name) != L"#32770") {
    return false;
  }
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  return (style & WS_CHILD) == 0 && GetWindow(window, GW_OWNER) == owner;
}

// Learns the window of the error box this thread is about to show, so that
// DismissBoxes can reach it even when it is asked before the box exists.
LRESULT CALLBACK BoxCreationHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE || code == HCBT_CREATEWND) {
    BoxWatch& watch = tBoxWatch;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the hook's window handle.
    auto* const created = reinterpret_cast<HWND>(wParam);
    if (watch.record != nullptr && watch.record->box == nullptr) {
      HWND owner = watch.record->owner;
      if (code == HCBT_CREATEWND) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the hook's creation data.
        const auto* const create = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
        const bool topLevel = (create->lpcs->style & WS_CHILD) == 0;
        if (topLevel && create->lpcs->hwndParent == owner) {
          watch.window->BoxCreated(*watch.record, created);
        }
      } else if (IsMessageBoxWindow(created, owner)) {
        watch.window->BoxCreated(*watch.record, created);
      }
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void PressOk(HWND box) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// What the dialog procedure needs, kept by RunModalDialog for the whole modal
// run; handed over through this thread's slot to the dialog's first message.
struct DialogBinding {
  Win32Window* window;
  const DialogDispatch* dispatch;
};
thread_local DialogBinding* tPendingBinding = nullptr;

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the window's user slot holds our pointer.
  auto* binding = reinterpret_cast<DialogBinding*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (binding == nullptr) {
    // The dialog's first message (WM_SETFONT, before WM_INITDIALOG) binds it.
    binding = tPendingBinding;
    if (binding == nullptr) {
      return FALSE;
    }
    tPendingBinding = nullptr;
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(binding));
    binding->window->Attach(dialog);
  }

  switch (message) {
    case Win32Window::kRunTasksMessage:
      binding->window->RunPostedTasks();
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
      return TRUE;
    case Win32Window::kCallMessage:
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the sender's call, alive while it waits.
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
      return TRUE;
    case WM_NCDESTROY:
      binding->window->Detach();
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      return FALSE;
    default:
      break;
  }

  std::intptr_t result = 0;
  if (!(*binding->dispatch)(message, wParam, lParam, result)) {
    return FALSE;
  }
  if (message == WM_INITDIALOG) {
    // Here the answer itself tells the dialog manager whether to set the focus.
    return static_cast<INT_PTR>(result);
  }
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
  return TRUE;
}

}  // namespace

Win32Window::Win32Window(HINSTANCE instance) : instance_(instance) {}

Win32Window::~Win32Window() {
  if (smallIcon_ != nullptr) {
    DestroyIcon(smallIcon_);
  }
  if (bigIcon_ != nullptr) {
    DestroyIcon(bigIcon_);
  }
}

void Win32Window::Attach(HWND dialog) {
  dialogThread_.store(GetCurrentThreadId());
  {
    const std::lock_guard lock(controlsMutex_);
    controls_.clear();
  }
  dialog_.store(dialog);
}

void Win32Window::Detach() {
  dialog_.store(nullptr);
  {
    const std::lock_guard lock(controlsMutex_);
    controls_.clear();
  }
  // Tasks left in the queue belong to a dialog that no longer exists.
  const std::lock_guard lock(tasksMutex_);
  tasks_.clear();
}

bool Win32Window::OnDialogThread() const {
  return GetCurrentThreadId() == dialogThread_.load();
}

void Win32Window::RunOnDialogThread(const std::function<void()>& call) {
  HWND dialog = dialog_.load();
  if (dialog == nullptr) {
    return;
  }
  if (OnDialogThread()) {
    call();
    return;
  }
  SendMessageW(dialog, kCallMessage, 0, reinterpret_cast<LPARAM>(&call));
}

void Win32Window::RunPostedTasks() {
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(tasksMutex_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) {
    task();
  }
}

void Win32Window::SetTitle(const std::wstring& text) {
  SetWindowTextW(dialog_.load(), text.c_str());
}

std::wstring Win32Window::GetItemText(int id, int limit) {
  if (limit <= 0) {
    return {};
  }
  std::vector<wchar_t> buffer(static_cast<std::size_t>(limit), L'\0');
  const UINT length = GetDlgItemTextW(dialog_.load(), id, buffer.data(), limit);
  return {buffer.data(), length < static_cast<UINT>(limit) ? length : static_cast<UINT>(limit - 1)};
}

HWND Win32Window::Control(int id) {
  HWND dialog = dialog_.load();
  if (dialog == nullptr) {
    return nullptr;
  }
  const std::lock_guard lock(controlsMutex_);
  if (const auto found = controls_.find(id); found != controls_.end()) {
    return found->second;
  }
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr) {
    controls_.emplace(id, control);
  }
  return control;
}

void Win32Window::SetItemText(int id, const std::wstring& text) {
  if (HWND control = Control(id)) {
    SetWindowTextW(control, text.c_str());
  }
}

bool Win32Window::IsChecked(int id) {
  return IsDlgButtonChecked(dialog_.load(), id) == BST_CHECKED;
}

void Win32Window::SetCheck(int id, bool checked) {
  CheckDlgButton(dialog_.load(), id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void Win32Window::AddListEntry(int id, const std::wstring& text) {
  SendDlgItemMessageW(dialog_.load(), id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int Win32Window::GetListSelection(int id) {
  return static_cast<int>(SendDlgItemMessageW(dialog_.load(), id, CB_GETCURSEL, 0, 0));
}

void Win32Window::SetListSelection(int id, int index) {
  HWND dialog = dialog_.load();
  // An index outside the entries clears the selection, whatever the list
  // control would make of it.
  const auto count = static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0));
  const int selection = (index >= 0 && index < count) ? index : -1;
  SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
}

void Win32Window::SetFocus(int id) {
  RunOnDialogThread([this, id] { ::SetFocus(GetDlgItem(dialog_.load(), id)); });
}

void Win32Window::SetIcons() {
  RunOnDialogThread([this] {
    HWND dialog = dialog_.load();
    if (smallIcon_ == nullptr) {
      smallIcon_ = static_cast<HICON>(
          LoadImageW(instance_, MAKEINTRESOURCEW(IDI_MAIN), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    }
    if (bigIcon_ == nullptr) {
      bigIcon_ = static_cast<HICON>(
          LoadImageW(instance_, MAKEINTRESOURCEW(IDI_MAIN), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    }
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  });
}

WindowRect Win32Window::GetWindowRect() {
  RECT rect{};
  ::GetWindowRect(dialog_.load(), &rect);
  return WindowRect{rect.left, rect.top, rect.right, rect.bottom};
}

void Win32Window::MoveWindow(std::int32_t left, std::int32_t top) {
  RunOnDialogThread([this, left, top] {
    SetWindowPos(dialog_.load(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  });
}

void Win32Window::Minimize() {
  // As the system menu's Minimize command does it.
  RunOnDialogThread([this] { SendMessageW(dialog_.load(), WM_SYSCOMMAND, SC_MINIMIZE, 0); });
}

bool Win32Window::IsMinimized() {
  return IsIconic(dialog_.load()) != FALSE;
}

void Win32Window::ShowErrorBox(const std::wstring& text, const std::wstring& caption) {
  HWND owner = dialog_.load();
  if (owner == nullptr) {
    // The dialog has ended: nobody is left to read the box.
    return;
  }
  std::list<OpenBox>::iterator record;
  {
    const std::lock_guard lock(boxesMutex_);
    record = boxes_.insert(boxes_.end(), OpenBox{owner, nullptr, false});
  }
  const BoxWatch previous = tBoxWatch;
  tBoxWatch = BoxWatch{this, &*record};
  HHOOK hook = SetWindowsHookExW(WH_CBT, BoxCreationHook, nullptr, GetCurrentThreadId());

  MessageBoxW(owner, text.c_str(), caption.c_str(), MB_ICONERROR);

  if (hook != nullptr) {
    UnhookWindowsHookEx(hook);
  }
  tBoxWatch = previous;
  const std::lock_guard lock(boxesMutex_);
  boxes_.erase(record);
}

void Win32Window::BoxCreated(OpenBox& record, HWND box) {
  const std::lock_guard lock(boxesMutex_);
  record.box = box;
  if (record.dismissed) {
    PressOk(box);
  }
}

void Win32Window::DismissBoxes() {
  const std::lock_guard lock(boxesMutex_);
  for (OpenBox& record : boxes_) {
    record.dismissed = true;
    if (record.box != nullptr) {
      PressOk(record.box);
    }
  }
}

void Win32Window::PostClose() {
  PostMessageW(dialog_.load(), WM_CLOSE, 0, 0);
}

void Win32Window::EndDialog(int result) {
  RunOnDialogThread([this, result] { ::EndDialog(dialog_.load(), result); });
}

void Win32Window::Post(std::function<void()> task) {
  HWND dialog = dialog_.load();
  if (dialog == nullptr) {
    return;
  }
  bool wake = false;
  {
    const std::lock_guard lock(tasksMutex_);
    wake = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  // One wake-up per batch keeps the message queue short under a stream.
  if (wake) {
    PostMessageW(dialog, kRunTasksMessage, 0, 0);
  }
}

void Win32Window::WaitDispatching(const std::function<bool()>& done) {
  if (!OnDialogThread()) {
    // Nothing to serve on another thread: just wait.
    while (!done()) {
      Sleep(5);
    }
    return;
  }
  // Serves what workers wait for (sent messages, posted tasks) and nothing
  // else: user input stays queued, so no handler runs inside another.
  while (!done()) {
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_SENDMESSAGE | QS_POSTMESSAGE, 0);
    MSG message;
    HWND dialog = dialog_.load();
    while (dialog != nullptr &&
           PeekMessageW(&message, dialog, kRunTasksMessage, kRunTasksMessage, PM_REMOVE) != FALSE) {
      DispatchMessageW(&message);
    }
    // Serves sent messages even when nothing was posted.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

INT_PTR RunModalDialog(HINSTANCE instance, Win32Window& window, const DialogDispatch& dispatch) {
  DialogBinding binding{&window, &dispatch};
  tPendingBinding = &binding;
  const INT_PTR result =
      DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), GetActiveWindow(), DialogProcedure, 0);
  tPendingBinding = nullptr;
  return result;
}

}  // namespace tarvik::win32
