// Works the running tarvik.exe for the screenshot script, through window
// messages as the end-to-end tests do:
//   demo-press press   set the filter to 1FE/7FF, check "Show Transmited
//                      Frame", press Init, then Transmit, and wait until the
//                      frame is shown in the receive fields
//   demo-press trace   open the acceptance filter again, press Init, open the
//                      trace window from the Trace menu and put it beside the
//                      main window, then let the demo bus fill it for a while
//   demo-press decoded press Init on the window started with -Trace and a
//                      database, make the trace window wide enough for the
//                      decoded columns, then let the demo bus fill it
//   demo-press signals in that trace window, bring the by-identifier view to
//                      the front and pick its first row (Engine), whose
//                      signals the panel under it shows after a while
//   demo-press close   send the close request and wait for the window to go
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/TraceWindowIds.h"
#include "res/TarvikResources.h"

namespace {

HWND WaitForWindow(const wchar_t* title, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    HWND window = FindWindowW(L"#32770", title);
    if (window != nullptr) {
      return window;
    }
    Sleep(100);
  }
  return nullptr;
}

std::wstring Text(HWND dialog, int id) {
  wchar_t text[64] = {};
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(GetDlgItem(dialog, id), WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 5000, &ignored);
  return text;
}

void SetText(HWND dialog, int id, const wchar_t* text) {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 5000, &ignored);
}

void Press(HWND dialog, int id) {
  PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

int PressInitAndTransmit() {
  HWND dialog = WaitForWindow(L"Tarvik - Device Present", 30);
  if (dialog == nullptr) {
    std::fprintf(stderr, "demo-press: no window with the adapter found\n");
    return 1;
  }
  SetText(dialog, IDC_TAG, L"1FE");
  SetText(dialog, IDC_MASK, L"7FF");
  Press(dialog, IDC_SHOW_TX);
  Press(dialog, IDC_INIT);
  // Frames that passed before the filter was set come in first; let them.
  Sleep(1500);
  Press(dialog, IDC_TRANSMIT);
  for (int i = 0; i < 100; ++i) {
    if (Text(dialog, IDC_RX_ID) == L"1FE" && Text(dialog, IDC_RX_DATA) == L"01 02") {
      Sleep(300);
      return 0;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "demo-press: the frame sent was not shown back\n");
  return 1;
}

int OpenTrace() {
  HWND dialog = WaitForWindow(L"Tarvik - Device Present", 30);
  if (dialog == nullptr) {
    std::fprintf(stderr, "demo-press: no window with the adapter found\n");
    return 1;
  }
  SetText(dialog, IDC_TAG, L"0");
  SetText(dialog, IDC_MASK, L"0");
  Press(dialog, IDC_INIT);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SHOW, 0), 0);
  HWND trace = nullptr;
  for (int i = 0; i < 100 && trace == nullptr; ++i) {
    Sleep(100);
    trace = FindWindowW(TARVIK_TRACE_CLASS, TARVIK_TRACE_TITLE);
  }
  if (trace == nullptr) {
    std::fprintf(stderr, "demo-press: the trace window did not open\n");
    return 1;
  }
  RECT main{};
  GetWindowRect(dialog, &main);
  SetWindowPos(trace, HWND_TOP, main.right + 16, main.top, 0, 0, SWP_NOSIZE);
  Sleep(8000);
  return 0;
}

int ShowDecoded() {
  HWND dialog = WaitForWindow(L"Tarvik - Device Present", 30);
  HWND trace = nullptr;
  for (int i = 0; i < 100 && trace == nullptr; ++i) {
    trace = FindWindowW(TARVIK_TRACE_CLASS, TARVIK_TRACE_TITLE);
    Sleep(trace == nullptr ? 100 : 0);
  }
  if (dialog == nullptr || trace == nullptr) {
    std::fprintf(stderr, "demo-press: no window with the adapter and its trace window found\n");
    return 1;
  }
  Press(dialog, IDC_INIT);
  SetWindowPos(trace, HWND_TOP, 24, 24, 1540, 640, 0);
  SetForegroundWindow(trace);
  Sleep(6000);
  return 0;
}

int ShowSignals() {
  HWND trace = FindWindowW(TARVIK_TRACE_CLASS, TARVIK_TRACE_TITLE);
  if (trace == nullptr) {
    std::fprintf(stderr, "demo-press: no trace window\n");
    return 1;
  }
  // The keys a user presses: Right on the tabs, Home in the list.
  PostMessageW(GetDlgItem(trace, IDC_TRACE_TABS), WM_KEYDOWN, VK_RIGHT, 0);
  Sleep(500);
  HWND ids = GetDlgItem(trace, IDC_TRACE_IDS);
  PostMessageW(ids, WM_KEYDOWN, VK_HOME, 0);
  PostMessageW(ids, WM_KEYUP, VK_HOME, static_cast<LPARAM>(0xC0000001U));
  Sleep(2500);
  return 0;
}

int Close() {
  HWND dialog = FindWindowW(L"#32770", L"Tarvik - Device Present");
  if (dialog == nullptr) {
    dialog = FindWindowW(L"#32770", L"Tarvik");
  }
  if (dialog == nullptr) {
    return 0;
  }
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  for (int i = 0; i < 100 && IsWindow(dialog) != FALSE; ++i) {
    Sleep(100);
  }
  return IsWindow(dialog) != FALSE ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "press") == 0) {
    return PressInitAndTransmit();
  }
  if (argc == 2 && std::strcmp(argv[1], "trace") == 0) {
    return OpenTrace();
  }
  if (argc == 2 && std::strcmp(argv[1], "decoded") == 0) {
    return ShowDecoded();
  }
  if (argc == 2 && std::strcmp(argv[1], "signals") == 0) {
    return ShowSignals();
  }
  if (argc == 2 && std::strcmp(argv[1], "close") == 0) {
    return Close();
  }
  std::fprintf(stderr, "usage: demo-press press|trace|decoded|signals|close\n");
  return 2;
}
