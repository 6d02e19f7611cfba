/*
 * Runs the signal plot's window: a filtered list of signals with check boxes beside a canvas that
 * shows those ticked. A timer calls Poll, which hands the controller's database, remembered
 * signals and record store to model_, and refills the list or repaints when something changed.
 * Ticks, buttons and mouse actions change model_ and then invalidate the canvas; painting asks
 * model_ for a layout and passes it to PaintPlot. The controller's PlotSection holds the signals
 * and the window's place, so both outlast the window. Closing hides the window, while Destroy ends
 * it.
 */
#include "platform/win32/Win32PlotWindow.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cwctype>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/Utf8.h"
#include "platform/win32/PlotWindowIds.h"
#include "platform/win32/Win32PlotPainter.h"
#include "platform/win32/Win32WindowKit.h"
#include "ui/TraceController.h"
#include "ui/TraceHost.h"

namespace tarvik::win32 {
namespace {

// The least the window is made.
constexpr int kLeastWidth = 560;
// Both sizes are unscaled; the code that uses them passes them through Scale.
constexpr int kLeastHeight = 320;
// A wheel's notch (120 units) shows 80 % of the time around the pointer.
constexpr double kZoomPerNotch = 0.8;

// Set while the filter hands a key to IsDialogMessage, which may run a
// modal loop of its own that calls the filter again.
thread_local bool tInKeysFilter = false;

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(std::towlower(c));
  }
  return text;
}

// The filter searches this joined text, so typing a message's name lists all its signals.
std::wstring NameText(const plot::SignalName& name) {
  return WideFromUtf8(name.message + "." + name.signal);
}

// A list view keeps the check box as a state image number in bits 12 to 15, 1 for clear and 2 for
// ticked: a state of 0x2000 shifted by 12 gives 2.
bool Checked(HWND list, int row) {
  const auto state = static_cast<UINT>(
      SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
  return (state >> 12U) == 2;
}

// The mask limits the change to the check box and leaves selection and focus alone. The list view
// reports a change with LVN_ITEMCHANGED before this returns: ShowSignal relies on that, FillList
// shuts it out with filling_.
void SetChecked(HWND list, int row, bool checked) {
  LVITEMW item{};
  item.stateMask = LVIS_STATEIMAGEMASK;
  item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

Win32PlotWindow::Win32PlotWindow(HINSTANCE instance, TraceController& controller, TraceHost& host)
    : instance_(instance), controller_(controller), host_(host) {}

// The window goes first, because its controls use font_ without owning it.
Win32PlotWindow::~Win32PlotWindow() {
  Destroy();
  if (font_ != nullptr) {
    DeleteObject(font_);
  }
}

bool Win32PlotWindow::RegisterClasses(HINSTANCE instance) {
  // Window classes belong to the process, so one registration serves later windows too. After a
  // failure the flag stays false and the next Show tries again.
  static bool registered = false;
  if (registered) {
    return true;
  }
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW canvas{};
  canvas.cbSize = sizeof(canvas);
  // Without this style the canvas would get no WM_LBUTTONDBLCLK, which resets the zoom.
  canvas.style = CS_DBLCLKS;
  canvas.lpfnWndProc = CanvasProcedure;
  canvas.hInstance = instance;
  canvas.hCursor = LoadCursorW(nullptr, IDC_CROSS);
  canvas.lpszClassName = TARVIK_PLOT_CANVAS_CLASS;
  registered =
      RegisterFramedClass(instance, Procedure, TARVIK_PLOT_CLASS) && RegisterClassExW(&canvas) != 0;
  return registered;
}

void Win32PlotWindow::Show(HWND owner) {
  if (window_ == nullptr) {
    if (!RegisterClasses(instance_)) {
      return;
    }
    HDC screen = GetDC(nullptr);
    // Read before the place is worked out, since Scale depends on it.
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // On a screen there is: a place saved on a monitor since unplugged
    // would leave the window out of reach.
    const WindowRect at = OpenPlace(controller_.PlotSection().place, Scale(960), Scale(520),
                                    {Scale(kLeastWidth), Scale(kLeastHeight)});
    // The result is not needed: Procedure stores the handle at WM_NCCREATE, as the WM_CREATE work
    // already uses window_, and clears it at WM_NCDESTROY. A creation that fails therefore leaves
    // window_ null.
    CreateWindowExW(WS_EX_CONTROLPARENT, TARVIK_PLOT_CLASS, TARVIK_PLOT_TITLE,
                    WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, at.left, at.top, at.right - at.left,
                    at.bottom - at.top, owner, nullptr, instance_, this);
    if (window_ == nullptr) {
      return;
    }
    controller_.PlotSection().used = true;
  }
  // The timer skips a hidden window, so its contents may be old by now; this brings them up to
  // date before it appears.
  Poll();
  ShowWindow(window_, IsIconic(window_) != FALSE ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
  RememberPlace(window_, controller_.PlotSection().place);
}

// Procedure sets window_ to null while the window is destroyed, so a second call does nothing.
void Win32PlotWindow::Destroy() {
  if (window_ != nullptr) {
    DestroyWindow(window_);
  }
}

LRESULT CALLBACK Win32PlotWindow::Procedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  auto* self = ObjectOf<Win32PlotWindow>(window, message, lParam);
  // Some messages, such as the first WM_GETMINMAXINFO, arrive before WM_NCCREATE, when no object
  // is tied to the window yet.
  if (self == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  if (message == WM_NCCREATE) {
    self->window_ = window;
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    self->canvas_ = nullptr;
    // A new window starts with an empty list. Without the reset, Poll could find the same database
    // generation as before and leave that list unfilled.
    self->listed_.reset();
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->OnMessage(message, wParam, lParam);
}

LRESULT CALLBACK Win32PlotWindow::CanvasProcedure(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  auto* self = ObjectOf<Win32PlotWindow>(window, message, lParam);
  // canvas_ is set only when CreateWindowExW returns, so messages sent during the canvas's
  // creation take the default path. OnCanvas uses canvas_ as its handle and could not serve them.
  if (self == nullptr || self->canvas_ != window) {
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->OnCanvas(message, wParam, lParam);
}

// Keys meant for the plot window or one of its controls get the dialog keys
// (Tab, the mnemonics), as a modeless dialog's loop would give them: the main
// dialog's modal loop serves this window too, but only its own dialog gets
// them from there.
LRESULT CALLBACK Win32PlotWindow::DialogKeysFilter(int code, WPARAM wParam, LPARAM lParam) {
  // TRUE tells the modal loop that the message has been dealt with; anything else goes on to the
  // next hook.
  if (HandDialogKeys(code, lParam, TARVIK_PLOT_CLASS, tInKeysFilter)) {
    return TRUE;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT Win32PlotWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateControls();
      // The hook covers this thread only and lasts as long as the window: WM_DESTROY removes it.
      keysFilter_ =
          SetWindowsHookExW(WH_MSGFILTER, DialogKeysFilter, nullptr, GetCurrentThreadId());
      SetTimer(window_, kPollTimer, kPollMs, nullptr);
      return 0;
    case WM_SIZE:
      Layout();
      RememberPlace(window_, controller_.PlotSection().place);
      return 0;
    case WM_GETMINMAXINFO: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the message's structure.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = {Scale(kLeastWidth), Scale(kLeastHeight)};
      return 0;
    }
    case WM_TIMER:
      if (wParam == kPollTimer && IsWindowVisible(window_) != FALSE) {
        Poll();
      }
      return 0;
    case WM_MOVE:
      RememberPlace(window_, controller_.PlotSection().place);
      return 0;
    case WM_CLOSE:
      // Hiding keeps the model, the controls and the filter text, so Show brings back the same
      // view.
      ShowWindow(window_, SW_HIDE);
      return 0;
    case WM_DESTROY:
      KillTimer(window_, kPollTimer);
      if (keysFilter_ != nullptr) {
        UnhookWindowsHookEx(keysFilter_);
        keysFilter_ = nullptr;
      }
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the notification's header.
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // While FillList sets the check boxes itself, filling_ keeps those changes from being taken
      // for the user's.
      if (header->idFrom == IDC_PLOT_SIGNALS && header->code == LVN_ITEMCHANGED && !filling_) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a list view's notification.
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        // The same notification reports selection and focus. Going from clear (0x1000) to ticked
        // (0x2000) differs by 0x3000, inside the mask; a mere selection differs by 0x2, which the
        // mask drops.
        if ((change->uChanged & LVIF_STATE) != 0 &&
            ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) != 0) {
          Ticked(change->iItem);
        }
      }
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void Win32PlotWindow::CreateControls() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  // The font outlives the window, so a window created again reuses it.
  if (font_ == nullptr) {
    font_ = CreateFontIndirectW(&metrics.lfMessageFont);
  }
  struct Control {
    int id;
    const wchar_t* cls;
    const wchar_t* text;
    DWORD style;
    DWORD exStyle;
  };
  constexpr DWORD kTab = WS_TABSTOP;
  // The order here is also the Tab order, with the canvas, created afterwards, at the end.
  // Everything starts without a size; Layout places it on WM_SIZE.
  const std::array controls{
      Control{IDC_PLOT_FOLLOW, L"BUTTON", L"&Follow", kTab | BS_AUTOCHECKBOX, 0},
      Control{IDC_PLOT_RESET, L"BUTTON", L"&Reset Zoom", kTab | BS_PUSHBUTTON, 0},
      Control{IDC_PLOT_CSV, L"BUTTON", L"Export &CSV...", kTab | BS_PUSHBUTTON, 0},
      Control{IDC_PLOT_PNG, L"BUTTON", L"Export P&NG...", kTab | BS_PUSHBUTTON, 0},
      Control{IDC_PLOT_HELP, L"STATIC",
              L"Wheel: zoom  Drag: pan  Right-drag: zoom to a box  Double-click: first view",
              SS_NOPREFIX | SS_LEFTNOWORDWRAP, 0},
      Control{IDC_PLOT_FILTER, L"EDIT", L"", kTab | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
      Control{IDC_PLOT_SIGNALS, WC_LISTVIEWW, L"",
              kTab | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER,
              WS_EX_CLIENTEDGE},
  };
  for (const Control& c : controls) {
    HWND control = CreateWindowExW(
        c.exStyle, c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, 0, 0, 0, 0, window_,
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a child's id.
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance_, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  canvas_ = CreateWindowExW(
      0, TARVIK_PLOT_CANVAS_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, window_,
      // NOLINTNEXTLINE(performance-no-int-to-ptr): a child's id.
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_PLOT_CANVAS)), instance_, this);
  SendMessageW(Item(IDC_PLOT_FILTER), EM_SETCUEBANNER, TRUE,
               reinterpret_cast<LPARAM>(L"Find a signal"));
  HWND list = Item(IDC_PLOT_SIGNALS);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  // A report view shows no rows without a column, even with its header hidden.
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH;
  column.cx = Scale(190);
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  CheckDlgButton(window_, IDC_PLOT_FOLLOW, BST_CHECKED);
}

void Win32PlotWindow::Layout() {
  RECT client{};
  GetClientRect(window_, &client);
  const int m = Scale(6);
  const int h = Scale(23);
  const int side = Scale(210);
  // In a small window the remaining width or height can come out negative, so it is held at 0.
  const auto place = [&](int id, int x, int y, int w, int hh) {
    MoveWindow(Item(id), x, y, std::max(w, 0), std::max(hh, 0), TRUE);
  };
  int x = m;
  place(IDC_PLOT_FOLLOW, x, m, Scale(70), h);
  x += Scale(74);
  place(IDC_PLOT_RESET, x, m, Scale(90), h);
  x += Scale(94);
  place(IDC_PLOT_CSV, x, m, Scale(96), h);
  x += Scale(100);
  place(IDC_PLOT_PNG, x, m, Scale(96), h);
  x += Scale(104);
  place(IDC_PLOT_HELP, x, m + Scale(4), client.right - m - x, h - Scale(4));
  const int top = m + h + m;
  place(IDC_PLOT_FILTER, m, top, side, h);
  place(IDC_PLOT_SIGNALS, m, top + h + Scale(4), side, client.bottom - top - h - Scale(4) - m);
  // Unscaled, in a client area 960 wide, the canvas starts at 6 + 210 + 6 = 222 and is 960 - 210 -
  // 18 = 732 wide. It ends at 954, which leaves the margin of 6.
  place(IDC_PLOT_CANVAS, m + side + m, top, client.right - side - 3 * m, client.bottom - top - m);
  // Wine leaves a moved static's old text on the parent otherwise.
  InvalidateRect(window_, nullptr, TRUE);
}

void Win32PlotWindow::Poll() {
  if (window_ == nullptr) {
    return;
  }
  // The database comes before the names, because Add below takes a signal only if the database has
  // it.
  model_.SetDatabase(controller_.Database(), controller_.DatabaseGeneration());
  // The plot's signals: those of the last session and those the signal
  // panel sent, as far as the database has them.
  bool adopted = false;
  for (const plot::SignalName& name : controller_.PlotSection().signals) {
    // Add stands first so that it runs for every name; the other way round, the first success
    // would skip the rest.
    adopted = model_.Add(name) || adopted;
  }
  const std::wstring filter = TextOf(Item(IDC_PLOT_FILTER));
  // A signal just added needs its tick, and a new database or filter needs other rows. After a
  // window is created listed_ is empty, which equals no generation, so the first call fills the
  // list.
  if (adopted || listed_ != controller_.DatabaseGeneration() || filter != listedFilter_) {
    FillList();
  }
  // Following moves with the newest record only: while nothing comes,
  // nothing is drawn again.
  if (model_.Update(controller_.Store()) && canvas_ != nullptr) {
    InvalidateRect(canvas_, nullptr, FALSE);
  }
}

void Win32PlotWindow::FillList() {
  filling_ = true;
  HWND list = Item(IDC_PLOT_SIGNALS);
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  // rows_ runs parallel to the list view: entry n names the signal in row n. Names are therefore
  // added to both in the same order, and the list has no sorting style.
  rows_.clear();
  listed_ = controller_.DatabaseGeneration();
  listedFilter_ = TextOf(Item(IDC_PLOT_FILTER));
  const std::wstring wanted = Lower(listedFilter_);
  // Without a database the list stays empty.
  if (const signals::Database* database = controller_.Database()) {
    for (const plot::SignalName& name : plot::AllSignals(*database)) {
      std::wstring text = NameText(name);
      if (!wanted.empty() && Lower(text).find(wanted) == std::wstring::npos) {
        continue;
      }
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(rows_.size());
      item.pszText = text.data();
      const auto row =
          static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
      // The tick comes from the model, so a signal the filter hides stays in the plot and is
      // ticked when its row returns.
      SetChecked(list, row, model_.Has(name));
      rows_.push_back(name);
    }
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  filling_ = false;
}

void Win32PlotWindow::Ticked(int row) {
  // A list view gives -1 as the row when a change concerns all items.
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) {
    return;
  }
  const plot::SignalName& name = rows_[static_cast<std::size_t>(row)];
  if (Checked(Item(IDC_PLOT_SIGNALS), row)) {
    model_.Add(name);
  } else {
    model_.Remove(name);
  }
  // Poll adds every name in this list again, so a signal just unticked would come back at the next
  // tick of the timer if it were not written back here.
  controller_.PlotSection().signals = model_.Shown();
  // The result is ignored: the set of curves has changed, so the canvas is repainted whether or
  // not new records came.
  model_.Update(controller_.Store());
  InvalidateRect(canvas_, nullptr, FALSE);
}

bool Win32PlotWindow::ShowSignal(const plot::SignalName& name) {
  // Brings rows_ in line with the current database before the search. A name without a row, be it
  // unknown or left out by the filter, gives false.
  Poll();
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row] == name) {
      // The list view tells of the new check, and Ticked adds it.
      SetChecked(Item(IDC_PLOT_SIGNALS), static_cast<int>(row), true);
      SendMessageW(Item(IDC_PLOT_SIGNALS), LVM_ENSUREVISIBLE, row, FALSE);
      return model_.Has(name);
    }
  }
  return false;
}

void Win32PlotWindow::SyncFollow() {
  // CheckDlgButton sends no BN_CLICKED, so this does not come back through OnCommand.
  CheckDlgButton(window_, IDC_PLOT_FOLLOW, model_.Following() ? BST_CHECKED : BST_UNCHECKED);
}

void Win32PlotWindow::OnCommand(int id, UINT code) {
  switch (id) {
    case IDC_PLOT_FOLLOW:
      if (code == BN_CLICKED) {
        // An automatic check box has already switched when the click is reported, so the state
        // read is the new one.
        model_.SetFollowing(IsDlgButtonChecked(window_, IDC_PLOT_FOLLOW) == BST_CHECKED);
        InvalidateRect(canvas_, nullptr, FALSE);
      }
      break;
    case IDC_PLOT_RESET:
      model_.ResetZoom();
      SyncFollow();
      InvalidateRect(canvas_, nullptr, FALSE);
      break;
    case IDC_PLOT_CSV:
      AskExport(false);
      break;
    case IDC_PLOT_PNG:
      AskExport(true);
      break;
    case IDC_PLOT_FILTER:
      if (code == EN_CHANGE) {
        FillList();
      }
      break;
    default:
      break;
  }
}

LRESULT Win32PlotWindow::OnCanvas(UINT message, WPARAM wParam, LPARAM lParam) {
  // The macros keep the sign: with the mouse captured, a drag past the left or top edge gives
  // negative coordinates. For messages other than mouse ones the point means nothing and is not
  // used.
  const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_PAINT:
      PaintCanvas();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      // Windows sends the wheel to the window with the focus. The capture keeps the drag's moves
      // and its button release coming when the pointer leaves the canvas.
      SetFocus(canvas_);
      SetCapture(canvas_);
      // pressed_ stays as the fixed corner of a zoom box, while last_ moves along with a pan.
      pressed_ = last_ = at;
      drag_ = message == WM_RBUTTONDOWN || (wParam & MK_CONTROL) != 0 ? Drag::Box : Drag::Pan;
      return 0;
    case WM_MOUSEMOVE:
      // Windows reports the pointer's leaving once per request, so it is asked for again on the
      // first move after each WM_MOUSELEAVE.
      if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, canvas_, 0};
        tracking_ = TrackMouseEvent(&track) != FALSE;
      }
      model_.SetCursorAt(at.x);
      if (drag_ == Drag::Pan) {
        // Pan takes the step since the last move, not the whole way: dragging from x 100 to 110
        // and on to 115 pans by 10, then by 5.
        model_.Pan(at.x - last_.x, at.y - last_.y);
        last_ = at;
        SyncFollow();
      } else if (drag_ == Drag::Box) {
        model_.SetBox(pressed_.x, pressed_.y, at.x, at.y);
      }
      InvalidateRect(canvas_, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (drag_ == Drag::Box) {
        model_.ZoomBox(pressed_.x, pressed_.y, at.x, at.y);
        SyncFollow();
        InvalidateRect(canvas_, nullptr, FALSE);
      }
      // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case would
      // otherwise treat the finished box as one broken off.
      drag_ = Drag::None;
      ReleaseCapture();
      return 0;
    // Also comes when another window takes the mouse in mid-drag: the box is dropped without
    // zooming.
    case WM_CAPTURECHANGED:
      if (drag_ == Drag::Box) {
        model_.ClearBox();
      }
      drag_ = Drag::None;
      return 0;
    case WM_LBUTTONDBLCLK:
      model_.ResetZoom();
      SyncFollow();
      InvalidateRect(canvas_, nullptr, FALSE);
      return 0;
    case WM_MOUSEWHEEL: {
      POINT where = at;  // screen coordinates for the wheel
      ScreenToClient(canvas_, &where);
      // One notch forward gives 0.8 of the time shown, two give 0.64 and one back gives 1.25. A
      // fine wheel's half notch of 60 units gives about 0.89.
      const double notches = GET_WHEEL_DELTA_WPARAM(wParam) / static_cast<double>(WHEEL_DELTA);
      model_.ZoomAt(where.x, std::pow(kZoomPerNotch, notches));
      model_.SetCursorAt(where.x);
      InvalidateRect(canvas_, nullptr, FALSE);
      return 0;
    }
    case WM_MOUSELEAVE:
      tracking_ = false;
      model_.ClearCursor();
      InvalidateRect(canvas_, nullptr, FALSE);
      return 0;
    case WM_GETDLGCODE:
      // Keeps the arrow keys with the canvas; the dialog keys would otherwise move the focus to
      // another control.
      return DLGC_WANTARROWS;
    default:
      break;
  }
  return DefWindowProcW(canvas_, message, wParam, lParam);
}

// Through a bitmap of the canvas's size, so a repaint 30 times a second
// never shows half a picture.
void Win32PlotWindow::PaintCanvas() {
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(canvas_, &paint);
  RECT area{};
  GetClientRect(canvas_, &area);
  HDC memory = CreateCompatibleDC(context);
  // Made to match the window's context: a new memory context holds a monochrome bitmap, and one
  // matching that would have no colours. The least size of 1 covers a canvas laid out with no
  // room.
  HBITMAP bitmap = CreateCompatibleBitmap(context, std::max<LONG>(area.right, 1),
                                          std::max<LONG>(area.bottom, 1));
  const HGDIOBJ old = SelectObject(memory, bitmap);
  // Measured with the same context and font that paint it, so the labels fit the boxes made for
  // them.
  const plot::PlotLayout layout =
      model_.LayOut(area.right, area.bottom, PlotMetrics(memory, font_));
  PaintPlot(memory, layout, area, font_);
  BitBlt(context, 0, 0, area.right, area.bottom, memory, 0, 0, SRCCOPY);
  // The bitmap must be out of the context before it can be deleted.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  EndPaint(canvas_, &paint);
}

std::optional<std::wstring> Win32PlotWindow::ExportCsv(const std::filesystem::path& file) const {
  // Binary mode writes the text's line ends as the model made them.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string text = model_.Csv();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // One check covers all steps: a stream that failed to open or write stays failed, and close
  // writes what was still buffered.
  if (!out) {
    return L"the file could not be written";
  }
  return std::nullopt;
}

std::optional<std::wstring> Win32PlotWindow::ExportPng(const std::filesystem::path& file) {
  RECT area{};
  GetClientRect(canvas_, &area);
  HDC screen = GetDC(canvas_);
  // Laid out at the canvas's present size, so the picture has the window's dimensions and view.
  const plot::PlotLayout layout =
      model_.LayOut(area.right, area.bottom, PlotMetrics(screen, font_));
  ReleaseDC(canvas_, screen);
  const std::string png = PlotPng(layout, area.right, area.bottom, font_);
  // Checked before the file is opened, so a picture that fails leaves an existing file as it was.
  // A canvas without width or height ends here too.
  if (png.empty()) {
    return L"the picture could not be made";
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) {
    return L"the file could not be written";
  }
  return std::nullopt;
}

void Win32PlotWindow::AskExport(bool png) {
  std::vector<TraceFileType> types(1);
  types[0].description = png ? L"PNG picture" : L"CSV table";
  types[0].extensions.emplace_back(png ? L"png" : L"csv");
  const auto file = host_.AskSaveFile(png ? L"Export Picture" : L"Export Series", types,
                                      std::filesystem::path(controller_.Settings().folder),
                                      png ? L"plot.png" : L"plot.csv");
  // No file means the user cancelled, which is not an error.
  if (!file) {
    return;
  }
  // Both exports return a text only on failure, so an empty result means the file was written and
  // nothing is shown.
  if (const auto error = png ? ExportPng(*file) : ExportCsv(*file)) {
    host_.ShowMessage(file->wstring() + L" could not be written: " + *error, L"Signal Plot", true);
  }
}

}  // namespace tarvik::win32
