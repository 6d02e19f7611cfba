// What the program's own top-level windows (the trace window, the message
// editor, the signal plot) do alike: their window class, finding one of them
// from a control, giving them the dialog keys from the thread's modal loops,
// a control's text, and where they open.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/SavedPlace.h"
#include "ui/WindowPlace.h"

namespace tarvik::win32 {

// Registers a resizable window class named `name` with the program's icon
// and the dialog colour behind its controls.
bool RegisterFramedClass(HINSTANCE instance, WNDPROC procedure, const wchar_t* name);

// Whether `window` is of the class `name` and holds its object yet.
bool IsOwnWindow(HWND window, const wchar_t* name);

// The object of class T a window procedure serves, from the window's user
// slot: on WM_NCCREATE the slot takes the one CreateWindowExW was given.
// Null for the messages that come before it.
template <typename T>
T* ObjectOf(HWND window, UINT message, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the creation data we passed.
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(static_cast<T*>(create->lpCreateParams)));
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the window's user slot holds our pointer.
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The body of a WH_MSGFILTER hook: a key meant for a window of class `name`
// or one of its controls is handed to IsDialogMessage, as a modeless
// dialog's loop would; true when that took it. `busy` is the hook's own
// flag, held while IsDialogMessage runs, which may call the hook again.
bool HandDialogKeys(int code, LPARAM lParam, const wchar_t* name, bool& busy);

std::wstring TextOf(HWND control);

// Each monitor's work area: its screen less the task bar.
std::vector<WindowRect> MonitorWorkAreas();

// Where a window opens: `place` moved onto the monitors, or the system's
// default spot at width x height where no place is known.
WindowRect OpenPlace(const SavedPlace& place, int width, int height, WindowSize least);

// `window`'s outer rectangle into `place`; shown and neither minimised nor
// maximised only, so that the place kept is the one it goes back to.
void RememberPlace(HWND window, SavedPlace& place);

}  // namespace tarvik::win32
