// The device commands: Init, Transmit, Abort, Pause, Stop, and the window's
// own buttons (Clear, the speed radio buttons). All on the dialog's thread;
// none waits for an answer or looks at the result of a send. The frames
// themselves are the adapter room's sequences, which the session sends too.
#include <array>

#include "adapter/Commands.h"
#include "can/BusSetup.h"
#include "can/CanId.h"
#include "can/Transmission.h"
#include "res/TarvikResources.h"
#include "ui/CDlgMain.h"
#include "ui/HexInput.h"
#include "ui/StrToInt.h"

namespace tarvik {
namespace {

using adapter::kStepWait;
// Serves both as the limit for reading the data field and as the size of the byte buffer.
// ParseHexBytes returns 0 for a text longer than its buffer, so the two must stay equal.
constexpr int kDataTextLimit = 50;
// The limits are row numbers, not rates: a change in the order of the bit rate list needs new
// values here.
constexpr int kLowSpeedMaxRow = 6;  // "125"
constexpr int kOneWireMaxRow = 4;   // "83.3"

}  // namespace

// Runs on the dialog's thread, so the waits add up for the user: Init asks for 4 x 50 = 200 ms,
// Stop for 150 ms.
void CDlgMain::Pause(std::chrono::milliseconds duration) {
  services_.clock.Sleep(duration);
}

adapter::LinkWriter CDlgMain::Writer() {
  return {services_.driver, link_, &services_.clock};
}

// The frame type is read from the window at each call. An unchecked IDC_TYPE_20A means extended,
// for the filter and for transmitted frames alike.
std::array<std::uint8_t, 4> CDlgMain::EncodeCanId(std::int32_t value, bool remote) {
  const bool extended = !services_.window.IsChecked(IDC_TYPE_20A);
  return EncodeCanIdBytes(value, remote, extended);
}

// With no button checked, the last call passes three false flags. The sub mode is passed in each
// case, also when One Wire is not the choice.
std::uint8_t CDlgMain::GetTransceiverModeByte() {
  Window& window = services_.window;
  // Read in this order, and only as far as the first that is checked.
  if (window.IsChecked(IDC_LOW_SPEED)) {
    return TransceiverModeByte(true, false, false, oneWireSubMode_);
  }
  if (window.IsChecked(IDC_HIGH_SPEED)) {
    return TransceiverModeByte(false, true, false, oneWireSubMode_);
  }
  return TransceiverModeByte(false, false, window.IsChecked(IDC_ONE_WIRE), oneWireSubMode_);
}

std::intptr_t CDlgMain::OnInit() {
  if (link_.devicePresent.load() == 0) {
    ShowErrorBox(IDS_NO_DEVICE);
    return 0;
  }
  Window& window = services_.window;
  receiveBuffer_.EmptyReceiveBuffer();

  adapter::InitPayloads payloads;
  payloads.configureBus = [&] {
    const int row = window.GetListSelection(IDC_BIT_RATE);
    const bool listening = window.IsChecked(IDC_LISTENING);
    const auto bus = ConfigureBusPayload(row, listening, GetTransceiverModeByte());
    trace_.SetBitRate(BitRateOfRow(row));
    return bus;
  };
  payloads.acceptanceFilter = [&] {
    const std::wstring tagText = window.GetItemText(IDC_TAG, kTextLimit);
    const auto tag = EncodeCanId(ParseHexValue(tagText.c_str()), window.IsChecked(IDC_REMOTE));
    const std::wstring maskText = window.GetItemText(IDC_MASK, kTextLimit);
    const auto mask = EncodeCanId(ParseHexValue(maskText.c_str()), window.IsChecked(IDC_REMOTE));
    return AcceptanceFilterPayload(tag, mask, window.IsChecked(IDC_TYPE_20A));
  };
  // What each step came to is not looked at: a failed send is not reported.
  adapter::LinkWriter writer = Writer();
  adapter::SendInit(writer, services_.clock, payloads);

  pauseFlag_ = 0;
  trace_.SetAdapterPaused(false);  // StartSetup ended the adapter's pause
  trace_.SetBusRunning(true);
  return 0;
}

std::intptr_t CDlgMain::OnTransmit() {
  if (link_.devicePresent.load() == 0) {
    ShowErrorBox(IDS_NO_DEVICE);
    return 0;
  }
  Window& window = services_.window;
  const std::wstring periodText = window.GetItemText(IDC_PERIOD, kTextLimit);
  const std::wstring idText = window.GetItemText(IDC_TX_ID, kTextLimit);
  const std::wstring dataText = window.GetItemText(IDC_TX_DATA, kDataTextLimit);

  std::array<std::uint8_t, kDataTextLimit> data{};
  TransmitRequest request;
  request.period = ShellStrToInt(periodText.c_str());
  request.periodic = window.IsChecked(IDC_PERIODIC);
  request.showTransmitted = window.IsChecked(IDC_SHOW_TX);
  request.idBytes = EncodeCanId(ParseHexValue(idText.c_str()), window.IsChecked(IDC_REMOTE));
  request.extended = !window.IsChecked(IDC_TYPE_20A);
  request.dataCount = ParseHexBytes(dataText.c_str(), data.data(), kDataTextLimit);
  request.data = data.data();

  adapter::LinkWriter writer = Writer();
  adapter::SendTransmit(writer, kTransmitSlot, request);
  Pause(kStepWait);
  return 0;
}

std::intptr_t CDlgMain::OnAbort() {
  // Without an adapter Abort does nothing at all, not even a box.
  if (link_.devicePresent.load() == 1) {
    adapter::LinkWriter writer = Writer();
    adapter::SendAbort(writer, kTransmitSlot);
  }
  return 0;
}

std::intptr_t CDlgMain::OnPause() {
  if (link_.devicePresent.load() == 0) {
    ShowErrorBox(IDS_NO_DEVICE);
    return 0;
  }
  // The whole word is complemented: from its start value 1 it alternates
  // between FFFFFFFE and 1, never 0, so every press pauses until an Init or
  // a Stop has set it to 0.
  pauseFlag_ = ~pauseFlag_;
  const bool paused = pauseFlag_ != 0;
  // A replay is held before the pause is written, so that it loads no frame
  // after it, and let go once the resume is.
  if (paused) {
    trace_.SetAdapterPaused(true);
  }
  adapter::LinkWriter writer = Writer();
  adapter::SendPause(writer, paused);
  if (!paused) {
    trace_.SetAdapterPaused(false);
  }
  Pause(kStepWait);
  return 0;
}

std::intptr_t CDlgMain::OnStop() {
  if (link_.devicePresent.load() == 0) {
    ShowErrorBox(IDS_NO_DEVICE);
    return 0;
  }
  adapter::LinkWriter writer = Writer();
  adapter::SendStop(writer);
  pauseFlag_ = 0;
  trace_.SetAdapterPaused(false);  // StopRun ended the adapter's pause
  trace_.SetBusRunning(false);
  receiveBuffer_.EmptyReceiveBuffer();
  return 0;
}

std::intptr_t CDlgMain::OnClear() {
  display_->Clear();
  return 0;
}

// Going back to sub mode 0 makes the next press of One Wire start again at Normal.
std::intptr_t CDlgMain::OnHighSpeed() {
  services_.window.SetItemText(IDC_ONE_WIRE, L"One Wire");
  oneWireSubMode_ = 0;
  return 0;
}

std::intptr_t CDlgMain::OnLowSpeed() {
  Window& window = services_.window;
  // Signed: no selection (-1) stays no selection.
  if (window.GetListSelection(IDC_BIT_RATE) > kLowSpeedMaxRow) {
    window.SetListSelection(IDC_BIT_RATE, kLowSpeedMaxRow);
  }
  window.SetItemText(IDC_ONE_WIRE, L"One Wire");
  oneWireSubMode_ = 0;
  return 0;
}

std::intptr_t CDlgMain::OnOneWire() {
  Window& window = services_.window;
  if (window.GetListSelection(IDC_BIT_RATE) > kOneWireMaxRow) {
    window.SetListSelection(IDC_BIT_RATE, kOneWireMaxRow);
  }
  // Repeated presses run 1, 2, 3, 1 and so on; 0 is left by the first press and comes back through
  // the other two speed buttons.
  std::int32_t mode = oneWireSubMode_ + 1;
  if (mode > 3) {
    mode = 1;
  }
  SetOneWireSubMode(mode);
  return 0;
}

// Keeps the button's text and the stored mode in step. Nothing is sent here: the adapter gets the
// mode with the ConfigureBus frame of an Init.
void CDlgMain::SetOneWireSubMode(std::int32_t mode) {
  const wchar_t* text = L"One Wire";
  switch (mode) {
    case 1:
      text = L"One Wire (Normal)";
      break;
    case 2:
      text = L"One Wire (High)";
      break;
    case 3:
      text = L"One Wire (Wake)";
      break;
    default:
      break;
  }
  services_.window.SetItemText(IDC_ONE_WIRE, text);
  oneWireSubMode_ = mode;
}

}  // namespace tarvik
