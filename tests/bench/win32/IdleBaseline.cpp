// The smallest Windows window program: one dialog-like window and a message
// loop, nothing else. Run under the same Wine as the program, it shows what
// Wine itself takes for a GUI process, so the program's own share can be told
// apart (scripts/bench-idle.sh).
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int show) {
  HWND window = CreateWindowExW(0, L"STATIC", L"Idle baseline", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 520, 400, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    return 1;
  }
  ShowWindow(window, show);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
