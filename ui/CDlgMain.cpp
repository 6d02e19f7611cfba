// The dialog's life: set-up, the dispatch, the settings file, the close path,
// and what the worker threads hand to the dialog.
#include "ui/CDlgMain.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "can/BusSetup.h"
#include "can/Report.h"
#include "res/TarvikResources.h"
#include "ui/DisplayText.h"
#include "ui/Messages.h"
#include "ui/ReportDisplays.h"

namespace tarvik {
namespace {

constexpr std::chrono::milliseconds kCloseWait{200};
constexpr std::int32_t kMinimizedStyle = 536870912;  // 0x20000000

constexpr wchar_t kGlobal[] = L"Global";
constexpr wchar_t kCan[] = L"CAN";

// The window's keys of the settings file, in the order of reading and of
// writing: what each reads as, how it is applied at the showing and what is
// written at closing. Left and Top move the window together, once Top is read.
// CDlgMain::kTextLimit, which the table cannot name (checked in OnShowWindow).
constexpr int kSettingTextLimit = 20;

struct ReadValue {
  std::int32_t number = 0;
  std::wstring text;
};
struct DlgSetting {
  const wchar_t* section;
  const wchar_t* key;
  bool isText;  // read as text of at most kSettingTextLimit - 1 characters, else an integer
  std::int32_t numberDefault;
  const wchar_t* textDefault;
  void (*apply)(Window& window, const ReadValue& value, std::int32_t& pendingLeft);
  std::wstring (*written)(Window& window, const WindowRect& rect);
};

const wchar_t* Flag(bool on) {
  return on ? L"1" : L"0";
}

constexpr DlgSetting kDlgSettings[] = {
    {kGlobal, L"Left", false, 0, nullptr,
     [](Window&, const ReadValue& v, std::int32_t& left) { left = v.number; },
     [](Window&, const WindowRect& rect) { return std::to_wstring(rect.left); }},
    {kGlobal, L"Top", false, 0, nullptr,
     [](Window& w, const ReadValue& v, std::int32_t& left) { w.MoveWindow(left, v.number); },
     [](Window&, const WindowRect& rect) { return std::to_wstring(rect.top); }},
    {kGlobal, L"WindowStyle", false, 0, nullptr,
     [](Window& w, const ReadValue& v, std::int32_t&) {
       if (v.number == kMinimizedStyle) {
         w.Minimize();
       }
     },
     [](Window& w, const WindowRect&) {
       return std::wstring(w.IsMinimized() ? L"536870912" : L"0");
     }},
    {kCan, L"Speed", false, 5, nullptr,
     [](Window& w, const ReadValue& v, std::int32_t&) {
       w.SetListSelection(IDC_BIT_RATE, v.number);
     },
     [](Window& w, const WindowRect&) {
       return std::to_wstring(w.GetListSelection(IDC_BIT_RATE));
     }},
    {kCan, L"Listening", false, 0, nullptr,
     [](Window& w, const ReadValue& v, std::int32_t&) { w.SetCheck(IDC_LISTENING, v.number != 0); },
     [](Window& w, const WindowRect&) { return std::wstring(Flag(w.IsChecked(IDC_LISTENING))); }},
    {kCan, L"Tag", true, 0, L"0",
     [](Window& w, const ReadValue& v, std::int32_t&) { w.SetItemText(IDC_TAG, v.text); },
     [](Window& w, const WindowRect&) { return w.GetItemText(IDC_TAG, kSettingTextLimit); }},
    {kCan, L"Mask", true, 0, L"0",
     [](Window& w, const ReadValue& v, std::int32_t&) { w.SetItemText(IDC_MASK, v.text); },
     [](Window& w, const WindowRect&) { return w.GetItemText(IDC_MASK, kSettingTextLimit); }},
    {kCan, L"2.0A", false, 1, nullptr,
     [](Window& w, const ReadValue& v, std::int32_t&) {
       w.SetCheck(IDC_TYPE_20A, v.number != 0);
       w.SetCheck(IDC_TYPE_20B, !w.IsChecked(IDC_TYPE_20A));
     },
     [](Window& w, const WindowRect&) { return std::wstring(Flag(w.IsChecked(IDC_TYPE_20A))); }},
};

}  // namespace

CDlgMain::CDlgMain(void* moduleInstance, DlgServices services, DlgOptions options)
    : moduleInstance_(moduleInstance),
      services_(services),
      options_(std::move(options)),
      display_(MakeReportDisplay(options.display, services.window)),
      trace_(services.driver, link_, services.clock),
      reports_(std::make_unique<ReportFanOut>(
          std::initializer_list<ReportConsumer*>{display_.get(), &trace_.Consumer()})),
      workerLink_(*this),
      watcher_(services.driver, link_, workerLink_, services.clock),
      receiver_(services.driver, link_, watcher_.OpenGeneration(), receiveBuffer_, workerLink_,
                workerLink_, services.clock) {}

CDlgMain::~CDlgMain() {
  trace_.AbortReplay();
  StopWorkers();
  trace_.Close();
  CloseDeviceHandle();
  display_->Close();
}

std::uint64_t CDlgMain::FramesCounted() const {
  return display_->FramesCounted();
}
std::uint64_t CDlgMain::ErrorsCounted() const {
  return display_->ErrorsCounted();
}

// ---- dispatch ----------------------------------------------------------

bool CDlgMain::ProcessWindowMessage(std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t /*lParam*/, std::intptr_t& result) {
  switch (message) {
    case kWmInitDialog:
      result = OnInitDialog();
      return true;
    case kWmShowWindow:
      result = OnShowWindow();
      return true;
    case kWmClose:
      result = OnClose();
      return true;
    case kWmCommand:
      break;
    default:
      return false;
  }

  using Handler = std::intptr_t (CDlgMain::*)();
  struct Command {
    int id;
    Handler handler;
  };
  static constexpr Command kCommands[] = {
      {IDC_TRANSMIT, &CDlgMain::OnTransmit},
      {IDC_ABORT, &CDlgMain::OnAbort},
      {IDC_INIT, &CDlgMain::OnInit},
      {IDC_PAUSE, &CDlgMain::OnPause},
      {IDC_STOP, &CDlgMain::OnStop},
      {IDC_CLEAR, &CDlgMain::OnClear},
      {IDC_HIGH_SPEED, &CDlgMain::OnHighSpeed},
      {IDC_LOW_SPEED, &CDlgMain::OnLowSpeed},
      {IDC_ONE_WIRE, &CDlgMain::OnOneWire},
  };
  const auto id = static_cast<int>(wParam & 0xFFFFU);
  const auto notification = static_cast<std::uint32_t>((wParam >> 16U) & 0xFFFFU);
  for (const Command& command : kCommands) {
    if (command.id != id) {
      continue;
    }
    if (notification != kBnClicked) {
      return false;
    }
    // A click that arrives while the window is closing (a host may dispatch
    // input while the close path waits for the workers) does nothing.
    result = closing_ ? 0 : (this->*command.handler)();
    return true;
  }
  // The Trace popup's commands (menu commands come with notification 0).
  if (notification == 0 && !closing_ && trace_.OnCommand(id)) {
    result = 0;
    return true;
  }
  return false;
}

// ---- set-up ----------------------------------------------------------------

std::intptr_t CDlgMain::OnInitDialog() {
  Window& window = services_.window;
  window.SetIcons();

  link_.devicePresent.store(0);
  link_.sendBusy.store(0);
  if (!closing_) {
    watcher_.Start();
  }

  pauseFlag_ = 1;
  oneWireSubMode_ = 0;
  window.SetFocus(IDC_TRANSMIT);
  window.SetCheck(IDC_HIGH_SPEED, true);
  window.SetCheck(IDC_TYPE_20A, true);

  window.SetItemText(IDC_RX_TIME, kInitialTimeText);
  window.SetItemText(IDC_RX_ID, kInitialIdText);
  window.SetItemText(IDC_RX_DATA, kDataPlaceholder);
  window.SetItemText(IDC_PERIOD, L"100");
  window.SetItemText(IDC_TX_ID, L"1FE");
  window.SetItemText(IDC_TX_DATA, L"01 02");
  window.SetItemText(IDC_TAG, L"0");
  window.SetItemText(IDC_MASK, L"0");

  for (const wchar_t* entry : kBitRateTexts) {
    window.AddListEntry(IDC_BIT_RATE, entry);
  }
  // Zero: the dialog manager leaves the focus on Transmit.
  return 0;
}

// ---- the settings file -------------------------------------------------------

std::wstring CDlgMain::SettingsFile() const {
  return Text(IDS_SETTINGS_FILE);
}

std::intptr_t CDlgMain::OnShowWindow() {
  Window& window = services_.window;
  PrivateProfile& profile = services_.profile;

  static_assert(kSettingTextLimit == kTextLimit);
  std::int32_t pendingLeft = 0;
  for (const DlgSetting& setting : kDlgSettings) {
    ReadValue value;
    if (setting.isText) {
      value.text = profile.GetString(setting.section, setting.key, setting.textDefault,
                                     kSettingTextLimit, SettingsFile());
    } else {
      value.number =
          profile.GetInt(setting.section, setting.key, setting.numberDefault, SettingsFile());
    }
    setting.apply(window, value, pendingLeft);
  }
  // Sizes the trace store, so before the receiver starts.
  trace_.LoadSettings(profile, SettingsFile());
  trace_.SetBitRate(BitRateOfRow(window.GetListSelection(IDC_BIT_RATE)));

  // One receiver per run, however often the window is shown or hidden, and
  // none once the window is closing (the host hides it as the dialog ends).
  if (!receiverStarted_ && !closing_) {
    receiverStarted_ = true;
    receiveBuffer_.EmptyReceiveBuffer();
    receiver_.Start();
  }
  if (!traceStarted_ && !closing_) {
    traceStarted_ = true;
    trace_.Start(options_.trace);
  }
  return 0;
}

// ---- closing -------------------------------------------------------------------

std::intptr_t CDlgMain::OnClose() {
  if (closing_) {
    return 0;
  }
  closing_ = true;
  Window& window = services_.window;
  PrivateProfile& profile = services_.profile;

  // The settings first, whether or not an adapter is present.
  const WindowRect rect = window.GetWindowRect();
  for (const DlgSetting& setting : kDlgSettings) {
    profile.WriteString(setting.section, setting.key, setting.written(window, rect),
                        SettingsFile());
  }
  trace_.SaveSettings(profile, SettingsFile());

  // A replay sends through the handle: it ends before Stop's frames.
  trace_.AbortReplay();
  if (link_.devicePresent.load() == 1) {
    watcher_.RequestStop();
    Pause(kCloseWait);
    OnStop();
  }
  // Both workers end before the handle is closed under them and before this
  // object can go away, on every close path.
  StopWorkers();
  // Nothing more arrives: the recording is flushed and closed.
  trace_.Close();
  CloseDeviceHandle();
  display_->Close();
  window.EndDialog(0);
  return 0;
}

void CDlgMain::StopWorkers() {
  stopping_.store(true);
  watcher_.RequestStop();
  receiver_.RequestStop();
  Window& window = services_.window;
  if (!WorkersEnded()) {
    // A worker may wait in an error box or for a window call; boxes are
    // dismissed again on every look, as one may open after the first.
    window.WaitDispatching([this, &window] {
      window.DismissBoxes();
      return WorkersEnded();
    });
  }
  watcher_.Join();
  receiver_.Join();
}

void CDlgMain::CloseDeviceHandle() {
  // With both workers joined nobody else touches the handle. A handle the
  // watcher kept after a loss is closed too rather than left to the process's
  // end.
  const std::unique_lock guard(link_.handleGuard);
  FT_HANDLE handle = link_.deviceHandle.exchange(nullptr);
  if (handle != nullptr) {
    services_.driver.Close(handle);
  }
}

// ---- texts and boxes -----------------------------------------------------------

std::wstring CDlgMain::Text(std::uint32_t id) const {
  return LoadText(services_.strings, id);
}

void CDlgMain::ShowErrorBox(std::uint32_t textId) {
  const std::wstring caption = Text(IDS_ERROR);
  const std::wstring body = Text(textId);
  services_.window.ShowErrorBox(body, caption);
}

void CDlgMain::ShowReceiverBox(std::uint32_t textId) {
  // Nobody is left to read a box once the window is closing.
  if (stopping_.load()) {
    return;
  }
  // What was counted before the box reaches the window while the receiver
  // waits in it.
  reports_->BeforeBox();
  ShowErrorBox(textId);
}

// ---- the workers' side ------------------------------------------------------------

void CDlgMain::WorkerLink::OnPresenceChanged(bool present) {
  const std::wstring title = dialog_.Text(IDS_TITLE);
  dialog_.services_.window.SetTitle(present ? title + L" - Device Present" : title);
}

void CDlgMain::WorkerLink::OnNotificationFailed() {
  if (dialog_.stopping_.load()) {
    return;
  }
  dialog_.ShowReceiverBox(IDS_NO_NOTIFICATION);
  // Posted, not sent: the close path waits for this thread, so waiting here
  // for the close to be handled would never end.
  if (!dialog_.stopping_.load()) {
    dialog_.services_.window.PostClose();
  }
}

std::chrono::milliseconds CDlgMain::WorkerLink::WaitLimit(std::chrono::milliseconds normal) {
  return dialog_.reports_->WaitLimit(normal);
}

void CDlgMain::WorkerLink::AfterTurn() {
  dialog_.reports_->AfterTurn();
}

void CDlgMain::WorkerLink::OnChunkRead(std::int64_t hostTimeUs) {
  chunkTimeUs_ = hostTimeUs;
}

void CDlgMain::WorkerLink::OnFrame(const std::uint8_t* frame, std::uint8_t length) {
  dialog_.DecodeReport(frame, length, chunkTimeUs_);
}

void CDlgMain::WorkerLink::OnBufferError(BufferError error) {
  switch (error) {
    case BufferError::ChunkCut:
      dialog_.ShowReceiverBox(IDS_BUFFER_SMALL);
      break;
    case BufferError::FullWithoutFrame:
      dialog_.ShowReceiverBox(IDS_BUFFER_FULL);
      break;
  }
}

void CDlgMain::DecodeReport(const std::uint8_t* frame, std::uint8_t length,
                            std::int64_t hostTimeUs) {
  const DecodedReport report = DecodeReportFrame(frame, length);
  switch (report.kind) {
    case DecodedReport::Kind::Corrupted:
      ShowReceiverBox(IDS_CORRUPTED);
      break;
    case DecodedReport::Kind::Frame:
    case DecodedReport::Kind::Error:
      reports_->OnReport(ReportEvent{report, frame, length, hostTimeUs});
      break;
    case DecodedReport::Kind::Ignored:
      break;
  }
}

}  // namespace tarvik
