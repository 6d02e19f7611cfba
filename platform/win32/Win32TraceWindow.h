// The trace window on Win32: the chronological and the by-identifier view of
// the trace in two virtual list views (owner data: a million rows cost only
// the rows on screen), the filter field, the status line with a strip chart
// of bus load, the replay controls and the choice of timing for the next
// replay.
//
// Everything it shows comes from the trace controller, which it polls on a
// window timer about 30 times a second; no other thread ever reaches it. The
// chronological list follows the newest row while its last row is in sight;
// scrolled away (or with Pause checked) it stays where it is.
//
// It is a top-level window owned by the main dialog: the dialog's modal loop
// serves it, and it is destroyed with the dialog. That loop gives only the
// dialog's own messages the dialog keys; a message filter of the thread, set
// while the window exists, gives the trace window's keys the same handling
// (Tab and Shift+Tab through its controls, the underlined letters).
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/Win32DecodedColumns.h"
#include "platform/win32/Win32SignalPanel.h"
#include "trace/TraceStats.h"

namespace tarvik {
class TraceController;
}

namespace tarvik::win32 {

class Win32TraceWindow {
public:
  static constexpr UINT_PTR kPollTimer = 1;
  static constexpr UINT kPollMs = 33;

  Win32TraceWindow(HINSTANCE instance, TraceController& controller);
  // Destroys the window if it is still there.
  ~Win32TraceWindow();
  Win32TraceWindow(const Win32TraceWindow&) = delete;
  Win32TraceWindow& operator=(const Win32TraceWindow&) = delete;

  // Creates the window on first use, then shows and raises it.
  void Show(HWND owner);
  void Destroy();
  [[nodiscard]] HWND Handle() const { return window_; }
  [[nodiscard]] bool Visible() const { return window_ != nullptr && IsWindowVisible(window_); }

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ChartProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK DialogKeysFilter(int code, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ListProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR data);
  static bool RegisterClasses(HINSTANCE instance);

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // A command of the window's Trace menu, for the controller.
  void OnMenuCommand(int id);
  void CreateControls();
  void Layout();
  void PlaceHeadingTips();
  // Where the last heading of each list ends (chronological, by identifier).
  [[nodiscard]] std::pair<int, int> HeadingsEnd() const;
  void ApplySettings();
  void RememberPlace();
  // `onTimer`: the timer's poll, which may hold back a repaint of rows
  // flooding by; every other poll is the user's doing and repaints.
  void Poll(bool onTimer = false);
  // The decoded columns there while a database is loaded; `repaint`: their
  // rows drawn anew even when the database seems the same.
  void SyncDecoded(bool repaint);
  // The signal panel there while a database is loaded and the identifiers
  // are in front, showing the row picked.
  void UpdateSignalPanel();
  // The by-identifier row picked: the focused one if selected, else the
  // first selected.
  [[nodiscard]] std::optional<std::size_t> CurrentIdRow() const;
  void ApplyFilter();
  void UpdateStatus();
  void DrawStatus(HDC context, const RECT& area);
  void UpdateReplay();
  void ShowView(int index);
  // Brings the newest row into sight while the list follows it.
  void FollowNewest();
  // Moves the chronological list's selection and focus up by the rows that
  // left at the front.
  void DropFrontRows(std::size_t removed);
  // A by-identifier row by what it counts, not by its place.
  struct IdKey {
    std::uint32_t id = 0;
    std::uint8_t kind = 0;
    bool focused = false;
  };
  [[nodiscard]] std::vector<IdKey> SelectedIds() const;
  void SelectIds(const std::vector<IdKey>& keys);
  void SortIds(int column);
  void ShowSortArrow();
  void CopySelection();
  // Ctrl+A: every row of `list`, drawn once.
  void SelectAll(HWND list);
  LRESULT OnNotify(const NMHDR& header);
  void OnGetDispInfo(NMLVDISPINFOW& info);
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw);
  void PaintChart(HWND chart);
  // Invalidates the rows of a list, not its header: a list has no
  // WS_CLIPCHILDREN, so invalidating all of it repaints the header as well.
  static void InvalidateRows(HWND list);
  [[nodiscard]] int Scale(int pixels) const;
  [[nodiscard]] HWND Item(int id) const { return GetDlgItem(window_, id); }

  HINSTANCE instance_;
  TraceController& controller_;
  HWND window_ = nullptr;
  HWND rows_ = nullptr;
  HWND ids_ = nullptr;
  // Controls read or written at every poll, found once (under Wine each
  // GetDlgItem is a call to the server).
  HWND statusLine_ = nullptr;
  HWND statusTip_ = nullptr;
  // The headings' tips: which clock each time column is of.
  HWND headingTips_ = nullptr;
  std::vector<std::wstring> tipTexts_;
  std::pair<int, int> headingsEnd_{-1, -1};
  HWND chart_ = nullptr;
  HWND pauseBox_ = nullptr;
  HWND filterError_ = nullptr;
  HWND lastFocus_ = nullptr;
  HHOOK keysFilter_ = nullptr;
  // The replay's check box, as wide as its text.
  int replayFastWidth_ = 0;
  // The chart's labels in the window's font: the widest, and a line's height.
  int chartLabelWidth_ = 30;
  int chartTextHeight_ = 13;
  HFONT font_ = nullptr;
  HFONT fixedFont_ = nullptr;
  // A digit's width in the lists' font.
  int charWidth_ = 8;
  DecodedColumns decoded_;
  Win32SignalPanel signalPanel_;
  // The by-identifier selection is being put back on its identifiers.
  bool movingIds_ = false;
  int dpi_ = 96;
  int view_ = 0;
  // What the lists have been told.
  std::size_t shownRows_ = 0;
  std::size_t shownIds_ = 0;
  // The chronological list follows the newest row; followedTop_ is its top
  // row as the last poll left it, to tell the user's moves from the polls'.
  bool followRows_ = true;
  int followedTop_ = -1;
  // The views were rebuilt (filter, clear): the lists start over.
  bool listsReset_ = false;
  bool replayShown_ = false;
  bool replayPaused_ = false;
  // The saved place has been applied; from then on moves are remembered.
  bool placed_ = false;
  std::wstring status_;
  // The replay bar's text and the width it takes (-1: not measured).
  std::wstring replayText_;
  int replayTextWidth_ = -1;
  // What the chart shows; it is repainted only when this changes (once a
  // second), not at every poll.
  std::array<double, trace::TraceStats::kHistorySeconds> chartShown_{};
  bool chartValid_ = false;
  std::wstring cellText_;
};

}  // namespace tarvik::win32
