// The window as it opens and what its controls do without an adapter.
#include <array>
#include <thread>

#include "Fixture.h"

namespace tarvik::e2e {
namespace {

using WindowTest = TarvikTest;

TEST_F(WindowTest, OpensWithTheStartUpTextsChecksAndList) {
  StartWithoutAdapter();

  const std::array<std::pair<int, const wchar_t*>, 11> texts{{
      {IDC_RX_TIME, L"--:--:--.---"},
      {IDC_RX_ID, L"--------"},
      {IDC_RX_DATA, L"-- -- -- -- -- -- -- --"},
      {IDC_PERIOD, L"100"},
      {IDC_TX_ID, L"1FE"},
      {IDC_TX_DATA, L"01 02"},
      {IDC_TAG, L"0"},
      {IDC_MASK, L"0"},
      {IDC_ERRORS, L"0"},
      {IDC_COUNT, L"0"},
      {IDC_ONE_WIRE, L"One Wire"},
  }};
  for (const auto& [id, text] : texts) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ItemText(window_, id), text);
  }
  const std::array<std::pair<int, bool>, 9> checks{{
      {IDC_HIGH_SPEED, true},
      {IDC_LOW_SPEED, false},
      {IDC_ONE_WIRE, false},
      {IDC_TYPE_20A, true},
      {IDC_TYPE_20B, false},
      {IDC_LISTENING, false},
      {IDC_PERIODIC, false},
      {IDC_REMOTE, false},
      {IDC_SHOW_TX, false},
  }};
  for (const auto& [id, checked] : checks) {
    SCOPED_TRACE(id);
    EXPECT_EQ(IsChecked(window_, id), checked);
  }
  const std::vector<std::wstring> rates{L"10",  L"20",  L"33.3", L"50",  L"83.3", L"100",
                                        L"125", L"250", L"500",  L"800", L"1000"};
  EXPECT_EQ(ListEntries(window_, IDC_BIT_RATE), rates);
  // No settings file: the default row, "100".
  EXPECT_EQ(ListSelection(window_, IDC_BIT_RATE), 5);
  // Only the active window's thread has a focus, and parallel tests take
  // turns at being active: bring ours back to the front while we look.
  EXPECT_TRUE(WaitUntil([&] {
    SetForegroundWindow(window_);
    return FocusOf(window_) == GetDlgItem(window_, IDC_TRANSMIT);
  }));

  RECT rect{};
  GetWindowRect(window_, &rect);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);

  // Without a driver library no adapter is ever found; the watcher has long
  // had its first look by then.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(WindowText(window_), kTitle);
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(WindowTest, EscapeEnterAndTheMenuCommandsLeaveTheWindowAsItWas) {
  StartWithoutAdapter();
  SetItemText(window_, IDC_TX_DATA, L"0A 0B");

  PostMessageW(GetDlgItem(window_, IDC_TRANSMIT), WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 0), 0);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDM_ABOUT, 0), 0);
  // Once the dialog answers a message sent after them, it has handled them all.
  EXPECT_EQ(ItemText(window_, IDC_TX_DATA), L"0A 0B");
  std::this_thread::sleep_for(300ms);

  EXPECT_TRUE(program_->Running());
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_EQ(program_->FindBox(window_), nullptr);
  EXPECT_EQ(ItemText(window_, IDC_TX_DATA), L"0A 0B");
  EXPECT_EQ(ItemText(window_, IDC_COUNT), L"0");
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(WindowTest, DeviceCommandsWithoutAnAdapterShowTheNoDeviceBox) {
  StartWithoutAdapter();
  for (const int id : {IDC_INIT, IDC_TRANSMIT, IDC_PAUSE, IDC_STOP}) {
    SCOPED_TRACE(id);
    PostCommand(window_, id);
    HWND box = program_->WaitForBox(window_);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(WindowText(box), L"Error");
    EXPECT_EQ(BoxText(box), kNoDeviceText);
    PressOk(box);
    EXPECT_TRUE(WaitUntil([&] { return program_->FindBox(window_) == nullptr; }));
  }
  // Abort answers for itself: nothing, not even a box.
  PostCommand(window_, IDC_ABORT);
  EXPECT_EQ(ItemText(window_, IDC_TX_ID), L"1FE");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(program_->FindBox(window_), nullptr);
  EXPECT_TRUE(program_->Running());
  EXPECT_EQ(CloseAndWait(), 0U);
}

TEST_F(WindowTest, RadioButtonClicksMoveTheCheckAndReachTheDialog) {
  StartWithoutAdapter();
  Click(window_, IDC_ONE_WIRE);
  ASSERT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_ONE_WIRE) == L"One Wire (Normal)"; }));
  EXPECT_TRUE(IsChecked(window_, IDC_ONE_WIRE));
  EXPECT_FALSE(IsChecked(window_, IDC_HIGH_SPEED));
  // One Wire caps the bit rate at "83.3".
  EXPECT_EQ(ListSelection(window_, IDC_BIT_RATE), 4);

  Click(window_, IDC_ONE_WIRE);
  EXPECT_TRUE(WaitUntil([&] { return ItemText(window_, IDC_ONE_WIRE) == L"One Wire (High)"; }));

  Click(window_, IDC_TYPE_20B);
  EXPECT_TRUE(WaitUntil([&] { return IsChecked(window_, IDC_TYPE_20B); }));
  EXPECT_FALSE(IsChecked(window_, IDC_TYPE_20A));
  // The speed group is a group of its own.
  EXPECT_TRUE(IsChecked(window_, IDC_ONE_WIRE));
  EXPECT_EQ(CloseAndWait(), 0U);
}

}  // namespace
}  // namespace tarvik::e2e
