/*
 * Small helpers over the Win32 API for top-level windows: registering their class, recognising
 * them, routing dialog keys to them, reading a control's text, and saving and restoring where they
 * stand. HandDialogKeys climbs from the control a key was sent to up to its root window and asks
 * IsOwnWindow about that before handing the key on. RememberPlace fills a SavedPlace, and
 * OpenPlace later fits it to the work areas that AddWorkArea collects for MonitorWorkAreas.
 */
#include "platform/win32/Win32WindowKit.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace tarvik::win32 {
namespace {

// Returns TRUE even when GetMonitorInfoW fails, since FALSE would end the enumeration: a monitor
// without information is skipped and the rest are still listed.
BOOL CALLBACK AddWorkArea(HMONITOR monitor, HDC /*context*/, LPRECT /*clip*/, LPARAM data) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info) != FALSE) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the list we passed.
    reinterpret_cast<std::vector<WindowRect>*>(data)->push_back(
        {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom});
  }
  return TRUE;
}

}  // namespace

std::vector<WindowRect> MonitorWorkAreas() {
  std::vector<WindowRect> areas;
  EnumDisplayMonitors(nullptr, nullptr, AddWorkArea, reinterpret_cast<LPARAM>(&areas));
  return areas;
}

WindowRect OpenPlace(const SavedPlace& place, int width, int height, WindowSize least) {
  // Right and bottom are counted from CW_USEDEFAULT, so right less left is still the width and
  // bottom less top the height.
  return place.OpenAt({CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT + width, CW_USEDEFAULT + height},
                      MonitorWorkAreas(), least);
}

void RememberPlace(HWND window, SavedPlace& place) {
  RECT rect{};
  if (IsWindowVisible(window) == FALSE || IsIconic(window) != FALSE || IsZoomed(window) != FALSE ||
      GetWindowRect(window, &rect) == FALSE) {
    return;
  }
  place.Remember({rect.left, rect.top, rect.right, rect.bottom});
}

bool RegisterFramedClass(HINSTANCE instance, WNDPROC procedure, const wchar_t* name) {
  WNDCLASSEXW window{};
  window.cbSize = sizeof(window);
  window.lpfnWndProc = procedure;
  window.hInstance = instance;
  window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a system colour index as a brush.
  window.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  window.lpszClassName = name;
  window.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(101));
  window.hIconSm = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(101), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  return RegisterClassExW(&window) != 0;
}

bool IsOwnWindow(HWND window, const wchar_t* name) {
  // Room for 31 characters and the terminator; GetClassNameW cuts a longer class name, which would
  // then not equal `name`.
  std::array<wchar_t, 32> className{};
  return window != nullptr && GetWindowLongPtrW(window, GWLP_USERDATA) != 0 &&
         GetClassNameW(window, className.data(), static_cast<int>(className.size())) != 0 &&
         std::wstring_view(className.data()) == name;
}

bool HandDialogKeys(int code, LPARAM lParam, const wchar_t* name, bool& busy) {
  if (code != MSGF_DIALOGBOX || busy) {
    return false;
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the filter's message.
  auto* message = reinterpret_cast<MSG*>(lParam);
  if (message->message < WM_KEYFIRST || message->message > WM_KEYLAST || message->hwnd == nullptr) {
    return false;
  }
  HWND root = GetAncestor(message->hwnd, GA_ROOT);
  if (!IsOwnWindow(root, name)) {
    return false;
  }
  busy = true;
  const BOOL handled = IsDialogMessageW(root, message);
  busy = false;
  return handled != FALSE;
}

std::wstring TextOf(HWND control) {
  const int length = GetWindowTextLengthW(control);
  // One more for the terminator GetWindowTextW writes. The reported length may exceed the real
  // text, so the string is cut to what was copied.
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

}  // namespace tarvik::win32
