// The message editor window in-process under Wine, on a simulated adapter
// set up on a bus with a node that acknowledges: opened from the trace
// window's Trace menu, the bytes following the value typed or chosen, its
// frames seen on the simulated bus once and periodically, Stop and the close
// box ending them, and the list saved and loaded again.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "can/BusSetup.h"
#include "layers/TraceWindowTesting.h"
#include "link/LinkFrame.h"
#include "link/LinkState.h"
#include "link/SendLinkFrame.h"
#include "platform/win32/MessageEditorIds.h"
#include "platform/win32/Win32MessageEditor.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "ui/TraceController.h"

namespace tarvik::win32 {
namespace {

constexpr char kDbc[] =
    "VERSION \"\"\n"
    "BU_: Dash\n"
    "BO_ 1365 Dash: 2 Dash\n"
    " SG_ Gear : 0|4@1+ (1,0) [0|15] \"\" Vector__XXX\n"
    " SG_ Speed : 8|8@1+ (1,0) [0|200] \"km/h\" Vector__XXX\n"
    "VAL_ 1365 Gear 0 \"Park\" 1 \"Drive\" 2 \"Reverse\" ;\n";

std::filesystem::path TempFile(const std::string& name) {
  std::array<wchar_t, MAX_PATH> folder{};
  GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  return std::filesystem::path(folder.data()) /
         ("tarvik-editor-" + std::to_string(GetCurrentProcessId()) + "-" + name);
}

// One adapter, opened and set up at 100 kbit/s as Init does, with a node
// that acknowledges its frames; the bus log kept.
class SimAdapter {
public:
  SimAdapter() : sim_(Options()) {
    sim_.AddAdapter("SIM1");
    sim_.AddNode(sim::MakeListenerNode());
    std::array<char, kSerialNumberBufferSize> name{'S', 'I', 'M', '1'};
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(sim_.OpenEx(name.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    EXPECT_EQ(sim_.SetTimeouts(handle, 10, 100), FT_OK);
    link_.deviceHandle = handle;
    link_.devicePresent = 1;
    const std::uint8_t none = 0;
    SendLinkFrame(sim_, link_, static_cast<std::uint8_t>(LinkCommand::StartSetup), &none, 0);
    const auto configure = ConfigureBusPayload(5, false, 2);
    SendLinkFrame(sim_, link_, static_cast<std::uint8_t>(LinkCommand::ConfigureBus),
                  configure.data(), static_cast<std::uint8_t>(configure.size()));
  }
  ~SimAdapter() {
    const std::unique_lock guard(link_.handleGuard);
    link_.devicePresent = 0;
    sim_.Close(link_.deviceHandle.exchange(nullptr));
    EXPECT_EQ(sim_.ClosedHandleCalls(), 0U);
  }
  SimAdapter(const SimAdapter&) = delete;
  SimAdapter& operator=(const SimAdapter&) = delete;

  sim::SimDriver& Driver() { return sim_; }
  LinkState& Link() { return link_; }
  // The adapter's frames of 555 on the bus, as their two bytes.
  std::vector<std::string> DashFrames() const {
    std::vector<std::string> frames;
    for (const sim::BusTraffic& t : sim_.Traffic()) {
      if (t.sender == "SIM1" && t.frame.id == 0x555 && !t.frame.extended) {
        std::array<char, 16> text{};
        std::snprintf(text.data(), text.size(), "%02X %02X%s", t.frame.data[0], t.frame.data[1],
                      t.acknowledged ? "" : " nak");
        frames.emplace_back(text.data());
      }
    }
    return frames;
  }

private:
  static sim::SimOptions Options() {
    sim::SimOptions options;
    options.trafficLimit = 100000;
    return options;
  }
  sim::SimDriver sim_;
  LinkState link_;
};

std::wstring Text(HWND control) {
  std::array<wchar_t, 256> text{};
  GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  return text.data();
}

void Command(HWND window, int id, UINT code) {
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, code),
               reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

void Click(HWND window, int id) {
  Command(window, id, BN_CLICKED);
}

void SelectSignal(HWND editor, int row) {
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(GetDlgItem(editor, IDC_EDITOR_SIGNALS), LVM_SETITEMSTATE, static_cast<WPARAM>(row),
               reinterpret_cast<LPARAM>(&item));
}

// As typed into the value field.
void TypeValue(HWND editor, const wchar_t* text) {
  SetWindowTextW(GetDlgItem(editor, IDC_EDITOR_VALUE), text);
  Command(editor, IDC_EDITOR_VALUE, CBN_EDITCHANGE);
}

std::wstring Bytes(HWND editor) {
  return Text(GetDlgItem(editor, IDC_EDITOR_BYTES));
}

std::wstring ListLine(HWND editor, int row) {
  std::array<wchar_t, 256> text{};
  SendMessageW(GetDlgItem(editor, IDC_EDITOR_LIST), LB_GETTEXT, static_cast<WPARAM>(row),
               reinterpret_cast<LPARAM>(text.data()));
  return text.data();
}

// No frame more after a frame already on its way.
bool StaysStopped(const SimAdapter& adapter) {
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  PumpUntil([&] { return std::chrono::steady_clock::now() > settle; });
  const std::size_t stopped = adapter.DashFrames().size();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  PumpUntil([&] { return std::chrono::steady_clock::now() > end; });
  return adapter.DashFrames().size() == stopped;
}

TEST(MessageEditorLayerTest, TypedValuesGoOnTheBusAndStopWithTheWindow) {
  const std::filesystem::path database = TempFile("dash.dbc");
  const std::filesystem::path list = TempFile("dash.txt");
  std::ofstream(database, std::ios::binary) << kDbc;
  SimAdapter adapter;
  TraceController trace(adapter.Driver(), adapter.Link(), SystemClock());
  ASSERT_TRUE(trace.LoadDatabase(database));

  InTraceWindow(trace, [&](HWND traceWindow, Win32TraceHost& host) {
    HMENU popup = GetSubMenu(GetMenu(traceWindow), 0);
    ASSERT_NE(popup, nullptr);
    std::wstring entry;
    for (int i = 0; i < GetMenuItemCount(popup); ++i) {
      if (GetMenuItemID(popup, i) == static_cast<UINT>(IDM_TRACE_MESSAGE_EDITOR)) {
        entry = MenuText(popup, static_cast<UINT>(i));
      }
    }
    EXPECT_EQ(entry, L"&Message Editor...");
    SendMessageW(traceWindow, WM_COMMAND, MAKEWPARAM(IDM_TRACE_MESSAGE_EDITOR, 0), 0);
    ASSERT_NE(host.Editor(), nullptr);
    HWND editor = host.Editor()->Handle();
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(IsWindowVisible(editor), FALSE);
    std::array<wchar_t, 64> title{};
    GetWindowTextW(editor, title.data(), static_cast<int>(title.size()));
    EXPECT_EQ(std::wstring(title.data()), L"Tarvik - Message Editor");

    HWND messages = GetDlgItem(editor, IDC_EDITOR_MESSAGES);
    ASSERT_EQ(SendMessageW(messages, CB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(Text(messages), L"Dash  (555)");
    Click(editor, IDC_EDITOR_ADD);
    ASSERT_EQ(SendMessageW(GetDlgItem(editor, IDC_EDITOR_LIST), LB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(ListLine(editor, 0), L"Dash 555, slot 1, once");
    ASSERT_EQ(SendMessageW(GetDlgItem(editor, IDC_EDITOR_SIGNALS), LVM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(Cell(GetDlgItem(editor, IDC_EDITOR_SIGNALS), 1, 2), L"km/h");
    EXPECT_EQ(Cell(GetDlgItem(editor, IDC_EDITOR_SIGNALS), 1, 3), L"0 .. 200");
    EXPECT_EQ(Bytes(editor), L"00 00");

    SelectSignal(editor, 1);
    EXPECT_EQ(Text(GetDlgItem(editor, IDC_EDITOR_VALUE_LABEL)), L"&Value of Speed:");
    TypeValue(editor, L"1");
    EXPECT_EQ(Bytes(editor), L"00 01");
    TypeValue(editor, L"120");
    EXPECT_EQ(Bytes(editor), L"00 78");
    TypeValue(editor, L"1200");
    EXPECT_EQ(Bytes(editor).rfind(L"signal Speed: 1200", 0), 0U) << Bytes(editor);
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(editor, IDC_EDITOR_SEND_ONCE)), FALSE);
    TypeValue(editor, L"120");
    EXPECT_EQ(Cell(GetDlgItem(editor, IDC_EDITOR_SIGNALS), 1, 1), L"120");

    SelectSignal(editor, 0);
    HWND value = GetDlgItem(editor, IDC_EDITOR_VALUE);
    ASSERT_EQ(SendMessageW(value, CB_GETCOUNT, 0, 0), 3);
    SendMessageW(value, CB_SETCURSEL, 1, 0);  // "Drive"
    Command(editor, IDC_EDITOR_VALUE, CBN_SELCHANGE);
    EXPECT_EQ(Bytes(editor), L"01 78");

    Click(editor, IDC_EDITOR_SEND_ONCE);
    EXPECT_EQ(Text(GetDlgItem(editor, IDC_EDITOR_RESULT)), L"");
    EXPECT_TRUE(PumpUntil([&] { return !adapter.DashFrames().empty(); }));
    EXPECT_EQ(adapter.DashFrames(), std::vector<std::string>{"01 78"});

    // Periodic: the period starts at 100 ms, then 20 ms typed.
    CheckDlgButton(editor, IDC_EDITOR_PERIODIC, BST_CHECKED);
    Click(editor, IDC_EDITOR_PERIODIC);
    EXPECT_EQ(Text(GetDlgItem(editor, IDC_EDITOR_PERIOD)), L"100");
    SetWindowTextW(GetDlgItem(editor, IDC_EDITOR_PERIOD), L"20");
    Click(editor, IDC_EDITOR_START);
    EXPECT_EQ(Text(GetDlgItem(editor, IDC_EDITOR_RESULT)), L"");
    EXPECT_EQ(ListLine(editor, 0), L"Dash 555, slot 1, every 20 ms, sending");
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(editor, IDC_EDITOR_SLOT)), FALSE);
    EXPECT_TRUE(PumpUntil([&] { return adapter.DashFrames().size() >= 6; }));
    Click(editor, IDC_EDITOR_STOP);
    EXPECT_TRUE(StaysStopped(adapter));
    for (const std::string& frame : adapter.DashFrames()) {
      EXPECT_EQ(frame, "01 78");
    }

    host.Editor()->SaveTo(list);
    std::ifstream saved(list, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}),
              "Tarvik transmit list 1\nmessage Dash\nslot 1\nperiodic 20\n"
              "signal Speed 120\nsignal Gear Drive\n");
    saved.close();
    host.Editor()->LoadFrom(database);
    EXPECT_NE(Text(GetDlgItem(editor, IDC_EDITOR_RESULT)).find(L"not a transmit list"),
              std::wstring::npos);
    host.Editor()->LoadFrom(list);
    EXPECT_EQ(Text(GetDlgItem(editor, IDC_EDITOR_RESULT)), L"");
    EXPECT_EQ(Bytes(editor), L"01 78");
    // Saved again over the file there is.
    host.Editor()->SaveTo(list);
    EXPECT_EQ(Text(GetDlgItem(editor, IDC_EDITOR_RESULT)), L"");
    EXPECT_EQ(trace.Editor().ListFile(), list);

    // The close box hides the window and stops what it sends.
    Click(editor, IDC_EDITOR_START);
    EXPECT_TRUE(PumpUntil([&] { return adapter.DashFrames().size() >= 12; }));
    SendMessageW(editor, WM_CLOSE, 0, 0);
    EXPECT_EQ(IsWindowVisible(editor), FALSE);
    EXPECT_TRUE(StaysStopped(adapter));
    EXPECT_EQ(ListLine(editor, 0), L"Dash 555, slot 1, every 20 ms");
  });
  std::error_code ignored;
  std::filesystem::remove(database, ignored);
  std::filesystem::remove(list, ignored);
}

}  // namespace
}  // namespace tarvik::win32
