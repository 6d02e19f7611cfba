#include "platform/win32/Win32TraceWindow.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/TraceWindowIds.h"
#include "platform/win32/Win32TraceMenu.h"
#include "platform/win32/Win32WindowKit.h"
#include "trace/LoadChart.h"
#include "ui/TraceController.h"
#include "ui/WindowPlace.h"

namespace tarvik::win32 {
namespace {

constexpr const wchar_t* kChartClass = L"TarvikLoadChart";
constexpr int kDataColumn = static_cast<int>(trace::IdColumn::Data);
// From this many rows on, the lists' drawing is held while a key or a click
// changes the selection (ListProcedure); fewer are drawn as they change.
constexpr int kHeldDrawingRows = 1000;
// The least size the window can be made, at 96 dots an inch.
constexpr int kLeastWidth = 480;
constexpr int kLeastHeight = 260;
constexpr COLORREF kChangedColour = RGB(255, 200, 60);
constexpr COLORREF kErrorColour = RGB(176, 0, 0);

// Column widths in characters of the list's font.
constexpr std::array<int, trace::kTraceColumnCount> kRowWidths{17, 10, 14, 4, 10, 9, 5, 25, 10};
constexpr std::array<int, trace::kIdColumnCount> kIdWidths{10, 4, 9, 9, 12, 5, 25, 10};

// Widens char by char without decoding, which is right for ASCII only; text in UTF-8 goes through
// FromUtf8 instead.
std::wstring Wide(const std::string& text) {
  return {text.begin(), text.end()};
}

// The column headings are UTF-8 ("Δt").
std::wstring FromUtf8(const char* text) {
  // Given -1 as length, the call counts the terminator too: 1 means an empty text and 0 a failure.
  // "Δt" is three bytes of UTF-8 and also gives 3: two characters and the null.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 1) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  // Drops the terminator that the conversion wrote into the string.
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

// A static control takes "&" for the mark of an underlined letter, which the
// dialog keys then treat as a key to the next control: a file name's "&" is
// doubled to be shown as itself. (SS_NOPREFIX would do for the drawing, but
// not every IsDialogMessage heeds it for the keys.)
std::wstring ShownAsIs(const std::wstring& text) {
  std::wstring shown;
  shown.reserve(text.size());
  for (const wchar_t c : text) {
    shown += c;
    if (c == L'&') {
      shown += L'&';
    }
  }
  return shown;
}

// Copied into the list's own buffer, cut to its size.
void CopyInto(const std::wstring& text, wchar_t* buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    return;
  }
  const auto length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  std::copy_n(text.data(), length, buffer);
  buffer[length] = L'\0';
}

// The texts are ASCII; copied into the list's own buffer, cut to its size.
void CopyInto(const std::string& text, wchar_t* buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    return;
  }
  // One place is kept for the terminator: 30 characters into a buffer of 10 leave 9 and the null.
  const auto length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
  for (std::size_t i = 0; i < length; ++i) {
    buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  }
  buffer[length] = L'\0';
}

// The lines are ASCII: widened straight into the clipboard's memory, the
// one copy of the text the clipboard needs.
void PutOnClipboard(HWND owner, const std::string& text) {
  if (OpenClipboard(owner) == FALSE) {
    return;
  }
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* target = GlobalLock(memory)) {
      auto* wide = static_cast<wchar_t*>(target);
      for (const char c : text) {
        *wide++ = static_cast<wchar_t>(static_cast<unsigned char>(c));
      }
      *wide = L'\0';
      GlobalUnlock(memory);
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
        GlobalFree(memory);
      }
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

// Makes a list in virtual mode (LVS_OWNERDATA): it knows just a row count and asks for cell texts
// through LVN_GETDISPINFO. It starts with no size; Layout gives it one.
HWND MakeList(HWND parent, HINSTANCE instance, int id, bool visible) {
  const DWORD style = WS_CHILD | WS_GROUP | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA |
                      LVS_SHOWSELALWAYS | (visible ? WS_VISIBLE : 0U);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a child's id goes in the menu slot.
  HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", style, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  return list;
}

// Inserts the columns in index order, so that the subitem number the list later reports is the
// value of the column enumeration.
template <std::size_t N>
void AddColumns(HWND list, const std::array<int, N>& widths, int charWidth,
                const char* (*title)(int)) {
  for (std::size_t column = 0; column < N; ++column) {
    std::wstring text = FromUtf8(title(static_cast<int>(column)));
    LVCOLUMNW entry{};
    entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    entry.pszText = text.data();
    // One character is added as padding: a width of 17 at 8 pixels a character gives 18 * 8 = 144
    // pixels.
    entry.cx = (widths[column] + 1) * charWidth;
    entry.iSubItem = static_cast<int>(column);
    ListView_InsertColumn(list, static_cast<int>(column), &entry);
  }
}

// Set while the keys filter hands a message to IsDialogMessage, which runs the
// thread's message filters itself.
thread_local bool tInKeysFilter = false;

// Holds a flag up while it lives.
class ScopedFlag {
public:
  explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~ScopedFlag() { flag_ = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
  bool& flag_;
};

}  // namespace

// Creates no window yet; Show does that.
Win32TraceWindow::Win32TraceWindow(HINSTANCE instance, TraceController& controller)
    : instance_(instance), controller_(controller) {}

// The window goes first, since its controls still use the fonts. DestroyWindow runs WM_DESTROY and
// WM_NCDESTROY before it returns, while the object is still whole.
Win32TraceWindow::~Win32TraceWindow() {
  Destroy();
  if (font_ != nullptr) {
    DeleteObject(font_);
  }
  if (fixedFont_ != nullptr) {
    DeleteObject(fixedFont_);
  }
}

bool Win32TraceWindow::RegisterClasses(HINSTANCE instance) {
  static bool registered = false;
  if (registered) {
    return true;
  }
  INITCOMMONCONTROLSEX controls{sizeof(controls),
                                ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW chart{};
  chart.cbSize = sizeof(chart);
  chart.lpfnWndProc = ChartProcedure;
  chart.hInstance = instance;
  chart.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  chart.lpszClassName = kChartClass;
  registered =
      RegisterFramedClass(instance, Procedure, TARVIK_TRACE_CLASS) && RegisterClassExW(&chart) != 0;
  return registered;
}

void Win32TraceWindow::Show(HWND owner) {
  if (window_ == nullptr) {
    if (!RegisterClasses(instance_)) {
      return;
    }
    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // On a screen there is: a place saved on a monitor since unplugged, or
    // a size beyond the screen, would leave the window out of reach.
    const std::vector<WindowRect> areas = MonitorWorkAreas();
    const WindowSize least{Scale(kLeastWidth), Scale(kLeastHeight)};
    const TraceSettings& settings = controller_.Settings();
    WindowRect placed{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT + Scale(900),
                      CW_USEDEFAULT + Scale(520)};
    if (settings.width > 0 && settings.height > 0) {
      placed = KeepOnScreen(RectAt(settings.left, settings.top, settings.width, settings.height),
                            areas, least);
    } else if (RECT main{}; owner != nullptr && GetWindowRect(owner, &main) != FALSE) {
      // The first time: beside the main window, not over it.
      placed = PlaceBeside({main.left, main.top, main.right, main.bottom}, {Scale(900), Scale(520)},
                           areas, least, Scale(8));
    }
    CreateWindowExW(WS_EX_CONTROLPARENT, TARVIK_TRACE_CLASS, TARVIK_TRACE_TITLE,
                    WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, placed.left, placed.top,
                    placed.right - placed.left, placed.bottom - placed.top, owner,
                    MakeTraceMenuBar(), instance_, this);
    if (window_ == nullptr) {
      return;
    }
    ApplySettings();
    placed_ = true;
    // The place used is the one kept, moved or not.
    RememberPlace();
  }
  ShowWindow(window_, IsIconic(window_) != FALSE ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
}

// Does not clear window_ itself: Procedure does so on WM_NCDESTROY, which makes a second call
// harmless.
void Win32TraceWindow::Destroy() {
  if (window_ != nullptr) {
    DestroyWindow(window_);
  }
}

// Converts a length designed for 96 dpi to the window's resolution: 900 at 144 dpi becomes 1350.
int Win32TraceWindow::Scale(int pixels) const {
  return MulDiv(pixels, dpi_, 96);
}

LRESULT CALLBACK Win32TraceWindow::Procedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  auto* self = ObjectOf<Win32TraceWindow>(window, message, lParam);
  if (self == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  if (message == WM_NCCREATE) {
    self->window_ = window;
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    self->rows_ = nullptr;
    self->ids_ = nullptr;
    self->statusLine_ = nullptr;
    self->statusTip_ = nullptr;
    self->headingTips_ = nullptr;
    self->tipTexts_.clear();
    self->headingsEnd_ = {-1, -1};
    self->replayText_.clear();
    self->replayTextWidth_ = -1;
    self->chart_ = nullptr;
    self->pauseBox_ = nullptr;
    self->filterError_ = nullptr;
    self->chartValid_ = false;
    self->lastFocus_ = nullptr;
    self->shownRows_ = 0;
    self->followRows_ = true;
    self->followedTop_ = -1;
    self->shownIds_ = 0;
    self->placed_ = false;
    // A window made again starts without the decoded columns.
    self->decoded_ = DecodedColumns{};
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->OnMessage(message, wParam, lParam);
}

// The chart has no data of its own: it finds the trace window's object through its parent and lets
// that paint.
LRESULT CALLBACK Win32TraceWindow::ChartProcedure(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  if (message == WM_PAINT) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the trace window's user slot holds our pointer.
    auto* self =
        reinterpret_cast<Win32TraceWindow*>(GetWindowLongPtrW(GetParent(window), GWLP_USERDATA));
    if (self != nullptr) {
      self->PaintChart(window);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Called by the modal loops of the thread (the main dialog's, a message box's)
// for every message they take: keys meant for the trace window or one of its
// controls get the dialog keys here, as a modeless dialog's loop would give
// them. Escape and Enter then come as IDCANCEL and IDOK to the trace window,
// which has no use for them; the main dialog never sees them.
LRESULT CALLBACK Win32TraceWindow::DialogKeysFilter(int code, WPARAM wParam, LPARAM lParam) {
  if (HandDialogKeys(code, lParam, TARVIK_TRACE_CLASS, tInKeysFilter)) {
    return TRUE;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT Win32TraceWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateControls();
      keysFilter_ =
          SetWindowsHookExW(WH_MSGFILTER, DialogKeysFilter, nullptr, GetCurrentThreadId());
      return 0;
    case WM_SIZE:
      Layout();
      RememberPlace();
      return 0;
    case WM_MOVE:
      RememberPlace();
      return 0;
    case WM_GETMINMAXINFO: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the message's structure.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = {Scale(kLeastWidth), Scale(kLeastHeight)};
      return 0;
    }
    case WM_SHOWWINDOW:
      if (wParam != FALSE) {
        Poll();
        SetTimer(window_, kPollTimer, kPollMs, nullptr);
      } else {
        KillTimer(window_, kPollTimer);
      }
      return 0;
    case WM_TIMER:
      if (wParam == kPollTimer) {
        Poll(true);
      }
      return 0;
    case WM_CLOSE:
      // The close box hides it; the main window's end destroys it.
      ShowWindow(window_, SW_HIDE);
      return 0;
    case WM_DESTROY:
      KillTimer(window_, kPollTimer);
      if (keysFilter_ != nullptr) {
        UnhookWindowsHookEx(keysFilter_);
        keysFilter_ = nullptr;
      }
      return 0;
    case WM_ACTIVATE:
      // The control that had the keys gets them back when the window does.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        lastFocus_ = IsChild(window_, focus) != FALSE ? focus : nullptr;
      }
      return DefWindowProcW(window_, message, wParam, lParam);
    case WM_SETFOCUS:
      SetFocus(lastFocus_ != nullptr && IsWindowVisible(lastFocus_) != FALSE
                   ? lastFocus_
                   : (view_ == 0 ? rows_ : ids_));
      return 0;
    case WM_NEXTDLGCTL: {
      // What the dialog keys ask of a dialog: a control (the one after a
      // label whose underlined letter was pressed), or the next or previous.
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the message's control.
      HWND target = LOWORD(lParam) != 0 ? reinterpret_cast<HWND>(wParam)
                                        : GetNextDlgTabItem(window_, GetFocus(), wParam != 0);
      if (target != nullptr && IsChild(window_, target) != FALSE) {
        SetFocus(target);
        if ((SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) != 0) {
          SendMessageW(target, EM_SETSEL, 0, -1);
        }
      }
      return 0;
    }
    case WM_DRAWITEM: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the message's drawing order.
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item.hwndItem == statusLine_) {
        // Drawn aside and put on the screen at once: with the lines cleared
        // first on the screen itself, the window's contents were now and
        // then shown with the status line empty (about one picture in
        // thirty while the rows were decoded).
        const RECT& area = item.rcItem;
        const int width = area.right - area.left;
        const int height = area.bottom - area.top;
        HDC aside = CreateCompatibleDC(item.hDC);
        HBITMAP bitmap = aside != nullptr && width > 0 && height > 0
                             ? CreateCompatibleBitmap(item.hDC, width, height)
                             : nullptr;
        if (bitmap != nullptr) {
          const HGDIOBJ old = SelectObject(aside, bitmap);
          DrawStatus(aside, RECT{0, 0, width, height});
          BitBlt(item.hDC, area.left, area.top, width, height, aside, 0, 0, SRCCOPY);
          SelectObject(aside, old);
          DeleteObject(bitmap);
        } else {
          DrawStatus(item.hDC, area);
        }
        if (aside != nullptr) {
          DeleteDC(aside);
        }
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the control of the message.
      if (reinterpret_cast<HWND>(lParam) == filterError_) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the message's device context.
        auto* context = reinterpret_cast<HDC>(wParam);
        SetTextColor(context, kErrorColour);
        SetBkColor(context, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_INITMENUPOPUP:
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the popup about to open.
      UpdateTraceMenu(reinterpret_cast<HMENU>(wParam), controller_);
      return 0;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const UINT code = HIWORD(wParam);
      if (lParam == 0 && code == 0 && IsTraceMenuCommand(id)) {
        OnMenuCommand(id);
      } else if (id == IDC_TRACE_FILTER && code == EN_CHANGE) {
        ApplyFilter();
      } else if (id == IDC_TRACE_MAX_GAP && code == EN_CHANGE) {
        // Digits only (ES_NUMBER), at most nine: empty is no limit.
        std::array<wchar_t, 16> digits{};
        GetDlgItemTextW(window_, IDC_TRACE_MAX_GAP, digits.data(), static_cast<int>(digits.size()));
        std::int32_t seconds = 0;
        for (const wchar_t* c = digits.data(); *c >= L'0' && *c <= L'9'; ++c) {
          seconds = seconds * 10 + (*c - L'0');
        }
        controller_.SetReplayMaxGap(seconds);
      } else if (code == BN_CLICKED) {
        switch (id) {
          case IDC_TRACE_PAUSE:
            Poll();
            break;
          case IDC_TRACE_CLEAR:
            controller_.ClearTrace();
            listsReset_ = true;
            Poll();
            break;
          case IDC_TRACE_COPY:
            CopySelection();
            break;
          case IDC_TRACE_REPLAY_PAUSE:
            controller_.PauseReplay(!replayPaused_);
            break;
          case IDC_TRACE_REPLAY_ABORT:
            controller_.AbortReplay();
            break;
          case IDC_TRACE_REPLAY_FAST:
            controller_.SetReplayFast(IsDlgButtonChecked(window_, IDC_TRACE_REPLAY_FAST) ==
                                      BST_CHECKED);
            break;
          default:
            break;
        }
      }
      return 0;
    }
    case WM_NOTIFY:
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the notification's header.
      return OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void Win32TraceWindow::OnMenuCommand(int id) {
  controller_.OnCommand(id);
  SyncDecoded(true);
  Poll();
}

void Win32TraceWindow::SyncDecoded(bool repaint) {
  const bool changed = decoded_.Sync(rows_, ids_, controller_, charWidth_);
  // Names in the filter were resolved again for the database now in use.
  if ((changed || repaint) && controller_.FilterNamesMessages()) {
    const std::optional<trace::FilterError>& error = controller_.FilterProblem();
    SetWindowTextW(Item(IDC_TRACE_FILTER_ERROR),
                   error ? TraceController::FilterErrorText(*error).c_str() : L"");
    listsReset_ = true;
  }
  if (changed || repaint) {
    InvalidateRows(rows_);
    InvalidateRows(ids_);
  }
  UpdateSignalPanel();
}

void Win32TraceWindow::CreateControls() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  if (font_ == nullptr) {
    font_ = CreateFontIndirectW(&metrics.lfMessageFont);
  }
  if (fixedFont_ == nullptr) {
    LOGFONTW fixed = metrics.lfMessageFont;
    fixed.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    const std::wstring face = L"Courier New";
    std::copy_n(face.c_str(), face.size() + 1, fixed.lfFaceName);
    fixedFont_ = CreateFontIndirectW(&fixed);
  }

  // Each control a group of its own: the arrow keys, which the dialog keys
  // give to a group, stay in the control.
  const auto make = [this](DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style,
                           int id) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a child's id goes in the menu slot.
    HWND control =
        CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_GROUP | style, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  make(0, L"Static", L"&Filter:", WS_VISIBLE | SS_CENTERIMAGE, IDC_TRACE_FILTER_LABEL);
  HWND filter = make(WS_EX_CLIENTEDGE, L"Edit", L"", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                     IDC_TRACE_FILTER);
  SendMessageW(filter, EM_SETCUEBANNER, TRUE,
               reinterpret_cast<LPARAM>(L"e.g. 100-1FF, !7DF or 100:700"));
  filterError_ = make(0, L"Static", L"", WS_VISIBLE | SS_CENTERIMAGE | SS_LEFTNOWORDWRAP,
                      IDC_TRACE_FILTER_ERROR);
  pauseBox_ =
      make(0, L"Button", L"&Pause", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, IDC_TRACE_PAUSE);
  make(0, L"Button", L"C&lear", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IDC_TRACE_CLEAR);
  make(0, L"Button", L"&Copy", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, IDC_TRACE_COPY);

  rows_ = MakeList(window_, instance_, IDC_TRACE_ROWS, true);
  ids_ = MakeList(window_, instance_, IDC_TRACE_IDS, false);
  for (HWND list : {rows_, ids_}) {
    SetWindowSubclass(list, ListProcedure, 0, reinterpret_cast<DWORD_PTR>(this));
  }
  SendMessageW(rows_, WM_SETFONT, reinterpret_cast<WPARAM>(fixedFont_), FALSE);
  SendMessageW(ids_, WM_SETFONT, reinterpret_cast<WPARAM>(fixedFont_), FALSE);
  if (HDC context = GetDC(rows_)) {
    const HGDIOBJ old = SelectObject(context, fixedFont_);
    SIZE size{};
    if (GetTextExtentPoint32W(context, L"0", 1, &size) != FALSE) {
      charWidth_ = size.cx;
    }
    SelectObject(context, old);
    ReleaseDC(rows_, context);
  }
  AddColumns(rows_, kRowWidths, charWidth_, [](int column) {
    return trace::TraceColumnTitle(static_cast<trace::TraceColumn>(column));
  });
  AddColumns(ids_, kIdWidths, charWidth_,
             [](int column) { return trace::IdColumnTitle(static_cast<trace::IdColumn>(column)); });
  headingTips_ = CreateWindowExW(
      0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance_, nullptr);
  if (headingTips_ != nullptr) {
    SendMessageW(headingTips_, TTM_SETMAXTIPWIDTH, 0, Scale(400));
    const auto addTips = [this](HWND list, int columns, const char* (*tip)(int)) {
      for (int column = 0; column < columns; ++column) {
        tipTexts_.push_back(FromUtf8(tip(column)));
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = ListView_GetHeader(list);
        tool.uId = static_cast<UINT_PTR>(column);
        tool.lpszText = tipTexts_.back().data();
        SendMessageW(headingTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
      }
    };
    // Kept in place: the tools point into the texts.
    tipTexts_.reserve(trace::kTraceColumnCount + trace::kIdColumnCount);
    addTips(rows_, trace::kTraceColumnCount, [](int column) {
      return trace::TraceColumnTip(static_cast<trace::TraceColumn>(column));
    });
    addTips(ids_, trace::kIdColumnCount,
            [](int column) { return trace::IdColumnTip(static_cast<trace::IdColumn>(column)); });
  }
  ShowSortArrow();
  signalPanel_.Create(window_, instance_, font_, fixedFont_, charWidth_);
  SyncDecoded(false);
  // After the lists: a child goes below those made before it, and the lists
  // lie over the tab control's page (Tab goes from the list to the tabs).
  HWND tabs =
      make(0, WC_TABCONTROLW, L"", WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, IDC_TRACE_TABS);
  std::array<std::wstring, 2> tabTexts{L"Chronological", L"By identifier"};
  for (std::size_t i = 0; i < tabTexts.size(); ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = tabTexts[i].data();
    TabCtrl_InsertItem(tabs, static_cast<int>(i), &item);
  }

  HWND fast = make(0, L"Button", L"&Replay as fast as the bus takes it",
                   WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, IDC_TRACE_REPLAY_FAST);
  replayFastWidth_ = Scale(230);
  if (HDC context = GetDC(fast)) {
    const HGDIOBJ old = SelectObject(context, font_);
    const std::wstring text = L"Replay as fast as the bus takes it";
    SIZE size{};
    if (GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &size) !=
        FALSE) {
      // The box and the gap before the text.
      replayFastWidth_ = size.cx + GetSystemMetrics(SM_CXMENUCHECK) + Scale(8);
    }
    SelectObject(context, old);
    ReleaseDC(fast, context);
  }

  make(0, L"Static", L"Max &gap (s):", WS_VISIBLE | SS_CENTERIMAGE, IDC_TRACE_MAX_GAP_LABEL);
  HWND maxGap = make(WS_EX_CLIENTEDGE, L"Edit", L"",
                     WS_VISIBLE | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, IDC_TRACE_MAX_GAP);
  SendMessageW(maxGap, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"none"));
  SendMessageW(maxGap, EM_SETLIMITTEXT, 9, 0);

  // Cut with an ellipsis where the progress bar begins, not under it.
  make(0, L"Static", L"", SS_CENTERIMAGE | SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS,
       IDC_TRACE_REPLAY_TEXT);
  HWND progress = make(0, PROGRESS_CLASSW, L"", 0, IDC_TRACE_REPLAY_PROGRESS);
  SendMessageW(progress, PBM_SETRANGE32, 0, 1000);
  make(0, L"Button", L"Pause", WS_TABSTOP | BS_PUSHBUTTON, IDC_TRACE_REPLAY_PAUSE);
  make(0, L"Button", L"Abort", WS_TABSTOP | BS_PUSHBUTTON, IDC_TRACE_REPLAY_ABORT);
  // As high as the chart: a text longer than the line is wide (a replay's
  // skipped lines, why a recording stopped) goes on in the lines below, the
  // last one cut with an ellipsis (DrawStatus); the whole text is its tip.
  statusLine_ = make(0, L"Static", L"", WS_VISIBLE | SS_OWNERDRAW | SS_NOTIFY, IDC_TRACE_STATUS);
  statusTip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                               nullptr, instance_, nullptr);
  if (statusTip_ != nullptr) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(statusLine_);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(statusTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(statusTip_, TTM_SETMAXTIPWIDTH, 0, Scale(600));
  }
  chart_ = make(0, kChartClass, L"", WS_VISIBLE, IDC_TRACE_CHART);
  // The chart's labels, in the window's font: the widest load label and a line.
  if (HDC context = GetDC(chart_)) {
    const HGDIOBJ old = SelectObject(context, font_);
    SIZE size{};
    if (GetTextExtentPoint32W(context, L"100 %", 5, &size) != FALSE) {
      chartLabelWidth_ = size.cx;
    }
    TEXTMETRICW line{};
    if (GetTextMetricsW(context, &line) != FALSE) {
      chartTextHeight_ = line.tmHeight;
    }
    SelectObject(context, old);
    ReleaseDC(chart_, context);
  }
}

void Win32TraceWindow::Layout() {
  RECT client{};
  GetClientRect(window_, &client);
  const int margin = Scale(6);
  const int row = Scale(23);
  const int button = Scale(64);
  const int width = client.right;
  const int height = client.bottom;
  const auto place = [this](int id, int x, int y, int w, int h) {
    SetWindowPos(Item(id), nullptr, x, y, std::max(0, w), std::max(0, h),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  };

  // Top row: the filter on the left, the buttons on the right.
  int right = width - margin;
  for (const int id : {IDC_TRACE_COPY, IDC_TRACE_CLEAR}) {
    right -= button;
    place(id, right, margin, button, row);
    right -= margin;
  }
  right -= button;
  place(IDC_TRACE_PAUSE, right + margin, margin, button - margin, row);
  const int errorWidth = Scale(220);
  right -= errorWidth;
  place(IDC_TRACE_FILTER_ERROR, right, margin, errorWidth, row);
  const int label = Scale(40);
  place(IDC_TRACE_FILTER_LABEL, margin, margin, label, row);
  place(IDC_TRACE_FILTER, margin + label, margin, right - margin - (margin + label), row);

  // Bottom: the status line and the chart, as high as the chart: room for
  // the status line to go on in further lines.
  const int chartWidth = trace::kChartSeconds * Scale(4) + chartLabelWidth_ + Scale(12);
  const int chartHeight = 2 * chartTextHeight_ + Scale(56);
  const int statusTop = height - margin - chartHeight;
  place(IDC_TRACE_CHART, width - margin - chartWidth, statusTop, chartWidth, chartHeight);
  place(IDC_TRACE_STATUS, margin, statusTop, width - 3 * margin - chartWidth, chartHeight);

  // Above them the replay's row: the choice of timing, and while a replay
  // runs its progress and buttons.
  const int replayTop = statusTop - margin - row;
  place(IDC_TRACE_REPLAY_FAST, margin, replayTop, replayFastWidth_, row);
  const int gapLabel = Scale(72);
  const int gapField = Scale(64);
  place(IDC_TRACE_MAX_GAP_LABEL, 2 * margin + replayFastWidth_, replayTop, gapLabel, row);
  place(IDC_TRACE_MAX_GAP, 2 * margin + replayFastWidth_ + gapLabel, replayTop, gapField, row);
  if (replayShown_) {
    int x = width - margin;
    for (const int id : {IDC_TRACE_REPLAY_ABORT, IDC_TRACE_REPLAY_PAUSE}) {
      x -= button;
      place(id, x, replayTop, button, row);
      x -= margin;
    }
    const int left = 3 * margin + replayFastWidth_ + gapLabel + gapField;
    // As wide as its text, leaving the progress bar a short share: the text
    // says more than the bar does.
    const int textWidth =
        std::max(0, std::min(replayTextWidth_ + Scale(4), x - left - margin - Scale(60)));
    place(IDC_TRACE_REPLAY_TEXT, left, replayTop, textWidth, row);
    place(IDC_TRACE_REPLAY_PROGRESS, left + textWidth + margin, replayTop + Scale(3),
          x - (left + textWidth + margin), row - Scale(6));
  }
  const int viewsBottom = replayTop - margin;

  const int tabsTop = margin + row + margin;
  place(IDC_TRACE_TABS, margin, tabsTop, width - 2 * margin, viewsBottom - tabsTop);
  RECT inner{0, 0, width - 2 * margin, viewsBottom - tabsTop};
  SendMessageW(Item(IDC_TRACE_TABS), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&inner));
  const int listsLeft = margin + inner.left;
  const int listsTop = tabsTop + inner.top;
  const int listsWidth = inner.right - inner.left;
  const int listsHeight = inner.bottom - inner.top;
  SetWindowPos(rows_, nullptr, listsLeft, listsTop, listsWidth, listsHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // The signal panel under the identifiers takes two fifths of the page.
  int idsHeight = listsHeight;
  if (signalPanel_.Shown()) {
    idsHeight = std::max(0, listsHeight * 3 / 5);
    signalPanel_.Place(listsLeft, listsTop + idsHeight, listsWidth, listsHeight - idsHeight, row);
  }
  SetWindowPos(ids_, nullptr, listsLeft, listsTop, listsWidth, idsHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
  PlaceHeadingTips();
}

// Each heading's tip covers its heading, wherever the columns now are: after
// a layout, and once a poll finds the headings moved (a column's edge was
// dragged: the last heading's end is somewhere else).
void Win32TraceWindow::PlaceHeadingTips() {
  if (headingTips_ == nullptr) {
    return;
  }
  const auto place = [this](HWND list, int columns) {
    HWND heading = ListView_GetHeader(list);
    for (int column = 0; column < columns; ++column) {
      TTTOOLINFOW tool{};
      tool.cbSize = sizeof(tool);
      tool.hwnd = heading;
      tool.uId = static_cast<UINT_PTR>(column);
      Header_GetItemRect(heading, column, &tool.rect);
      SendMessageW(headingTips_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
  };
  place(rows_, trace::kTraceColumnCount);
  place(ids_, trace::kIdColumnCount);
  headingsEnd_ = HeadingsEnd();
}

std::pair<int, int> Win32TraceWindow::HeadingsEnd() const {
  RECT rows{};
  RECT ids{};
  Header_GetItemRect(ListView_GetHeader(rows_), trace::kTraceColumnCount - 1, &rows);
  Header_GetItemRect(ListView_GetHeader(ids_), trace::kIdColumnCount - 1, &ids);
  return {static_cast<int>(rows.right), static_cast<int>(ids.right)};
}

void Win32TraceWindow::ApplySettings() {
  const TraceSettings& settings = controller_.Settings();
  const int view = settings.viewMode == TraceViewMode::ById ? 1 : 0;
  TabCtrl_SetCurSel(Item(IDC_TRACE_TABS), view);
  ShowView(view);
  CheckDlgButton(window_, IDC_TRACE_REPLAY_FAST,
                 controller_.ReplayFast() ? BST_CHECKED : BST_UNCHECKED);
  const std::int32_t maxGap = controller_.ReplayMaxGap();
  SetDlgItemTextW(window_, IDC_TRACE_MAX_GAP, maxGap > 0 ? std::to_wstring(maxGap).c_str() : L"");
  // Setting the text applies it (EN_CHANGE).
  SetWindowTextW(Item(IDC_TRACE_FILTER), settings.filter.c_str());
}

// The settings file keeps the outer rectangle, as it does for the main window.
void Win32TraceWindow::RememberPlace() {
  // A minimized or maximized window has no place worth keeping; the last normal one stays in the
  // settings.
  if (!placed_ || IsIconic(window_) != FALSE || IsZoomed(window_) != FALSE) {
    return;
  }
  RECT rect{};
  GetWindowRect(window_, &rect);
  TraceSettings& settings = controller_.Settings();
  settings.left = rect.left;
  settings.top = rect.top;
  settings.width = rect.right - rect.left;
  settings.height = rect.bottom - rect.top;
}

void Win32TraceWindow::ShowView(int index) {
  view_ = index;
  ShowWindow(rows_, index == 0 ? SW_SHOW : SW_HIDE);
  ShowWindow(ids_, index == 1 ? SW_SHOW : SW_HIDE);
  // Hidden, the list was not moved along with the rows that came.
  if (index == 0 && pauseBox_ != nullptr &&
      SendMessageW(pauseBox_, BM_GETCHECK, 0, 0) != BST_CHECKED) {
    FollowNewest();
    followedTop_ = ListView_GetTopIndex(rows_);
  }
  controller_.Settings().viewMode = index == 1 ? TraceViewMode::ById : TraceViewMode::Chronological;
  UpdateSignalPanel();
}

void Win32TraceWindow::UpdateSignalPanel() {
  const bool shown = decoded_.Shown() && view_ == 1;
  if (shown != signalPanel_.Shown()) {
    signalPanel_.SetShown(shown);
    Layout();
  }
  if (shown) {
    signalPanel_.Sync(controller_, CurrentIdRow());
  }
}

std::optional<std::size_t> Win32TraceWindow::CurrentIdRow() const {
  int row = ListView_GetNextItem(ids_, -1, LVNI_FOCUSED | LVNI_SELECTED);
  if (row < 0) {
    row = ListView_GetNextItem(ids_, -1, LVNI_SELECTED);
  }
  return row < 0 ? std::nullopt : std::optional(static_cast<std::size_t>(row));
}

void Win32TraceWindow::Poll(bool onTimer) {
  if (window_ == nullptr) {
    return;
  }
  // A database loaded or unloaded other than from the menu (the command line).
  SyncDecoded(false);
  const bool paused = SendMessageW(pauseBox_, BM_GETCHECK, 0, 0) == BST_CHECKED;
  // The list follows the newest row until it is moved away from it, and
  // again once it is moved back to its last row. Only a move since the last
  // poll (the user's) decides: the list's place is not to be trusted while it
  // is hidden or not yet shown, where it does not scroll.
  const int top = ListView_GetTopIndex(rows_);
  if (listsReset_ || shownRows_ == 0) {
    followRows_ = true;
  } else if (top != followedTop_) {
    const int perPage = ListView_GetCountPerPage(rows_);
    followRows_ = static_cast<std::size_t>(top) + static_cast<std::size_t>(perPage) >= shownRows_;
  }
  const bool reset = listsReset_;
  listsReset_ = false;

  // The by-identifier rows it may move (before the poll takes in new ones).
  const std::vector<IdKey> selectedIds = SelectedIds();
  TraceController::RowsInSight sight;
  if (onTimer && !reset) {
    sight = {static_cast<std::size_t>(std::max(0, ListView_GetCountPerPage(rows_))),
             followRows_ && !paused && view_ == 0};
  }
  const TraceController::PollResult result = controller_.Poll(sight);
  const std::size_t rows = controller_.View().RowCount();
  const bool front = !reset && !result.rows.reset && result.rows.removed > 0;
  if (front) {
    DropFrontRows(result.rows.removed);
  }
  // The lists are told not to invalidate themselves: they would take their
  // headers along, and a hidden list need not be repainted at all.
  if (reset || result.rows.reset || result.rows.removed > 0 || rows < shownRows_) {
    // With the store full, as many rows leave at the front as arrive: the
    // count stays, and telling it again would redraw the scroll bars.
    if (reset || result.rows.reset || rows != shownRows_) {
      ListView_SetItemCountEx(rows_, static_cast<int>(rows),
                              LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    }
    if (view_ == 0 && result.rowsDue) {
      InvalidateRows(rows_);
    }
  } else if (rows != shownRows_) {
    ListView_SetItemCountEx(rows_, static_cast<int>(rows),
                            LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  }
  shownRows_ = rows;
  // Rows that left at the front: a list that does not follow keeps its top
  // record in sight until that is gone too.
  if (front && (paused || !followRows_) && top > 0) {
    const auto removed = static_cast<int>(std::min<std::size_t>(result.rows.removed, INT_MAX));
    ListView_EnsureVisible(rows_, std::max(0, top - removed), FALSE);
  }
  // Also when no row came: the poll that came before the window was shown
  // could not move the list.
  if (!paused && view_ == 0 && result.rowsDue) {
    FollowNewest();
  }
  followedTop_ = ListView_GetTopIndex(rows_);

  const std::size_t ids = controller_.Ids().RowCount();
  const bool idsCounted = reset || ids != shownIds_;
  if (idsCounted) {
    ListView_SetItemCountEx(ids_, static_cast<int>(ids), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    shownIds_ = ids;
    SelectIds(selectedIds);
  } else if (result.idsRefreshed && controller_.Ids().SortColumn() != trace::IdColumn::Id) {
    // Sorted by what the refresh changed, the rows may have changed places.
    SelectIds(selectedIds);
  }
  if ((idsCounted || result.idsRefreshed) && view_ == 1) {
    InvalidateRows(ids_);
  }
  if (signalPanel_.Shown()) {
    signalPanel_.Sync(controller_, CurrentIdRow());
  }
  UpdateStatus();
  UpdateReplay();
  if (headingTips_ != nullptr && HeadingsEnd() != headingsEnd_) {
    PlaceHeadingTips();
  }
}

// The list keeps its selection and focus by index: rows that left at the
// front would move them onto later records. Deleted at the front, the rows
// take them along (the list moves them by ranges, whatever their number).
void Win32TraceWindow::DropFrontRows(std::size_t removed) {
  if (ListView_GetSelectedCount(rows_) == 0) {
    return;
  }
  const std::size_t gone = std::min(removed, shownRows_);
  // Not drawn row by row: the poll repaints the rows once.
  SendMessageW(rows_, WM_SETREDRAW, FALSE, 0);
  for (std::size_t i = 0; i < gone; ++i) {
    ListView_DeleteItem(rows_, 0);
  }
  SendMessageW(rows_, WM_SETREDRAW, TRUE, 0);
  shownRows_ -= gone;
}

// The by-identifier rows are sorted: one seen for the first time comes in
// between the others, and the list, which keeps its selection by index,
// would move it onto another identifier. It is kept by identifier and type.
std::vector<Win32TraceWindow::IdKey> Win32TraceWindow::SelectedIds() const {
  std::vector<IdKey> keys;
  if (ListView_GetSelectedCount(ids_) == 0) {
    return keys;
  }
  const trace::IdView& view = controller_.Ids();
  const int focused = ListView_GetNextItem(ids_, -1, LVNI_FOCUSED);
  for (int item = -1; (item = ListView_GetNextItem(ids_, item, LVNI_SELECTED)) != -1;) {
    if (static_cast<std::size_t>(item) < view.RowCount()) {
      const trace::IdView::Row& row = view.RowAt(static_cast<std::size_t>(item));
      keys.push_back({row.id, row.kind, item == focused});
    }
  }
  return keys;
}

void Win32TraceWindow::SelectIds(const std::vector<IdKey>& keys) {
  if (keys.empty()) {
    return;
  }
  // Put back, not picked anew: the signal panel keeps its row meanwhile.
  const ScopedFlag moving(movingIds_);
  ListView_SetItemState(ids_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  const trace::IdView& view = controller_.Ids();
  for (std::size_t row = 0; row < view.RowCount(); ++row) {
    const trace::IdView::Row& shown = view.RowAt(row);
    for (const IdKey& key : keys) {
      if (key.id == shown.id && key.kind == shown.kind) {
        const UINT state = LVIS_SELECTED | (key.focused ? LVIS_FOCUSED : 0U);
        ListView_SetItemState(ids_, static_cast<int>(row), state, state);
      }
    }
  }
}

// A click on a heading of the by-identifier list: its rows in the order of
// that column (again: the other way round), the arrow on that heading, the
// selection kept on its identifiers.
void Win32TraceWindow::SortIds(int column) {
  if (column < 0 || column >= trace::kIdColumnCount) {
    return;
  }
  const std::vector<IdKey> selected = SelectedIds();
  controller_.SortIds(static_cast<trace::IdColumn>(column));
  ShowSortArrow();
  SelectIds(selected);
  InvalidateRows(ids_);
}

void Win32TraceWindow::ShowSortArrow() {
  HWND heading = ListView_GetHeader(ids_);
  const trace::IdView& ids = controller_.Ids();
  const int sorted = static_cast<int>(ids.SortColumn());
  for (int column = 0; column < trace::kIdColumnCount; ++column) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    Header_GetItem(heading, column, &item);
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (column == sorted) {
      item.fmt |= ids.SortDescending() ? HDF_SORTDOWN : HDF_SORTUP;
    }
    Header_SetItem(heading, column, &item);
  }
}

void Win32TraceWindow::FollowNewest() {
  if (followRows_ && shownRows_ > 0) {
    ListView_EnsureVisible(rows_, static_cast<int>(shownRows_ - 1), FALSE);
  }
}

void Win32TraceWindow::ApplyFilter() {
  const std::wstring text = TextOf(Item(IDC_TRACE_FILTER));
  const std::optional<trace::FilterError> error = controller_.SetFilterText(text);
  if (error) {
    SetWindowTextW(Item(IDC_TRACE_FILTER_ERROR), TraceController::FilterErrorText(*error).c_str());
  } else {
    SetWindowTextW(Item(IDC_TRACE_FILTER_ERROR), L"");
    controller_.Settings().filter = text;
  }
  // Both views were rebuilt (empty while the text is no filter): every row
  // may hold another record now.
  listsReset_ = true;
  Poll();
}

void Win32TraceWindow::UpdateStatus() {
  std::wstring text = controller_.StatusText();
  if (text != status_) {
    status_ = std::move(text);
    SetWindowTextW(statusLine_, ShownAsIs(status_).c_str());
    InvalidateRect(statusLine_, nullptr, FALSE);
  }
  if (!chartValid_ || controller_.Stats().LoadHistory() != chartShown_) {
    InvalidateRect(chart_, nullptr, FALSE);
  }
}

// Line by line, broken at blanks, as many lines as the control has room for
// whole; what is left for the last one is cut with an ellipsis rather than
// running into a line cut in half at the bottom.
void Win32TraceWindow::DrawStatus(HDC context, const RECT& area) {
  FillRect(context, &area, GetSysColorBrush(COLOR_BTNFACE));
  const HGDIOBJ old = SelectObject(context, font_);
  SetBkMode(context, TRANSPARENT);
  SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
  TEXTMETRICW metrics{};
  GetTextMetricsW(context, &metrics);
  const int lineHeight = std::max(1, static_cast<int>(metrics.tmHeight));
  const int lines = std::max(1, static_cast<int>((area.bottom - area.top) / lineHeight));
  const int width = static_cast<int>(area.right - area.left);
  // The control's own text, with its "&&" for "&", as a static draws it.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(statusLine_)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(statusLine_, text.data(), static_cast<int>(text.size()))));
  std::wstring_view rest = text;
  for (int line = 0; line < lines && !rest.empty(); ++line) {
    RECT place{area.left, area.top + line * lineHeight, area.right,
               area.top + (line + 1) * lineHeight};
    std::size_t length = rest.size();
    if (line + 1 < lines) {
      int fit = 0;
      SIZE size{};
      GetTextExtentExPointW(context, rest.data(), static_cast<int>(rest.size()), width, &fit,
                            nullptr, &size);
      if (static_cast<std::size_t>(fit) < rest.size()) {
        const std::size_t blank = rest.rfind(L' ', static_cast<std::size_t>(fit));
        length = blank == std::wstring_view::npos || blank == 0
                     ? static_cast<std::size_t>(std::max(1, fit))
                     : blank;
      }
    }
    DrawTextW(context, rest.data(), static_cast<int>(length), &place,
              DT_LEFT | DT_TOP | DT_SINGLELINE | (length == rest.size() ? DT_END_ELLIPSIS : 0U));
    rest.remove_prefix(length);
    while (!rest.empty() && rest.front() == L' ') {
      rest.remove_prefix(1);
    }
  }
  SelectObject(context, old);
}

void Win32TraceWindow::InvalidateRows(HWND list) {
  RECT rows{};
  GetClientRect(list, &rows);
  RECT header{};
  if (HWND heading = ListView_GetHeader(list); heading != nullptr &&
                                               IsWindowVisible(heading) != FALSE &&
                                               GetClientRect(heading, &header) != FALSE) {
    // The header lies across the top of the list's client area.
    rows.top = std::min(rows.bottom, header.bottom);
  }
  InvalidateRect(list, &rows, FALSE);
}

void Win32TraceWindow::UpdateReplay() {
  const ReplayStatus replay = controller_.Replay();
  const bool active =
      replay.state == ReplayStatus::State::Running || replay.state == ReplayStatus::State::Paused;
  if (active != replayShown_) {
    replayShown_ = active;
    for (const int id : {IDC_TRACE_REPLAY_TEXT, IDC_TRACE_REPLAY_PROGRESS, IDC_TRACE_REPLAY_PAUSE,
                         IDC_TRACE_REPLAY_ABORT}) {
      ShowWindow(Item(id), active ? SW_SHOW : SW_HIDE);
    }
    Layout();
  }
  if (!active) {
    return;
  }
  const std::wstring text = controller_.ReplayText();
  if (text != replayText_) {
    replayText_ = text;
    SetWindowTextW(Item(IDC_TRACE_REPLAY_TEXT), ShownAsIs(text).c_str());
    int needed = 0;
    if (HWND control = Item(IDC_TRACE_REPLAY_TEXT); HDC context = GetDC(control)) {
      const HGDIOBJ old = SelectObject(context, font_);
      SIZE size{};
      if (GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &size) !=
          FALSE) {
        needed = size.cx;
      }
      SelectObject(context, old);
      ReleaseDC(control, context);
    }
    if (needed != replayTextWidth_) {
      replayTextWidth_ = needed;
      Layout();
    }
  }
  const auto progress =
      replay.total == 0 ? 0 : static_cast<WPARAM>(replay.sent * 1000 / replay.total);
  SendMessageW(Item(IDC_TRACE_REPLAY_PROGRESS), PBM_SETPOS, progress, 0);
  replayPaused_ = replay.state == ReplayStatus::State::Paused;
  SetWindowTextW(Item(IDC_TRACE_REPLAY_PAUSE), replayPaused_ ? L"Resume" : L"Pause");
}

LRESULT Win32TraceWindow::OnNotify(const NMHDR& header) {
  if (LRESULT result = 0; signalPanel_.OnNotify(header, result)) {
    return result;
  }
  switch (header.code) {
    case LVN_ITEMCHANGED:
      // Another identifier picked: its signals at once, not at the next poll.
      if (header.hwndFrom == ids_ && signalPanel_.Shown() && !movingIds_) {
        signalPanel_.Sync(controller_, CurrentIdRow());
      }
      return 0;
    case LVN_GETDISPINFOW:
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the list reads its answer there.
      OnGetDispInfo(*reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header)));
      return 0;
    case NM_CUSTOMDRAW:
      if (header.hwndFrom == ids_) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the list reads its answer there.
        return OnCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&header)));
      }
      return CDRF_DODEFAULT;
    case TTN_GETDISPINFOW: {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the tip reads its answer there.
      auto& tip = *reinterpret_cast<NMTTDISPINFOW*>(const_cast<NMHDR*>(&header));
      // Read by the tip before the next poll can change it.
      tip.lpszText = status_.data();
      return 0;
    }
    case LVN_COLUMNCLICK:
      if (header.hwndFrom == ids_) {
        const auto& click = reinterpret_cast<const NMLISTVIEW&>(header);
        SortIds(click.iSubItem);
      }
      return 0;
    case TCN_SELCHANGE:
      ShowView(TabCtrl_GetCurSel(header.hwndFrom));
      return 0;
    case LVN_KEYDOWN: {
      const auto& key = reinterpret_cast<const NMLVKEYDOWN&>(header);
      if (key.wVKey == 'C' && GetKeyState(VK_CONTROL) < 0) {
        CopySelection();
      }
      if (header.hwndFrom == rows_) {
        switch (key.wVKey) {
          case VK_END:
            followRows_ = true;
            break;
          case VK_UP:
          case VK_DOWN:
          case VK_PRIOR:
          case VK_NEXT:
          case VK_HOME:
            followRows_ = false;
            break;
          default:
            break;
        }
      }
      return 0;
    }
    case NM_CLICK:
    case NM_RCLICK:
      // A row picked in a following list stops the following, as a scroll
      // does, so the rows stay put for the Shift+click that ends the
      // selection; moving the list back to its last row follows again.
      if (header.hwndFrom == rows_) {
        followRows_ = false;
      }
      return 0;
    default:
      return 0;
  }
}

void Win32TraceWindow::OnGetDispInfo(NMLVDISPINFOW& info) {
  if ((info.item.mask & LVIF_TEXT) == 0 || info.item.iItem < 0) {
    return;
  }
  const auto row = static_cast<std::size_t>(info.item.iItem);
  if (DecodedColumns::CellText(controller_, info.hdr.hwndFrom == ids_, row, info.item.iSubItem,
                               cellText_)) {
    CopyInto(cellText_, info.item.pszText, info.item.cchTextMax);
    return;
  }
  std::string text;
  if (info.hdr.hwndFrom == rows_) {
    text = controller_.View().CellText(row, static_cast<trace::TraceColumn>(info.item.iSubItem));
  } else if (row < controller_.Ids().RowCount()) {
    text = controller_.Ids().CellText(row, static_cast<trace::IdColumn>(info.item.iSubItem));
  }
  CopyInto(text, info.item.pszText, info.item.cchTextMax);
}

// The data cell of a row whose bytes changed lately: each changed byte on a
// highlight, drawn here; every other cell the list draws itself.
LRESULT Win32TraceWindow::OnCustomDraw(NMLVCUSTOMDRAW& draw) {
  // The list is asked in steps: first for a call per row, then for a call per cell. Without these
  // answers the cell stage would not come.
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
  if (draw.iSubItem != kDataColumn || row >= controller_.Ids().RowCount()) {
    return CDRF_DODEFAULT;
  }
  // Bit n stands for byte n of the data: a mask of 5 marks bytes 0 and 2.
  const std::uint8_t changed = controller_.Ids().ChangedMask(row);
  if (changed == 0) {
    return CDRF_DODEFAULT;
  }
  const std::wstring text = Wide(controller_.Ids().CellText(row, trace::IdColumn::Data));
  RECT cell{};
  ListView_GetSubItemRect(ids_, static_cast<int>(row), kDataColumn, LVIR_LABEL, &cell);
  // The highlight colours are used only while the list has the focus.
  const bool selected =
      ListView_GetItemState(ids_, static_cast<int>(row), LVIS_SELECTED) != 0 && GetFocus() == ids_;
  HDC context = draw.nmcd.hdc;
  FillRect(context, &cell, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const HGDIOBJ old = SelectObject(context, fixedFont_);
  SetBkMode(context, TRANSPARENT);
  // Measures two digits and the step to the next pair, the space included, so that the pairs line
  // up with the fixed font.
  SIZE pair{};
  SIZE step{};
  GetTextExtentPoint32W(context, L"00", 2, &pair);
  GetTextExtentPoint32W(context, L"00 ", 3, &step);
  int x = cell.left + Scale(6);
  // Takes the text three characters at a time, two digits and a space. "11 22 33" has 8 characters
  // and is read at 0, 3 and 6; the next position, 9, lies past the end. The mask's eight bits
  // limit it to eight bytes.
  for (std::size_t at = 0, byte = 0; at + 1 < text.size() + 1 && byte < 8; at += 3, ++byte) {
    const bool isChanged = (changed & (1U << byte)) != 0;
    // One pixel wider than the digits on each side and one lower than the cell at top and bottom.
    RECT box{x - 1, cell.top + 1, x + pair.cx + 1, cell.bottom - 1};
    if (isChanged) {
      HBRUSH brush = CreateSolidBrush(kChangedColour);
      FillRect(context, &box, brush);
      DeleteObject(brush);
      SetTextColor(context, RGB(0, 0, 0));
    } else {
      SetTextColor(context, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    }
    const int count = static_cast<int>(std::min<std::size_t>(2, text.size() - at));
    RECT place{x, cell.top, x + pair.cx, cell.bottom};
    DrawTextW(context, text.c_str() + at, count, &place, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    x += step.cx;
  }
  SelectObject(context, old);
  // Tells the list not to draw its own text over this cell.
  return CDRF_SKIPDEFAULT;
}

void Win32TraceWindow::PaintChart(HWND chart) {
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(chart, &paint);
  RECT area{};
  GetClientRect(chart, &area);
  FillRect(context, &area, GetSysColorBrush(COLOR_BTNFACE));
  const auto history = controller_.Stats().LoadHistory();
  chartShown_ = history;
  chartValid_ = true;
  const trace::LoadChartLayout layout =
      trace::LayOutLoadChart({history.begin(), history.end()}, area.right, area.bottom,
                             chartLabelWidth_, chartTextHeight_);
  const auto rectOf = [](const trace::ChartRect& rect) {
    return RECT{rect.left, rect.top, rect.right, rect.bottom};
  };
  const RECT plot = rectOf(layout.plot);
  FillRect(context, &plot, GetSysColorBrush(COLOR_WINDOW));

  HPEN grid = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DLIGHT));
  const HGDIOBJ oldPen = SelectObject(context, grid);
  for (const trace::ChartTick& tick : layout.timeTicks) {
    MoveToEx(context, tick.at, plot.top, nullptr);
    LineTo(context, tick.at, plot.bottom);
  }
  for (const trace::ChartTick& tick : layout.loadTicks) {
    MoveToEx(context, plot.left, tick.at, nullptr);
    LineTo(context, plot.right, tick.at);
  }
  for (const trace::ChartRect& bar : layout.bars) {
    const RECT column = rectOf(bar);
    FillRect(context, &column, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  HPEN frame = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  SelectObject(context, frame);
  SelectObject(context, GetStockObject(NULL_BRUSH));
  Rectangle(context, plot.left, plot.top, plot.right, plot.bottom);
  SelectObject(context, oldPen);
  DeleteObject(grid);
  DeleteObject(frame);

  const HGDIOBJ oldFont = SelectObject(context, font_);
  SetBkMode(context, TRANSPARENT);
  SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
  for (const auto* ticks : {&layout.loadTicks, &layout.timeTicks}) {
    for (const trace::ChartTick& tick : *ticks) {
      RECT box = rectOf(tick.box);
      UINT align = DT_CENTER;
      if (tick.anchor == trace::ChartTick::Anchor::Left) {
        align = DT_LEFT;
      } else if (tick.anchor == trace::ChartTick::Anchor::Right) {
        align = DT_RIGHT;
      }
      const std::wstring label = Wide(tick.label);
      DrawTextW(context, label.c_str(), static_cast<int>(label.size()), &box,
                align | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX);
    }
  }
  SelectObject(context, oldFont);
  EndPaint(chart, &paint);
}

void Win32TraceWindow::CopySelection() {
  const bool byId = view_ == 1;
  HWND list = byId ? ids_ : rows_;
  // A million rows take a moment to become text.
  const HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  std::vector<std::size_t> rows;
  const auto selected = static_cast<int>(ListView_GetSelectedCount(list));
  const int count = ListView_GetItemCount(list);
  rows.reserve(static_cast<std::size_t>(std::max(0, selected)));
  if (selected > 0 && selected == count) {
    // All of them (Ctrl+A): no need to ask the list for each.
    for (int item = 0; item < count; ++item) {
      rows.push_back(static_cast<std::size_t>(item));
    }
  } else {
    for (int item = -1; (item = ListView_GetNextItem(list, item, LVNI_SELECTED)) != -1;) {
      rows.push_back(static_cast<std::size_t>(item));
    }
  }
  const std::string text = controller_.CandumpLines(
      byId ? TraceViewMode::ById : TraceViewMode::Chronological, rows, "\r\n");
  if (!text.empty()) {
    PutOnClipboard(window_, text);
  }
  SetCursor(previous);
}

void Win32TraceWindow::SelectAll(HWND list) {
  const HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ListView_SetItemState(list, -1, LVIS_SELECTED, LVIS_SELECTED);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRows(list);
  SetCursor(previous);
}

// The list view selects and deselects a range row by row and draws each row
// as it goes: under Wine, Shift+End over a million rows (or a click that
// deselects them) took half a minute. Input that may change the selection
// runs with the list's drawing held, and its rows are drawn once after it.
LRESULT CALLBACK Win32TraceWindow::ListProcedure(HWND list, UINT message, WPARAM wParam,
                                                 LPARAM lParam, UINT_PTR /*id*/, DWORD_PTR data) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the window we gave SetWindowSubclass.
  auto* self = reinterpret_cast<Win32TraceWindow*>(data);
  switch (message) {
    case WM_KEYDOWN:
      if (wParam == 'A' && GetKeyState(VK_CONTROL) < 0) {
        self->SelectAll(list);
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(list, ListProcedure, 0);
      return DefSubclassProc(list, message, wParam, lParam);
    default:
      return DefSubclassProc(list, message, wParam, lParam);
  }
  if (ListView_GetItemCount(list) < kHeldDrawingRows) {
    return DefSubclassProc(list, message, wParam, lParam);
  }
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  const LRESULT result = DefSubclassProc(list, message, wParam, lParam);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRows(list);
  return result;
}

}  // namespace tarvik::win32
