/*
 * Keeps a title line and a virtual list view in step with the controller's signal panel. Create
 * makes the two controls and must come before the other calls. Sync then copies the panel's texts
 * and change marks into rows_, and asks for a redraw of the rows that differ. The list stores no
 * text itself: while painting it sends notifications, which OnNotify answers from rows_, passing
 * the drawing stages on to OnCustomDraw. A double click or the row's menu goes the other way, to
 * the controller that the last Sync was given.
 */
#include "platform/win32/Win32SignalPanel.h"

#include <algorithm>

#include "platform/win32/TraceWindowIds.h"
#include "platform/win32/WideText.h"
#include "res/TarvikResources.h"
#include "ui/SignalPanelTitle.h"
#include "ui/TraceController.h"

namespace tarvik::win32 {
namespace {

// The by-identifier view's colour of a changed byte.
constexpr COLORREF kChangedColour = RGB(255, 200, 60);
constexpr int kValueColumn = static_cast<int>(SignalColumn::Value);
// Widths in characters, as the Linux panel's.
constexpr std::array<int, kSignalColumnCount> kWidths{20, 14, 8, 12, 14, 14, 20};

// True for every column but the name, the unit and the value text; Create aligns these right so
// that their digits line up.
bool IsNumberColumn(int column) {
  return column != static_cast<int>(SignalColumn::Name) &&
         column != static_cast<int>(SignalColumn::Unit) &&
         column != static_cast<int>(SignalColumn::Text);
}

// The control starts with no size and without WS_VISIBLE, so it stays unseen until Place and
// SetShown have run.
HWND MakeChild(HWND parent, HINSTANCE instance, DWORD exStyle, const wchar_t* cls, DWORD style,
               int id, HFONT font) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a child's id goes in the menu slot.
  HWND control =
      CreateWindowExW(exStyle, cls, L"", WS_CHILD | WS_GROUP | style, 0, 0, 0, 0, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

}  // namespace

void Win32SignalPanel::Create(HWND parent, HINSTANCE instance, HFONT font, HFONT listFont,
                              int charWidth) {
  // The cached state must match the new, empty controls. With old rows left in rows_, Sync could
  // find the count unchanged and never tell the new list how many rows it has.
  shown_ = false;
  titleText_.clear();
  rows_.clear();
  title_ = MakeChild(parent, instance, 0, L"Static",
                     SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | SS_NOPREFIX | SS_ENDELLIPSIS,
                     IDC_TRACE_SIGNAL_TITLE, font);
  // LVS_OWNERDATA makes the list keep only a row count and ask for each cell's text through
  // LVN_GETDISPINFOW.
  list_ = MakeChild(parent, instance, WS_EX_CLIENTEDGE, WC_LISTVIEWW,
                    WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                    IDC_TRACE_SIGNALS, listFont);
  ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  for (int column = 0; column < kSignalColumnCount; ++column) {
    std::wstring text = WidenUtf8(SignalColumnTitle(static_cast<SignalColumn>(column)));
    LVCOLUMNW entry{};
    entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    // The first column is always on the left.
    entry.fmt = column > 0 && IsNumberColumn(column) ? LVCFMT_RIGHT : LVCFMT_LEFT;
    entry.pszText = text.data();
    // Two characters of room are added to each width: the first column, with 20 characters at 8
    // pixels each, becomes (20 + 2) * 8 = 176 pixels wide.
    entry.cx = (kWidths[static_cast<std::size_t>(column)] + 2) * charWidth;
    entry.iSubItem = column;
    ListView_InsertColumn(list_, column, &entry);
  }
}

void Win32SignalPanel::SetShown(bool shown) {
  shown_ = shown;
  ShowWindow(title_, shown ? SW_SHOW : SW_HIDE);
  ShowWindow(list_, shown ? SW_SHOW : SW_HIDE);
}

// Sizes are held at zero or more: with a height of 10 and a line height of 16 the list gets 0, not
// -6.
void Win32SignalPanel::Place(int left, int top, int width, int height, int lineHeight) {
  SetWindowPos(title_, nullptr, left, top, std::max(0, width), lineHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(list_, nullptr, left, top + lineHeight, std::max(0, width),
               std::max(0, height - lineHeight), SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32SignalPanel::Sync(TraceController& controller, std::optional<std::size_t> idRow) {
  // Only the pointer is kept, for OnNotify to use later, so the controller must outlive the list's
  // notifications.
  controller_ = &controller;
  // The row is selected before the panel is read, so that the title and cells below belong to the
  // new selection.
  controller.SelectIdRow(idRow);
  const SignalPanel& panel = controller.Panel();
  std::wstring title = WidenUtf8(SignalPanelTitle(panel));
  if (title != titleText_) {
    titleText_ = std::move(title);
    SetWindowTextW(title_, titleText_.c_str());
  }
  const std::size_t count = panel.RowCount();
  if (count != rows_.size()) {
    // rows_ is resized before the list learns its new count, so a cell it then asks for is already
    // there. LVSICF_NOSCROLL keeps the scroll position.
    rows_.resize(count);
    ListView_SetItemCountEx(list_, static_cast<int>(count), LVSICF_NOSCROLL);
  }
  std::wstring text;
  for (std::size_t row = 0; row < count; ++row) {
    Row& shown = rows_[row];
    bool redraw = false;
    for (int column = 0; column < kSignalColumnCount; ++column) {
      WidenUtf8(panel.CellText(row, static_cast<SignalColumn>(column)), text);
      std::wstring& cell = shown.cells[static_cast<std::size_t>(column)];
      if (text != cell) {
        // Swapping instead of copying leaves the old cell's buffer in `text` for the next
        // conversion.
        cell.swap(text);
        redraw = true;
      }
    }
    if (const bool changed = panel.Changed(row); changed != shown.changed) {
      shown.changed = changed;
      redraw = true;
    }
    if (redraw) {
      // This only invalidates the row. The list fetches its texts when it paints, by which time
      // the whole row is up to date.
      ListView_RedrawItems(list_, static_cast<int>(row), static_cast<int>(row));
    }
  }
}

bool Win32SignalPanel::OnNotify(const NMHDR& header, LRESULT& result) {
  // The null check matters before Create, when a header without a window would otherwise compare
  // equal to list_.
  if (list_ == nullptr || header.hwndFrom != list_) {
    return false;
  }
  result = 0;
  if (header.code == LVN_GETDISPINFOW) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the list reads its answer there.
    auto& info = *reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header));
    const auto row = static_cast<std::size_t>(info.item.iItem);
    const int column = info.item.iSubItem;
    if ((info.item.mask & LVIF_TEXT) != 0 && info.item.pszText != nullptr &&
        info.item.cchTextMax > 0 && info.item.iItem >= 0 && row < rows_.size() && column >= 0 &&
        column < kSignalColumnCount) {
      // The copy is cut to leave room for the terminator: with cchTextMax at 260, at most 259
      // characters are copied and the null goes at index 259 or earlier.
      const std::wstring& text = rows_[row].cells[static_cast<std::size_t>(column)];
      const auto length =
          std::min<std::size_t>(text.size(), static_cast<std::size_t>(info.item.cchTextMax - 1));
      std::copy_n(text.data(), length, info.item.pszText);
      info.item.pszText[length] = L'\0';
    }
  } else if ((header.code == NM_DBLCLK || header.code == NM_RCLICK) && controller_ != nullptr) {
    // A signal into the signal plot: a double click, or the row's menu.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-static-cast-downcast): the list's activation.
    const auto& activate = reinterpret_cast<const NMITEMACTIVATE&>(header);
    // A click on the empty area below the rows carries the index -1; it counts as handled but
    // plots nothing.
    if (activate.iItem < 0) {
      return true;
    }
    bool plot = header.code == NM_DBLCLK;
    if (!plot) {
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(IDM_TRACE_SIGNAL_PLOT),
                  L"&Plot This Signal");
      // ptAction is relative to the list, while TrackPopupMenu wants screen coordinates. With
      // TPM_RETURNCMD it returns the chosen command, or 0 when the menu is dismissed, so `plot`
      // then stays false.
      POINT at = activate.ptAction;
      ClientToScreen(list_, &at);
      plot = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, list_, nullptr) ==
             IDM_TRACE_SIGNAL_PLOT;
      DestroyMenu(menu);
    }
    if (plot) {
      controller_->PlotPanelSignal(static_cast<std::size_t>(activate.iItem));
    }
  } else if (header.code == NM_CUSTOMDRAW) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the list reads its answer there.
    result = OnCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&header)));
  }
  return true;
}

// The value cell of a signal that changed on the highlight; every other cell
// in the list's own colours.
LRESULT Win32SignalPanel::OnCustomDraw(NMLVCUSTOMDRAW& draw) const {
  // The list asks in steps: the answer for the whole control requests a call per row, and the
  // answer for a row requests a call per cell. Without both, the colouring below would never be
  // reached.
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
      break;
    default:
      return CDRF_DODEFAULT;
  }
  const auto row = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
  const bool marked = draw.iSubItem == kValueColumn && row < rows_.size() && rows_[row].changed;
  // Both colours are set for unmarked cells too, because the list would otherwise carry a marked
  // cell's colours on to the cells drawn after it in that row.
  draw.clrText = marked ? RGB(0, 0, 0) : GetSysColor(COLOR_WINDOWTEXT);
  draw.clrTextBk = marked ? kChangedColour : GetSysColor(COLOR_WINDOW);
  return CDRF_NEWFONT;
}

}  // namespace tarvik::win32
