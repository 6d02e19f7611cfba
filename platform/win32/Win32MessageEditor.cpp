/*
 * Runs a modeless window in which a transmit list is built from a database's messages, given
 * signal values and timing, and sent. The entries live in the controller's editor object and the
 * controls mirror them, so a handler changes the editor first and then refreshes what is shown.
 * FillList goes on to ShowEntry or SyncEntry, and both paths end in ShowBytes and UpdateButtons.
 * While code writes to controls it sets filling_, so that the notifications this causes are not
 * taken for the user's input. A timer picks up changes that come from outside the window.
 */
#include "platform/win32/Win32MessageEditor.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/TextAppend.h"
#include "base/Utf8.h"
#include "platform/win32/MessageEditorIds.h"
#include "platform/win32/Win32WindowKit.h"
#include "signals/Database.h"
#include "ui/MessageEditor.h"
#include "ui/TraceController.h"
#include "ui/TraceHost.h"

namespace tarvik::win32 {
namespace {

// The least the window is made.
constexpr int kLeastWidth = 640;
constexpr int kLeastHeight = 360;
constexpr COLORREF kErrorColour = RGB(176, 0, 0);
// A periodic entry with no period starts from a tenth of a second.
constexpr std::uint32_t kFirstPeriodMs = 100;
// Signal, Value, Unit, Range: widths in pixels at 96 dots an inch.
constexpr std::array<int, 4> kSignalWidths{130, 150, 60, 110};
constexpr std::array<const wchar_t*, 4> kSignalTitles{L"Signal", L"Value", L"Unit", L"Range"};

// Set while the filter hands a key to IsDialogMessage, which may run a
// modal loop of its own that calls the filter again.
thread_local bool tInKeysFilter = false;

std::wstring Wide(std::string_view text) {
  return WideFromUtf8(text);
}

// The row travels in wParam, the column and text in the structure. Setting an item's text only
// reads the string, so casting the const away changes nothing in it.
void SetCell(HWND list, int row, int column, const std::wstring& text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

// No window is made here. The first Show creates it, together with its controls, fonts and timer.
Win32MessageEditor::Win32MessageEditor(HINSTANCE instance, TraceController& controller,
                                       TraceHost& host)
    : instance_(instance), controller_(controller), editor_(controller.Editor()), host_(host) {}

// The window goes before the fonts, because its controls hold the font handles given to them with
// WM_SETFONT. Destroying it also runs the message handlers, which still need this object's
// members.
Win32MessageEditor::~Win32MessageEditor() {
  Destroy();
  if (font_ != nullptr) {
    DeleteObject(font_);
  }
  if (fixedFont_ != nullptr) {
    DeleteObject(fixedFont_);
  }
}

// The flag is shared by all editors of the process, so the class is registered once. A failed
// registration leaves it false and the next Show tries again. The common controls come first
// because CreateControls needs the list view class to exist.
bool Win32MessageEditor::RegisterClass(HINSTANCE instance) {
  static bool registered = false;
  if (registered) {
    return true;
  }
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  registered = RegisterFramedClass(instance, Procedure, TARVIK_EDITOR_CLASS);
  return registered;
}

// Creates the window when there is none, otherwise brings back the hidden or minimised one with
// its controls as they were. If the class or the window cannot be made it returns without a
// message, and a later call starts over.
void Win32MessageEditor::Show(HWND owner) {
  if (window_ == nullptr) {
    if (!RegisterClass(instance_)) {
      return;
    }
    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // On a screen there is: a place saved on a monitor since unplugged
    // would leave the window out of reach.
    const WindowRect at = OpenPlace(editor_.Place(), Scale(900), Scale(500),
                                    {Scale(kLeastWidth), Scale(kLeastHeight)});
    // The returned handle is not used: Procedure has stored it in window_ by the time this call
    // ends. A creation that fails after that point sends WM_NCDESTROY, which sets window_ back to
    // null, so the test below covers both cases.
    CreateWindowExW(WS_EX_CONTROLPARENT, TARVIK_EDITOR_CLASS, TARVIK_EDITOR_TITLE,
                    WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, at.left, at.top, at.right - at.left,
                    at.bottom - at.top, owner, nullptr, instance_, this);
    if (window_ == nullptr) {
      return;
    }
    FillMessages();
    ShowResult(editor_.LoadLastList());
  }
  // Both fills run on every call, so a window shown again starts from the present messages and
  // entries, even when the database pointer is the one last seen.
  FillMessages();
  FillList(true);
  // SW_SHOW would leave a minimised window minimised, so that case needs SW_RESTORE.
  ShowWindow(window_, IsIconic(window_) != FALSE ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
  RememberPlace(window_, editor_.Place());
}

// window_ is not cleared here. DestroyWindow sends WM_NCDESTROY before it returns and Procedure
// clears it there, so a second call does nothing.
void Win32MessageEditor::Destroy() {
  if (window_ != nullptr) {
    DestroyWindow(window_);
  }
}

// Finds the editor that belongs to the window and passes the message on. Windows sends some
// messages, WM_GETMINMAXINFO among them, before WM_NCCREATE; with no object known yet they get the
// default handling.
LRESULT CALLBACK Win32MessageEditor::Procedure(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  auto* self = ObjectOf<Win32MessageEditor>(window, message, lParam);
  if (self == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  // The WM_CREATE handler already uses window_, and it runs before CreateWindowExW returns, so the
  // handle must be stored this early.
  if (message == WM_NCCREATE) {
    self->window_ = window;
  }
  // This is the last message a window gets. The link to the object is cut, and the remembered
  // database and row are reset so that a window made later is filled from nothing. The object and
  // its fonts live on.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    self->shownDatabase_ = nullptr;
    self->shownRow_ = -1;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->OnMessage(message, wParam, lParam);
}

// Keys meant for the editor or one of its controls get the dialog keys, as a
// modeless dialog's loop would give them (see the trace window's filter).
LRESULT CALLBACK Win32MessageEditor::DialogKeysFilter(int code, WPARAM wParam, LPARAM lParam) {
  // A nonzero result tells the modal loop that the message has been dealt with, so the loop does
  // not translate and dispatch it a second time.
  if (HandDialogKeys(code, lParam, TARVIK_EDITOR_CLASS, tInKeysFilter)) {
    return TRUE;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT Win32MessageEditor::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateControls();
      // A WH_MSGFILTER hook is called by the modal loops of dialogs, message boxes and menus.
      // Those loops know nothing of this window, so without the hook Tab and the mnemonics would
      // not work in it. It is bound to this thread alone.
      keysFilter_ =
          SetWindowsHookExW(WH_MSGFILTER, DialogKeysFilter, nullptr, GetCurrentThreadId());
      SetTimer(window_, kRefreshTimer, kRefreshMs, nullptr);
      return 0;
    case WM_SIZE:
      Layout();
      RememberPlace(window_, editor_.Place());
      return 0;
    case WM_GETMINMAXINFO: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the message's structure.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = {Scale(kLeastWidth), Scale(kLeastHeight)};
      return 0;
    }
    case WM_TIMER:
      if (wParam == kRefreshTimer) {
        Refresh();
      }
      return 0;
    case WM_MOVE:
      RememberPlace(window_, editor_.Place());
      return 0;
    case WM_CLOSE:
      // The close box hides it and stops what it sends; the main window's
      // end destroys it.
      editor_.StopAll();
      FillList();
      ShowWindow(window_, SW_HIDE);
      return 0;
    case WM_DESTROY:
      KillTimer(window_, kRefreshTimer);
      if (keysFilter_ != nullptr) {
        UnhookWindowsHookEx(keysFilter_);
        keysFilter_ = nullptr;
      }
      // The owner's end can destroy the window without a WM_CLOSE before it, so sending is stopped
      // here as well.
      editor_.StopAll();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the notification's header.
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom == IDC_EDITOR_SIGNALS && header->code == LVN_ITEMCHANGED) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a list view's notification.
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        // The notification also comes for the row that loses the selection and for changes of
        // focus alone. Only a row that becomes selected by the user's hand should refill the value
        // field.
        if ((change->uNewState & LVIS_SELECTED) != 0 && !filling_) {
          ShowSignalValue();
        }
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the control's device context.
      HDC context = reinterpret_cast<HDC>(wParam);
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the control.
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      // The colour is chosen anew at each paint: the bytes line turns red while the current
      // entry's frame has an error. The result line is red at all times, since ShowResult gives it
      // either an error or nothing. The brush returned is a system brush and must not be deleted.
      const auto index = Current();
      const bool bytesError =
          id == IDC_EDITOR_BYTES && index && !editor_.Frame(*index).error.empty();
      if (id == IDC_EDITOR_RESULT || bytesError) {
        SetTextColor(context, kErrorColour);
      }
      SetBkColor(context, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

// Creates the children with no size; Layout places them when WM_SIZE arrives. The fonts are made
// only if they are missing, so a window created again reuses them.
void Win32MessageEditor::CreateControls() {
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
    // The count includes the terminating zero: 11 characters and the zero make 12, well within the
    // 32 elements of lfFaceName.
    std::copy_n(face.c_str(), face.size() + 1, fixed.lfFaceName);
    fixedFont_ = CreateFontIndirectW(&fixed);
  }
  struct Control {
    int id;
    const wchar_t* cls;
    const wchar_t* text;
    DWORD style;
    DWORD exStyle;
  };
  constexpr DWORD kTab = WS_TABSTOP;
  // The order here is the tab order. A label's mnemonic moves the focus to the next control that
  // can take it, so each label with an ampersand has to stand directly before its field.
  const std::array controls{
      Control{IDC_EDITOR_MESSAGE_LABEL, L"STATIC", L"&Message:", SS_CENTERIMAGE, 0},
      Control{IDC_EDITOR_MESSAGES, WC_COMBOBOXW, L"", kTab | CBS_DROPDOWNLIST | WS_VSCROLL, 0},
      Control{IDC_EDITOR_ADD, L"BUTTON", L"&Add to List", kTab | BS_PUSHBUTTON, 0},
      Control{IDC_EDITOR_LIST_LABEL, L"STATIC", L"Transmit list:", 0, 0},
      Control{IDC_EDITOR_LIST, L"LISTBOX", L"",
              kTab | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL, WS_EX_CLIENTEDGE},
      Control{IDC_EDITOR_REMOVE, L"BUTTON", L"&Remove", kTab | BS_PUSHBUTTON, 0},
      Control{IDC_EDITOR_SAVE, L"BUTTON", L"Sa&ve List...", kTab | BS_PUSHBUTTON, 0},
      Control{IDC_EDITOR_LOAD, L"BUTTON", L"L&oad List...", kTab | BS_PUSHBUTTON, 0},
      Control{IDC_EDITOR_TITLE, L"STATIC", L"", SS_NOPREFIX | SS_ENDELLIPSIS, 0},
      Control{IDC_EDITOR_SIGNALS, WC_LISTVIEWW, L"",
              kTab | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE},
      Control{IDC_EDITOR_VALUE_LABEL, L"STATIC", L"&Value:", SS_CENTERIMAGE | SS_ENDELLIPSIS, 0},
      Control{IDC_EDITOR_VALUE, WC_COMBOBOXW, L"",
              kTab | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, 0},
      Control{IDC_EDITOR_PERIODIC, L"BUTTON", L"&Periodic", kTab | BS_AUTOCHECKBOX, 0},
      Control{IDC_EDITOR_PERIOD_LABEL, L"STATIC", L"Period/&Delay [ms]:", SS_CENTERIMAGE, 0},
      Control{IDC_EDITOR_PERIOD, L"EDIT", L"", kTab | ES_NUMBER | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
      Control{IDC_EDITOR_SLOT_LABEL, L"STATIC", L"S&lot:", SS_CENTERIMAGE, 0},
      Control{IDC_EDITOR_SLOT, WC_COMBOBOXW, L"", kTab | CBS_DROPDOWNLIST | WS_VSCROLL, 0},
      Control{IDC_EDITOR_BYTES_LABEL, L"STATIC", L"Bytes:", 0, 0},
      Control{IDC_EDITOR_BYTES, L"STATIC", L"", SS_NOPREFIX | SS_ENDELLIPSIS, 0},
      Control{IDC_EDITOR_SEND_ONCE, L"BUTTON", L"Send &Once", kTab | BS_PUSHBUTTON, 0},
      Control{IDC_EDITOR_START, L"BUTTON", L"&Start", kTab | BS_PUSHBUTTON, 0},
      Control{IDC_EDITOR_STOP, L"BUTTON", L"S&top", kTab | BS_PUSHBUTTON, 0},
      Control{IDC_EDITOR_RESULT, L"STATIC", L"", SS_NOPREFIX, 0},
  };
  for (const Control& c : controls) {
    HWND control = CreateWindowExW(
        c.exStyle, c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, 0, 0, 0, 0, window_,
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a child's id.
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance_, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  SendMessageW(Item(IDC_EDITOR_BYTES), WM_SETFONT, reinterpret_cast<WPARAM>(fixedFont_), FALSE);
  HWND signalList = Item(IDC_EDITOR_SIGNALS);
  SendMessageW(signalList, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  // This order fixes the column numbers that ShowEntry and ValueTyped write to: 1 for the value, 2
  // for the unit, 3 for the range.
  for (std::size_t i = 0; i < kSignalTitles.size(); ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = Scale(kSignalWidths[i]);
    column.pszText = const_cast<wchar_t*>(kSignalTitles[i]);
    SendMessageW(signalList, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  HWND slot = Item(IDC_EDITOR_SLOT);
  // Position p in this box stands for slot p + kFirstEditorSlot. OnCommand and SyncEntry convert
  // by that difference, so the slots must be added in order and without gaps.
  for (int s = kFirstEditorSlot; s <= kLastEditorSlot; ++s) {
    const std::wstring text = std::to_wstring(s);
    SendMessageW(slot, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Five digits allow up to 99999 ms. The limit holds for typing only, not for text set by the
  // program.
  SendMessageW(Item(IDC_EDITOR_PERIOD), EM_SETLIMITTEXT, 5, 0);
}

// Puts the message choice on top, the transmit list with its buttons on the left, and the signals
// with five rows of controls on the right. Positions are worked out from the client area on every
// resize; nothing is kept between calls.
void Win32MessageEditor::Layout() {
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right;
  const int height = client.bottom;
  const int m = Scale(8);
  const int h = Scale(23);
  const int gap = Scale(6);
  const int drop = Scale(200);  // a drop-down list's height when open
  // In a small client area some of the differences below turn negative; they are cut to zero.
  const auto place = [&](int id, int x, int y, int w, int hh) {
    MoveWindow(Item(id), x, y, std::max(w, 0), std::max(hh, 0), TRUE);
  };
  const int addWidth = Scale(100);
  place(IDC_EDITOR_MESSAGE_LABEL, m, m, Scale(60), h);
  place(IDC_EDITOR_MESSAGES, m + Scale(64), m, width - 3 * m - Scale(64) - addWidth, drop);
  place(IDC_EDITOR_ADD, width - m - addWidth, m, addWidth, h);

  const int top = m + h + m;
  // The list takes two fifths of the width but at least 260 pixels at 96 dots an inch: a width of
  // 900 gives 360, a width of 600 gives 260 instead of 240.
  const int left = std::max(Scale(260), width * 2 / 5);
  const int label = Scale(18);
  place(IDC_EDITOR_LIST_LABEL, m, top, left, label);
  place(IDC_EDITOR_LIST, m, top + label, left, height - top - label - h - 2 * m);
  // Three buttons share the list's width with two gaps between them: 360 wide gives (360 - 12) / 3
  // = 116 each, starting at 8, 130 and 252.
  const int third = (left - 2 * gap) / 3;
  for (const auto& [id, at] : {std::pair{IDC_EDITOR_REMOVE, 0}, std::pair{IDC_EDITOR_SAVE, 1},
                               std::pair{IDC_EDITOR_LOAD, 2}}) {
    place(id, m + at * (third + gap), height - m - h, third, h);
  }

  const int x = 2 * m + left;
  const int right = width - x - m;
  place(IDC_EDITOR_TITLE, x, top, right, label);
  const int rows = 5;
  // The five rows are value, schedule, bytes, send buttons and result. At 96 dots an inch they
  // take 5 * (23 + 6) = 145. In a height of 500 the signal list ends at 347, the first row starts
  // at 353, and the last ends at 492, one margin above the bottom. A row added below needs this
  // count raised.
  const int below = rows * (h + gap);
  place(IDC_EDITOR_SIGNALS, x, top + label, right, height - top - label - below - m);
  int y = height - m - below + gap;
  const int valueLabel = Scale(150);
  place(IDC_EDITOR_VALUE_LABEL, x, y, valueLabel, h);
  place(IDC_EDITOR_VALUE, x + valueLabel + gap, y, right - valueLabel - gap, drop);
  y += h + gap;
  int cx = x;
  for (const auto& [id, w] :
       {std::pair{IDC_EDITOR_PERIODIC, Scale(80)}, std::pair{IDC_EDITOR_PERIOD_LABEL, Scale(110)},
        std::pair{IDC_EDITOR_PERIOD, Scale(60)}, std::pair{IDC_EDITOR_SLOT_LABEL, Scale(35)},
        std::pair{IDC_EDITOR_SLOT, Scale(50)}}) {
    place(id, cx, y, w, id == IDC_EDITOR_SLOT ? drop : h);
    cx += w + gap;
  }
  y += h + gap;
  place(IDC_EDITOR_BYTES_LABEL, x, y + Scale(4), Scale(45), h);
  place(IDC_EDITOR_BYTES, x + Scale(45) + gap, y + Scale(4), right - Scale(45) - gap, h);
  y += h + gap;
  cx = x;
  for (const int id : {IDC_EDITOR_SEND_ONCE, IDC_EDITOR_START, IDC_EDITOR_STOP}) {
    place(id, cx, y, Scale(90), h);
    cx += Scale(90) + gap;
  }
  y += h + gap;
  place(IDC_EDITOR_RESULT, x, y, right, h);
}

// A row of the list box is also the index of the editor's entry, because FillList adds one line
// per entry in order. No selection is -1 and gives no index. The comparison with Count covers a
// list box that still shows more lines than the editor now has.
std::optional<std::size_t> Win32MessageEditor::Current() const {
  const auto row = SendMessageW(Item(IDC_EDITOR_LIST), LB_GETCURSEL, 0, 0);
  if (row < 0 || static_cast<std::size_t>(row) >= editor_.Count()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(row);
}

// Starting from -1 searches from the first row. The list allows one selection, so the row found is
// the only one; -1 means none. The number is an index into the current entry's Fields.
int Win32MessageEditor::CurrentSignal() const {
  return static_cast<int>(SendMessageW(Item(IDC_EDITOR_SIGNALS), LVM_GETNEXTITEM,
                                       static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// Commands are dropped while filling_ is set: writing the period field, for example, sends
// EN_CHANGE, which would otherwise run ApplySchedule in the middle of a refresh. The index is read
// once before the switch, so it is out of date after a case has changed the list.
void Win32MessageEditor::OnCommand(int id, UINT code) {
  if (window_ == nullptr || filling_) {
    return;
  }
  const auto index = Current();
  switch (id) {
    case IDC_EDITOR_ADD:
      if (code == BN_CLICKED) {
        HWND messages = Item(IDC_EDITOR_MESSAGES);
        const auto at = SendMessageW(messages, CB_GETCURSEL, 0, 0);
        const signals::Database* db = controller_.Database();
        // FillMessages adds the messages in the database's order, so the position in the box is an
        // index into them. It is still checked, as the database may have changed since the box was
        // filled.
        if (at >= 0 && db != nullptr && static_cast<std::size_t>(at) < db->messages.size()) {
          const std::size_t added = editor_.Add(db->messages[static_cast<std::size_t>(at)].name);
          // The first fill puts the new line into the list box, since a row can be selected only
          // once it exists. The second shows the entry that is then current.
          FillList(true);
          SendMessageW(Item(IDC_EDITOR_LIST), LB_SETCURSEL, added, 0);
          FillList(true);
        }
      }
      break;
    case IDC_EDITOR_LIST:
      if (code == LBN_SELCHANGE) {
        FillList(true);
      }
      break;
    case IDC_EDITOR_REMOVE:
      if (code == BN_CLICKED && index) {
        editor_.Remove(*index);
        // The row number may stay the same while the entry behind it changes: with row 1 of three
        // removed, row 1 is now the former row 2. The comparison in FillList cannot see that, so
        // the rebuild is forced.
        FillList(true);
      }
      break;
    case IDC_EDITOR_SAVE:
      if (code == BN_CLICKED) {
        if (const auto file = host_.AskSaveFile(
                L"Save Transmit List", {{L"Transmit list", {L"txt"}}, {L"All files", {}}},
                editor_.ListFile().parent_path(), editor_.ListFile().filename().wstring())) {
          SaveTo(*file);
        }
      }
      break;
    case IDC_EDITOR_LOAD:
      if (code == BN_CLICKED) {
        if (const auto file = host_.AskOpenFile(L"Load Transmit List",
                                                {{L"Transmit list", {L"txt"}}, {L"All files", {}}},
                                                editor_.ListFile().parent_path())) {
          LoadFrom(*file);
        }
      }
      break;
    case IDC_EDITOR_VALUE:
      if (code == CBN_EDITCHANGE || code == CBN_SELCHANGE) {
        ValueTyped();
      }
      break;
    case IDC_EDITOR_PERIODIC:
      if (code == BN_CLICKED) {
        ApplySchedule();
      }
      break;
    case IDC_EDITOR_PERIOD:
      if (code == EN_CHANGE) {
        // Every keystroke is applied at once: typing 250 into an empty field passes on 2, then 25,
        // then 250.
        ApplySchedule();
      }
      break;
    case IDC_EDITOR_SLOT:
      if (code == CBN_SELCHANGE && index) {
        const auto at = SendMessageW(Item(IDC_EDITOR_SLOT), CB_GETCURSEL, 0, 0);
        ShowResult(editor_.SetSlot(*index, static_cast<std::uint8_t>(at + kFirstEditorSlot)));
        // This reads the slot back from the entry, so the box shows what the editor holds even if
        // it did not take the choice.
        FillList();
      }
      break;
    case IDC_EDITOR_SEND_ONCE:
      if (code == BN_CLICKED && index) {
        ShowResult(editor_.SendOnce(*index));
        FillList();
      }
      break;
    case IDC_EDITOR_START:
      if (code == BN_CLICKED && index) {
        ShowResult(editor_.Start(*index));
        FillList();
      }
      break;
    case IDC_EDITOR_STOP:
      if (code == BN_CLICKED && index) {
        editor_.Stop(*index);
        // Stopping gives no text of its own; an error left from an earlier action is cleared.
        ShowResult({});
        FillList();
      }
      break;
    default:
      break;
  }
}

// Refills the box and notes which database it was filled from, for Refresh to compare. The first
// message is selected again after each fill. Without a database the box stays empty and adding is
// disabled.
void Win32MessageEditor::FillMessages() {
  const signals::Database* db = controller_.Database();
  shownDatabase_ = db;
  HWND messages = Item(IDC_EDITOR_MESSAGES);
  SendMessageW(messages, CB_RESETCONTENT, 0, 0);
  if (db != nullptr) {
    for (const signals::Message& message : db->messages) {
      std::string id;
      // Standard identifiers have 11 bits and fit three hex digits; extended ones have 29 bits and
      // need eight. An identifier of 0x12 is thus shown as 012 or 00000012.
      text::AppendHexFixed(id, message.id, message.extended ? 8 : 3);
      const std::wstring text = Wide(message.name) + L"  (" + Wide(id) + L")";
      SendMessageW(messages, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendMessageW(messages, CB_SETCURSEL, 0, 0);
  }
  EnableWindow(Item(IDC_EDITOR_ADD), db != nullptr && !db->messages.empty() ? TRUE : FALSE);
}

// Writes all lines anew from the editor and keeps the selected row number. With `rebuild` the
// signal list is filled again too, which is needed whenever the same row may now stand for another
// entry or its signals may differ.
void Win32MessageEditor::FillList(bool rebuild) {
  HWND list = Item(IDC_EDITOR_LIST);
  // Read before the reset below, which drops the selection.
  const auto row = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  filling_ = true;
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (std::size_t i = 0; i < editor_.Count(); ++i) {
    const std::wstring text = Wide(editor_.Describe(i));
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  const int count = static_cast<int>(editor_.Count());
  // Keeps the row within the new list: row 3 with three entries left becomes 2, no selection
  // becomes 0. An empty list gives -1, which LB_SETCURSEL takes as no selection.
  const int chosen = count == 0 ? -1 : std::clamp(row < 0 ? 0 : row, 0, count - 1);
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  // Turning redrawing on again paints nothing by itself, so the list has to be invalidated.
  InvalidateRect(list, nullptr, TRUE);
  filling_ = false;
  // The signals are listed anew only for another entry, so that a value
  // being typed keeps its place.
  if (rebuild || chosen != shownRow_) {
    ShowEntry();
  } else {
    SyncEntry();
  }
}

// Lists the current entry's signals in the order of Fields, so that a row number is an index into
// it, and selects the first. Without an entry the list is left empty.
void Win32MessageEditor::ShowEntry() {
  const auto index = Current();
  shownRow_ = index ? static_cast<int>(*index) : -1;
  HWND signalList = Item(IDC_EDITOR_SIGNALS);
  filling_ = true;
  SendMessageW(signalList, LVM_DELETEALLITEMS, 0, 0);
  if (index) {
    const std::vector<SignalField> fields = editor_.Fields(*index);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const SignalField& field = fields[i];
      std::wstring name = Wide(field.name);
      if (field.multiplexor) {
        name += L" (multiplexor)";
      }
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(i);
      item.pszText = name.data();
      SendMessageW(signalList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      // Empty text means that no value has been entered for the signal. ValueTyped writes the same
      // words when the field is emptied.
      SetCell(signalList, static_cast<int>(i), 1,
              field.text.empty() ? L"(start value)" : Wide(field.text));
      SetCell(signalList, static_cast<int>(i), 2, Wide(field.unit));
      SetCell(signalList, static_cast<int>(i), 3, Wide(field.range));
    }
    if (!fields.empty()) {
      LVITEMW select{};
      select.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      select.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(signalList, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&select));
    }
  }
  // filling_ is a plain flag, not a counter: both calls below set it and leave it false. Selecting
  // the first row was ignored under the flag, so the value field has to be filled by hand here.
  filling_ = false;
  ShowSignalValue();
  SyncEntry();
}

// Brings title, schedule and slot in line with the entry without touching the signal list or the
// value field, so it can run while the user types.
void Win32MessageEditor::SyncEntry() {
  const auto index = Current();
  filling_ = true;
  if (index) {
    const TransmitEntry& entry = editor_.Entries()[*index];
    SetWindowTextW(Item(IDC_EDITOR_TITLE), Wide(editor_.Describe(*index)).c_str());
    CheckDlgButton(window_, IDC_EDITOR_PERIODIC, entry.periodic ? BST_CHECKED : BST_UNCHECKED);
    const std::wstring period = std::to_wstring(entry.periodMs);
    // Setting the text moves the caret to the start. As each typed digit comes back here through
    // ApplySchedule and FillList, the field is written only when it differs from the entry.
    if (TextOf(Item(IDC_EDITOR_PERIOD)) != period) {
      SetWindowTextW(Item(IDC_EDITOR_PERIOD), period.c_str());
    }
    SendMessageW(Item(IDC_EDITOR_SLOT), CB_SETCURSEL,
                 static_cast<WPARAM>(entry.slot - kFirstEditorSlot), 0);
  } else {
    // The schedule and slot controls keep their last contents; UpdateButtons, reached through
    // ShowBytes, disables them.
    SetWindowTextW(Item(IDC_EDITOR_TITLE),
                   editor_.Count() == 0 ? L"Add a message to the list." : L"");
  }
  filling_ = false;
  ShowBytes();
}

// Offers the choices of the selected signal and puts its present text in the field. Emptying the
// box also clears its edit field, so the text is set last. With no entry or no signal selected,
// the field is empty and disabled.
void Win32MessageEditor::ShowSignalValue() {
  const auto index = Current();
  const int row = CurrentSignal();
  HWND value = Item(IDC_EDITOR_VALUE);
  filling_ = true;
  SendMessageW(value, CB_RESETCONTENT, 0, 0);
  std::wstring label = L"&Value:";
  std::wstring text;
  if (index && row >= 0) {
    const std::vector<SignalField> fields = editor_.Fields(*index);
    if (static_cast<std::size_t>(row) < fields.size()) {
      const SignalField& field = fields[static_cast<std::size_t>(row)];
      label = L"&Value of " + Wide(field.name) + L":";
      for (const std::string& choice : field.choices) {
        const std::wstring wide = Wide(choice);
        SendMessageW(value, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
      }
      text = Wide(field.text);
    }
  }
  SetWindowTextW(Item(IDC_EDITOR_VALUE_LABEL), label.c_str());
  SetWindowTextW(value, text.c_str());
  EnableWindow(value, index && row >= 0 ? TRUE : FALSE);
  filling_ = false;
}

// Runs on each edit and each pick from the drop-down list. It turns the selected row into a signal
// name, hands the text to the editor, and rewrites only that signal's cell and the bytes, so the
// field being typed in is left alone.
void Win32MessageEditor::ValueTyped() {
  const auto index = Current();
  const int row = CurrentSignal();
  if (!index || row < 0) {
    return;
  }
  const std::vector<SignalField> fields = editor_.Fields(*index);
  if (static_cast<std::size_t>(row) >= fields.size()) {
    return;
  }
  HWND value = Item(IDC_EDITOR_VALUE);
  std::wstring text = TextOf(value);
  // A choice picked from the list is not yet in the field when it is told.
  if (const auto chosen = SendMessageW(value, CB_GETCURSEL, 0, 0); chosen >= 0) {
    const auto length = SendMessageW(value, CB_GETLBTEXTLEN, static_cast<WPARAM>(chosen), 0);
    if (length >= 0) {
      // CB_GETLBTEXT also writes a terminating zero, which CB_GETLBTEXTLEN does not count. The
      // extra element takes it and the resize below drops it again.
      std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
      SendMessageW(value, CB_GETLBTEXT, static_cast<WPARAM>(chosen),
                   reinterpret_cast<LPARAM>(item.data()));
      item.resize(static_cast<std::size_t>(length));
      text = item;
    }
  }
  editor_.SetValue(*index, fields[static_cast<std::size_t>(row)].name, Utf8FromWide(text));
  SetCell(Item(IDC_EDITOR_SIGNALS), row, 1, text.empty() ? L"(start value)" : text);
  ShowBytes();
}

// The buttons are updated with the bytes because a new value can decide whether the frame encodes
// at all.
void Win32MessageEditor::ShowBytes() {
  const auto index = Current();
  SetWindowTextW(Item(IDC_EDITOR_BYTES), index ? Wide(editor_.BytesText(*index)).c_str() : L"");
  UpdateButtons();
}

// Sending once needs a frame that encodes; starting needs a periodic entry as well. While the
// entry runs, the start button reads Update but still calls Start, and the slot is locked until it
// is stopped.
void Win32MessageEditor::UpdateButtons() {
  const auto index = Current();
  // The editor is asked only when there is an index, as each of these calls needs an entry that
  // exists.
  const bool encodes = index && editor_.Frame(*index).error.empty();
  const bool running = index && editor_.Running(*index);
  const bool periodic = index && editor_.Entries()[*index].periodic;
  const auto enable = [&](int id, bool on) { EnableWindow(Item(id), on ? TRUE : FALSE); };
  enable(IDC_EDITOR_REMOVE, index.has_value());
  enable(IDC_EDITOR_SEND_ONCE, encodes);
  enable(IDC_EDITOR_START, encodes && periodic);
  SetWindowTextW(Item(IDC_EDITOR_START), running ? L"Up&date" : L"&Start");
  enable(IDC_EDITOR_STOP, running);
  enable(IDC_EDITOR_PERIODIC, index.has_value());
  enable(IDC_EDITOR_PERIOD, index.has_value());
  enable(IDC_EDITOR_SLOT, index.has_value() && !running);
}

// Applies the check box and the period together, whichever of them changed. The final fill runs
// without a rebuild, so the signal list and its value field stay as they are.
void Win32MessageEditor::ApplySchedule() {
  const auto index = Current();
  if (!index) {
    return;
  }
  const bool periodic = IsDlgButtonChecked(window_, IDC_EDITOR_PERIODIC) == BST_CHECKED;
  BOOL read = FALSE;
  auto period = static_cast<std::uint32_t>(GetDlgItemInt(window_, IDC_EDITOR_PERIOD, &read, FALSE));
  // An empty field or a number too large to convert counts as zero.
  if (read == FALSE) {
    period = 0;
  }
  // The first period is filled in only when the entry is just becoming periodic. For one that
  // already is, zero is passed on as it stands; otherwise emptying the field to type another
  // number would at once put 100 back.
  if (periodic && period == 0 && !editor_.Entries()[*index].periodic) {
    // Without the flag, setting the number would send EN_CHANGE and enter this method a second
    // time.
    filling_ = true;
    SetDlgItemInt(window_, IDC_EDITOR_PERIOD, kFirstPeriodMs, FALSE);
    filling_ = false;
    period = kFirstPeriodMs;
  }
  ShowResult(editor_.SetSchedule(*index, periodic, period));
  FillList();
}

void Win32MessageEditor::ShowResult(const std::string& error) {
  SetWindowTextW(Item(IDC_EDITOR_RESULT), Wide(error).c_str());
}

void Win32MessageEditor::SaveTo(const std::filesystem::path& file) {
  ShowResult(editor_.Save(file));
}

void Win32MessageEditor::LoadFrom(const std::filesystem::path& file) {
  const std::string error = editor_.Load(file);
  ShowResult(error);
  // A successful load starts at the first entry; after a failure the selection stays. If the box
  // had no lines yet, selecting row 0 fails here, but FillList then picks row 0 itself.
  if (error.empty()) {
    SendMessageW(Item(IDC_EDITOR_LIST), LB_SETCURSEL, 0, 0);
  }
  FillList(true);
}

// Called by the timer, also while the window is hidden. Another database, or none, means new
// messages and signals, so everything is filled again and the rest waits for the next tick.
void Win32MessageEditor::Refresh() {
  if (window_ == nullptr) {
    return;
  }
  if (controller_.Database() != shownDatabase_) {
    FillMessages();
    FillList(true);
    return;
  }
  editor_.Refresh();
  // What stopped sending on its own (Init, Stop, the adapter gone) shows in
  // the list's lines.
  HWND list = Item(IDC_EDITOR_LIST);
  // Each line is compared with what the editor now says, and the list is refilled only at the
  // first difference, so it does not flicker on every tick. A row the list box lacks gives a
  // length of -1, which is read as empty text and so normally counts as a difference. The added
  // element holds the terminating zero.
  for (std::size_t i = 0; i < editor_.Count(); ++i) {
    const auto length = SendMessageW(list, LB_GETTEXTLEN, i, 0);
    std::wstring shown(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(shown.data()));
    shown.resize(static_cast<std::size_t>(std::max<LRESULT>(length, 0)));
    if (shown != Wide(editor_.Describe(i))) {
      FillList();
      return;
    }
  }
}

}  // namespace tarvik::win32
