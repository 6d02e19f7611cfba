// The application module's run when the dialog cannot be shown: the start-up
// box of its own, with no owner, then exit code 0.
#include "platform/win32/CApplicaction.h"

#include <gtest/gtest.h>

#include <thread>

#include "e2e/Harness.h"

namespace tarvik::win32 {
namespace {

// A top-level box of this process that no window owns.
HWND FindUnownedBox() {
  struct Search {
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (process == GetCurrentProcessId() && std::wstring(name) == L"#32770" &&
            GetWindow(window, GW_OWNER) == nullptr && IsWindowVisible(window) != FALSE) {
          // NOLINTNEXTLINE(performance-no-int-to-ptr): the enumeration's context.
          reinterpret_cast<Search*>(context)->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(ApplicationTest, DialogThatCannotBeShownGivesTheStartUpBoxThenZero) {
  // A module without dialog template 101.
  CApplicaction application(GetModuleHandleW(L"kernel32.dll"));
  ASSERT_FALSE(application.InitializationFailed());

  std::wstring caption;
  std::wstring text;
  std::thread user([&] {
    HWND box = nullptr;
    e2e::WaitUntil([&] {
      box = FindUnownedBox();
      return box != nullptr;
    });
    if (box == nullptr) {
      return;
    }
    caption = e2e::WindowText(box);
    text = e2e::BoxText(box);
    e2e::PressOk(box);
  });
  EXPECT_EQ(application.Run(L"\"C:\\Tools\\tarvik.exe\"", SW_SHOWNORMAL), 0);
  user.join();

  EXPECT_EQ(caption, L"Error");
  EXPECT_EQ(text,
            L"Application window cannot be displayed.\nTry to set compatibility with 'Windows "
            L"2000'\nin file properties and run it again.");
  EXPECT_EQ(application.LockCount(), 0);
}

}  // namespace
}  // namespace tarvik::win32
