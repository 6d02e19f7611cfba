// The trace window decoding with a CAN database, in-process on the real main
// dialog: its own Trace menu, which loads and unloads the database through
// the trace controller.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/Clock.h"
#include "layers/TraceWindowTesting.h"
#include "link/LinkState.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "ui/TraceController.h"

namespace tarvik::win32 {
namespace {

// A database file in the temporary folder, gone with the object.
class DatabaseFile {
public:
  explicit DatabaseFile(const std::string& text) {
    std::array<wchar_t, MAX_PATH> folder{};
    GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    path_ = std::filesystem::path(folder.data()) /
            ("tarvik-decode-" + std::to_string(GetCurrentProcessId()) + ".dbc");
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~DatabaseFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;
  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
  std::filesystem::path path_;
};

constexpr char kDbc[] =
    "VERSION \"\"\n"
    "BU_: Engine\n"
    "BO_ 256 Engine: 4 Engine\n"
    " SG_ Speed : 0|16@1+ (0.125,0) [0|8000] \"rpm\" Vector__XXX\n"
    " SG_ Gear : 16|4@1+ (1,0) [0|15] \"\" Vector__XXX\n"
    "VAL_ 256 Gear 0 \"Neutral\" 1 \"First\" ;\n";

bool Greyed(HWND traceWindow, HMENU popup, int id) {
  // What the menu is told as it opens.
  SendMessageW(traceWindow, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
  return (GetMenuState(popup, static_cast<UINT>(id), MF_BYCOMMAND) & MF_GRAYED) != 0;
}

void Choose(HWND traceWindow, int id) {
  SendMessageW(traceWindow, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

// The window's own menu bar holds the Trace popup; "Unload Database" is
// greyed while no database is loaded, and both entries are carried out by
// the controller (the file dialog's answer given by the host).
TEST(TraceDecodeLayerTest, TheTraceMenuLoadsAndUnloadsTheDatabase) {
  const DatabaseFile file(kDbc);
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());

  InTraceWindow(trace, [&](HWND traceWindow) {
    HMENU bar = GetMenu(traceWindow);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_EQ(MenuText(bar, 0), L"&Trace");
    HMENU popup = GetSubMenu(bar, 0);
    ASSERT_NE(popup, nullptr);
    ASSERT_GE(GetMenuItemCount(popup), 2);
    EXPECT_EQ(GetMenuItemID(popup, 0), static_cast<UINT>(IDM_TRACE_LOAD_DATABASE));
    EXPECT_EQ(MenuText(popup, 0), L"&Load Database...");
    EXPECT_EQ(GetMenuItemID(popup, 1), static_cast<UINT>(IDM_TRACE_UNLOAD_DATABASE));
    EXPECT_EQ(MenuText(popup, 1), L"&Unload Database");
    EXPECT_TRUE(Greyed(traceWindow, popup, IDM_TRACE_UNLOAD_DATABASE));
    EXPECT_FALSE(Greyed(traceWindow, popup, IDM_TRACE_LOAD_DATABASE));

    AnswersHost answers{file.Path()};
    trace.SetHost(&answers);
    Choose(traceWindow, IDM_TRACE_LOAD_DATABASE);
    ASSERT_NE(trace.Database(), nullptr);
    EXPECT_EQ(std::filesystem::path(trace.Settings().database), file.Path());
    EXPECT_TRUE(answers.messages.empty()) << "the file loads whole";
    EXPECT_FALSE(Greyed(traceWindow, popup, IDM_TRACE_UNLOAD_DATABASE));

    Choose(traceWindow, IDM_TRACE_UNLOAD_DATABASE);
    EXPECT_EQ(trace.Database(), nullptr);
    EXPECT_TRUE(Greyed(traceWindow, popup, IDM_TRACE_UNLOAD_DATABASE));
  });
}

}  // namespace
}  // namespace tarvik::win32
