// The plot window and the message editor under Wine: each opens where its
// settings put it, moved onto the monitor when that place is off every one,
// and keeps its place as it is moved.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/Clock.h"
#include "layers/TraceWindowTesting.h"
#include "link/LinkState.h"
#include "platform/win32/Win32MessageEditor.h"
#include "platform/win32/Win32PlotWindow.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "ui/TraceController.h"

namespace tarvik::win32 {
namespace {

std::vector<LONG> Rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return {rect.left, rect.top, rect.right, rect.bottom};
}

std::vector<LONG> Kept(const SavedPlace& place) {
  return {place.left, place.top, place.left + place.width, place.top + place.height};
}

TEST(WindowPlaceLayerTest, ThePlotAndTheEditorOpenWhereTheyWereAndOnScreen) {
  sim::SimDriver sim;
  LinkState link;
  TraceController trace(sim, link, SystemClock());
  // The plot's place on a monitor since unplugged, the editor's on screen.
  trace.PlotSection().place.Remember({-30000, 30000, -29300, 30400});
  trace.Editor().Place().Remember({40, 60, 740, 460});
  InTraceWindow(trace, [&](HWND traceWindow, Win32TraceHost& host) {
    SendMessageW(traceWindow, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SIGNAL_PLOT, 0), 0);
    SendMessageW(traceWindow, WM_COMMAND, MAKEWPARAM(IDM_TRACE_MESSAGE_EDITOR, 0), 0);
    ASSERT_NE(host.Plot(), nullptr);
    ASSERT_NE(host.Editor(), nullptr);
    HWND plot = host.Plot()->Handle();
    HWND editor = host.Editor()->Handle();
    ASSERT_NE(plot, nullptr);
    ASSERT_NE(editor, nullptr);

    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const std::vector<LONG> plotRect = Rect(plot);
    EXPECT_EQ(plotRect,
              (std::vector<LONG>{work.left, work.bottom - 400, work.left + 700, work.bottom}));
    EXPECT_EQ(Kept(trace.PlotSection().place), plotRect);
    EXPECT_EQ(Rect(editor), (std::vector<LONG>{40, 60, 740, 460}));

    // Moved and resized, closed (hidden): the last place is kept.
    MoveWindow(editor, 120, 90, 800, 500, TRUE);
    EXPECT_EQ(Kept(trace.Editor().Place()), (std::vector<LONG>{120, 90, 920, 590}));
    SendMessageW(editor, WM_CLOSE, 0, 0);
    EXPECT_EQ(IsWindowVisible(editor), FALSE);
    EXPECT_EQ(Kept(trace.Editor().Place()), (std::vector<LONG>{120, 90, 920, 590}));
    // Minimised, it keeps the place it goes back to.
    ShowWindow(plot, SW_MINIMIZE);
    EXPECT_EQ(Kept(trace.PlotSection().place), plotRect);
  });
}

}  // namespace
}  // namespace tarvik::win32
