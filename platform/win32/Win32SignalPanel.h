// The by-identifier view's signal panel on Win32: a line naming the selected
// row's message and a list of its signals (value, unit, raw value, the lowest
// and highest seen, the value text) under the identifiers, while a database
// is loaded and that view is in front. The texts are the trace controller's
// panel model's, the same the Linux window shows; a value that just changed
// is on the changed bytes' highlight. A row is drawn again only when one of
// its texts or its mark changed.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/SignalPanel.h"

namespace tarvik {
class TraceController;
}

namespace tarvik::win32 {

class Win32SignalPanel {
public:
  // Makes its controls, hidden, as children of `parent`: before the tab
  // control, so that they lie over its page. Column widths in characters of
  // `charWidth` pixels.
  void Create(HWND parent, HINSTANCE instance, HFONT font, HFONT listFont, int charWidth);
  void SetShown(bool shown);
  [[nodiscard]] bool Shown() const { return shown_; }
  // The title's line (`lineHeight` high) on top, the list under it.
  void Place(int left, int top, int width, int height, int lineHeight);
  // Selects the by-identifier row (nothing: none) in the controller's panel
  // and shows what the panel has.
  void Sync(TraceController& controller, std::optional<std::size_t> idRow);
  // The list's notifications (its cells, the changed mark, a double click
  // or the menu of a row that plots its signal); false for any
  // other control's, `result` then untouched.
  bool OnNotify(const NMHDR& header, LRESULT& result);
  [[nodiscard]] HWND List() const { return list_; }

private:
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw) const;

  struct Row {
    std::array<std::wstring, kSignalColumnCount> cells;
    bool changed = false;
  };

  // The controller of the last Sync: a row's double click plots its signal.
  TraceController* controller_ = nullptr;
  HWND title_ = nullptr;
  HWND list_ = nullptr;
  bool shown_ = false;
  std::wstring titleText_;
  // What the list shows.
  std::vector<Row> rows_;
};

}  // namespace tarvik::win32
