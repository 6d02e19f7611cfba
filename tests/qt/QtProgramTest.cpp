// The whole Linux program offscreen: the main dialog's logic in the Qt window,
// on the simulated adapter, with the settings file in a folder of its own.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "platform/qt/QtDialog.h"
#include "res/TarvikResources.h"
#include "settings/IniProfile.h"
#include "sim/Simulator.h"
#include "ui/CDlgMain.h"
#include "ui/StringTable.h"

namespace tarvik::qt {
namespace {

namespace fs = std::filesystem;
constexpr int kBound = 10000;  // ms: generous, never a timing check
constexpr char kSerial[] = "TVK0A417";

// Framing is stripped: Frames checks marks, length and sum itself, so the tests compare command
// and payload alone.
struct SentFrame {
  std::uint8_t command = 0;
  std::vector<std::uint8_t> payload;
};

// The program's byte stream cut into link frames (FA F5 cmd len payload sum AF 5F).
std::vector<SentFrame> Frames(const std::vector<std::uint8_t>& bytes) {
  std::vector<SentFrame> frames;
  std::size_t at = 0;
  // Seven bytes is the smallest frame: two start marks, command, length, sum and two end marks
  // around an empty payload. The checks in this loop are EXPECT, since gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  while (at + 7 <= bytes.size()) {
    EXPECT_EQ(bytes[at], 0xFA);
    EXPECT_EQ(bytes[at + 1], 0xF5);
    const std::size_t length = bytes[at + 3];
    // The length byte reaches past the data, so stop before the iterators below would run off the
    // end. `at` then stays short of the size and the check after the loop reports it.
    if (at + 7 + length > bytes.size()) {
      break;
    }
    SentFrame frame{bytes[at + 2],
                    {bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + length)}};
    // The sum is the XOR of length, command and payload. Command 8 with payload 03 gives 01 ^ 08 ^
    // 03 = 0A, so the whole frame is FA F5 08 01 03 0A AF 5F.
    auto sum = static_cast<std::uint8_t>(length ^ frame.command);
    for (const std::uint8_t b : frame.payload) {
      sum ^= b;
    }
    EXPECT_EQ(bytes[at + 4 + length], sum);
    EXPECT_EQ(bytes[at + 5 + length], 0xAF);
    EXPECT_EQ(bytes[at + 6 + length], 0x5F);
    frames.push_back(std::move(frame));
    at += 7 + length;
  }
  EXPECT_EQ(at, bytes.size()) << "a cut frame at the end";
  return frames;
}

// Flattens the file to "Section.Key" entries, so the key 2.0A under [CAN] becomes "CAN.2.0A". A
// repeated key keeps its last value, and a file that cannot be opened gives an empty map.
std::map<std::string, std::string> ReadIni(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    // A carriage return would otherwise stay at the end of the value and break the comparisons.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.starts_with('[')) {
      // For "[CAN]" the bracket is found at 4, so three characters are taken from position 1:
      // "CAN".
      section = line.substr(1, line.find(']') - 1);
    } else if (const auto eq = line.find('='); eq != std::string::npos) {
      keys[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return keys;
}

// Gtest builds a new fixture for each test, so each starts with an empty folder as the current
// directory and a simulator of its own. The program's Tarvik.ini lands in that folder, which is
// why the process's directory is changed.
class QtProgramTest : public ::testing::Test {
public:
  QtProgramTest() {
    std::string pattern = (fs::temp_directory_path() / "tarvik-qt-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and `pattern` holds the
    // real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("no temp dir");
    }
    folder_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  ~QtProgramTest() override {
    // Step out before deleting, or the process would be left in a directory that no longer exists.
    fs::current_path(previous_);
    // The overload with an error code does not throw on a file system error, which would end the
    // process if it escaped a destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  QtProgramTest(const QtProgramTest&) = delete;
  QtProgramTest& operator=(const QtProgramTest&) = delete;

protected:
  // Runs the program's window modally; `script` runs inside the modal loop
  // and ends by closing the window. Returns the modal result.
  int Run(const std::function<void()>& script) {
    QtDialog window;
    window_ = &window;
    IniProfile profile;
    int result = -1;
    {
      // The dialog lives only in this inner block, so it is destroyed before the profile and the
      // window it was given.
      CDlgMain dialog(nullptr,
                      DlgServices{sim_, window, profile, CompiledStringResources(), SystemClock()});
      window.SetDispatch([&dialog](std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam, std::intptr_t& handled) {
        return dialog.ProcessWindowMessage(message, wParam, lParam, handled);
      });
      // A zero timer fires only once an event loop runs, which here is the one inside RunModal. A
      // failed ASSERT in the script returns from the script's lambda alone, so the close below
      // still happens and RunModal can return.
      QTimer::singleShot(0, &window, [&] {
        script();
        if (!window.Ended()) {
          window.close();
        }
      });
      result = window.RunModal();
    }
    window_ = nullptr;
    return result;
  }

  // Like the other helpers that use window_, valid only while Run is on the stack. Line edits are
  // read straight from the widget, other controls through GetItemText.
  QString Text(int id) const {
    QWidget* widget = window_->Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      return edit->text();
    }
    return QString::fromStdWString(window_->GetItemText(id, 1000));
  }

  bool WaitForTitle(const QString& title) const {
    // qWaitFor handles events while it polls, so the program's own timers go on running; after
    // kBound it gives up and returns false.
    return QTest::qWaitFor([&] { return window_->windowTitle() == title; }, kBound);
  }

  // The events are delivered directly, so a handler started by the click has finished on return.
  // The id must name a button.
  void Click(int id) const {
    QTest::mouseClick(qobject_cast<QAbstractButton*>(window_->Control(id)), Qt::LeftButton);
  }

  // Replaces any earlier file, including one saved by a previous Run. The temporary stream closes
  // at the end of the statement, so the text is on disk before the next Run starts.
  void WriteIni(const std::string& text) const {
    std::ofstream(folder_ / "Tarvik.ini", std::ios::binary) << text;
  }

  fs::path folder_;
  fs::path previous_;
  // Outlives the window, so adapters can be added before Run and the driver calls counted after
  // it.
  sim::SimDriver sim_;
  QtDialog* window_ = nullptr;
};

TEST_F(QtProgramTest, StartsWithItsTextsFindsTheAdapterAndSavesTheSettingsOnClose) {
  const int result = Run([&] {
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Tarvik"));
    EXPECT_EQ(Text(IDC_RX_TIME), QStringLiteral("--:--:--.---"));
    EXPECT_EQ(Text(IDC_RX_ID), QStringLiteral("--------"));
    EXPECT_EQ(Text(IDC_RX_DATA), QStringLiteral("-- -- -- -- -- -- -- --"));
    EXPECT_EQ(Text(IDC_PERIOD), QStringLiteral("100"));
    EXPECT_EQ(Text(IDC_TX_ID), QStringLiteral("1FE"));
    EXPECT_EQ(Text(IDC_TX_DATA), QStringLiteral("01 02"));
    EXPECT_EQ(Text(IDC_COUNT), QStringLiteral("0"));
    EXPECT_EQ(Text(IDC_ERRORS), QStringLiteral("0"));
    EXPECT_EQ(window_->focusWidget(), window_->Control(IDC_TRANSMIT));
    auto* list = qobject_cast<QComboBox*>(window_->Control(IDC_BIT_RATE));
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
      entries << list->itemText(i);
    }
    EXPECT_EQ(entries, QStringList({"10", "20", "33.3", "50", "83.3", "100", "125", "250", "500",
                                    "800", "1000"}));
    // Index 5, counted from zero, is the entry "100"; the file saved below holds this index, not
    // the rate.
    EXPECT_EQ(list->currentIndex(), 5) << "the default of the settings file";
    EXPECT_TRUE(window_->IsChecked(IDC_HIGH_SPEED));
    EXPECT_TRUE(window_->IsChecked(IDC_TYPE_20A));
    EXPECT_FALSE(window_->IsChecked(IDC_TYPE_20B));

    // Plugged in only now, so the title change shows that an adapter is found while the program is
    // running.
    sim_.AddAdapter(kSerial);
    EXPECT_TRUE(WaitForTitle(QStringLiteral("Tarvik - Device Present")));
    // One field is changed so that the saved file can be told from plain defaults.
    window_->SetItemText(IDC_TAG, L"7E0");
  });
  EXPECT_EQ(result, 0);

  const auto keys = ReadIni(folder_ / "Tarvik.ini");
  const std::map<std::string, std::string> expected = {
      {"Global.Left", "0"},   {"Global.Top", "0"}, {"Global.WindowStyle", "0"}, {"CAN.Speed", "5"},
      {"CAN.Listening", "0"}, {"CAN.Tag", "7E0"},  {"CAN.Mask", "0"},           {"CAN.2.0A", "1"},
  };
  // The whole map is compared, so an extra key fails the test as well as a missing one.
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(sim_.ClosedHandleCalls(), 0U);
}

TEST_F(QtProgramTest, SettingsFileIsAppliedToTheWindowAtTheFirstShow) {
  // The values differ from the defaults the first test sees: Speed=8 selects "500" instead of
  // "100", and 2.0A=0 selects the other type button.
  WriteIni("[Global]\nLeft=40\nTop=30\n[CAN]\nSpeed=8\nListening=1\nTag=7E0\nMask=7FF\n2.0A=0\n");
  Run([&] {
    EXPECT_EQ(qobject_cast<QComboBox*>(window_->Control(IDC_BIT_RATE))->currentText(),
              QStringLiteral("500"));
    EXPECT_TRUE(window_->IsChecked(IDC_LISTENING));
    EXPECT_EQ(Text(IDC_TAG), QStringLiteral("7E0"));
    EXPECT_EQ(Text(IDC_MASK), QStringLiteral("7FF"));
    EXPECT_FALSE(window_->IsChecked(IDC_TYPE_20A));
    EXPECT_TRUE(window_->IsChecked(IDC_TYPE_20B));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window_->GetWindowRect().left == 40 && window_->GetWindowRect().top == 30; },
        kBound));
  });
  const auto keys = ReadIni(folder_ / "Tarvik.ini");
  EXPECT_EQ(keys.at("Global.Left"), "40");
  EXPECT_EQ(keys.at("Global.Top"), "30");
  EXPECT_EQ(keys.at("CAN.Speed"), "8");
  EXPECT_EQ(keys.at("CAN.2.0A"), "0");
}

TEST_F(QtProgramTest, StartsMinimisedWhenTheFileSaysSoAndKeepsItWhenClosedMinimised) {
  WriteIni("[Global]\nWindowStyle=536870912\n");
  Run([&] {
    // The dialog's own state is checked first, then Qt's, which may follow only after further
    // events.
    EXPECT_TRUE(window_->IsMinimized());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->isMinimized(); }, kBound))
        << "the window itself is minimised once it is on screen";
  });
  EXPECT_EQ(ReadIni(folder_ / "Tarvik.ini").at("Global.WindowStyle"), "536870912");

  // A nonzero style alone must not minimise: 1 opens the window normally and is saved back as 0.
  WriteIni("[Global]\nWindowStyle=1\n");
  Run([&] { EXPECT_FALSE(window_->IsMinimized()); });
  EXPECT_EQ(ReadIni(folder_ / "Tarvik.ini").at("Global.WindowStyle"), "0");
}

TEST_F(QtProgramTest, InitSendsTheSetUpSequence) {
  sim_.AddAdapter(kSerial);
  Run([&] {
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Tarvik - Device Present")));
    // Drops whatever was written while the adapter was being found, so that only Init's bytes are
    // counted.
    sim_.ClearWritten(kSerial);
    Click(IDC_INIT);
    const std::vector<SentFrame> frames = Frames(sim_.Written(kSerial));
    // One frame of command 0, one of 4, eight of 8, one of 1 and one of 2. It is an ASSERT because
    // the checks below index into the list.
    ASSERT_EQ(frames.size(), 12U);
    EXPECT_EQ(frames[0].command, 0);
    EXPECT_TRUE(frames[0].payload.empty());
    EXPECT_EQ(frames[1].command, 4);
    ASSERT_EQ(frames[1].payload.size(), 5U);
    EXPECT_LT(frames[1].payload[0], 24);
    EXPECT_EQ(frames[1].payload[3], 0);
    EXPECT_EQ(frames[1].payload[4], 0);
    for (std::uint8_t slot = 0; slot < 8; ++slot) {
      EXPECT_EQ(frames[2 + slot].command, 8);
      EXPECT_EQ(frames[2 + slot].payload, std::vector<std::uint8_t>{slot});
    }
    EXPECT_EQ(frames[10].command, 1);
    // No settings file is written in this test, so these bytes belong to the default settings.
    EXPECT_EQ(frames[10].payload, (std::vector<std::uint8_t>{0x08, 0x00, 0x5E, 0x02, 0x32, 0x02}));
    EXPECT_EQ(frames[11].command, 2);
    EXPECT_EQ(frames[11].payload, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}));
  });
}

TEST_F(QtProgramTest, ReportsFillTheReceiveFieldsAndTheCounters) {
  sim_.AddAdapter(kSerial);
  Run([&] {
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Tarvik - Device Present")));
    // After the first byte, 0E 05 09 is 14:05:09 and 01 F4 is 500 ms. The identifier is
    // left-aligned: 3F C0 shifted right by 5 gives 1FE. Then 02 is the data length, followed by
    // the data 01 02.
    ASSERT_TRUE(sim_.QueueReport(
        kSerial, 11,
        {0x00, 0x0E, 0x05, 0x09, 0x01, 0xF4, 0x3F, 0xC0, 0x00, 0x00, 0x02, 0x01, 0x02}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text(IDC_COUNT) == QStringLiteral("1"); }, kBound));
    // Read without waiting, so these fields must be filled by the time the count shows 1.
    EXPECT_EQ(Text(IDC_RX_TIME), QStringLiteral("14:05:09.500"));
    EXPECT_EQ(Text(IDC_RX_ID), QStringLiteral("1FE"));
    EXPECT_EQ(Text(IDC_RX_DATA), QStringLiteral("01 02"));
    ASSERT_TRUE(sim_.QueueReport(kSerial, 13, {}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text(IDC_ERRORS) == QStringLiteral("1"); }, kBound));
    Click(IDC_CLEAR);
    EXPECT_EQ(Text(IDC_COUNT), QStringLiteral("0"));
    EXPECT_EQ(Text(IDC_ERRORS), QStringLiteral("0"));
  });
}

// Init, then Transmit with "Show Transmited Frame": the adapter reports the
// frame back and it shows in the receive fields.
TEST_F(QtProgramTest, TransmittedFrameIsShownWhenAskedFor) {
  sim_.AddAdapter(kSerial);
  // A CAN sender needs another node on the bus to acknowledge its frame.
  sim_.AddNode(sim::MakeListenerNode());
  Run([&] {
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Tarvik - Device Present")));
    Click(IDC_INIT);
    Click(IDC_SHOW_TX);
    ASSERT_TRUE(window_->IsChecked(IDC_SHOW_TX));
    Click(IDC_TRANSMIT);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text(IDC_COUNT) == QStringLiteral("1"); }, kBound));
    // The identifier and data are the defaults of the transmit fields, which the test leaves
    // untouched.
    EXPECT_EQ(Text(IDC_RX_ID), QStringLiteral("1FE"));
    EXPECT_EQ(Text(IDC_RX_DATA), QStringLiteral("01 02"));
  });
}

TEST_F(QtProgramTest, InitWithoutAnAdapterShowsBox111AndSendsNothing) {
  Run([&] {
    bool boxSeen = false;
    // Set up before the click, because the click does not return while the box is open; the timer
    // runs in the box's own event loop.
    QTimer::singleShot(0, window_, [&] {
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
          kBound));
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
      EXPECT_EQ(box->text(), QStringLiteral("Device Not Present! You must Plug-In USB Adaptor."));
      EXPECT_EQ(box->icon(), QMessageBox::Critical);
      EXPECT_EQ(box->parentWidget(), window_);
      boxSeen = true;
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    Click(IDC_INIT);  // returns when the box has been dismissed
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(QApplication::activeModalWidget(), window_);
  });
  EXPECT_EQ(sim_.CallCount(sim::DriverOp::Write), 0U);
}

TEST_F(QtProgramTest, EscapeLeavesTheWindowOpen) {
  Run([&] {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    // QDialog by default closes on Escape, so the key is sent both to the focused control and to
    // the window itself.
    QTest::keyClick(window_->focusWidget(), Qt::Key_Escape);
    QTest::keyClick(window_, Qt::Key_Escape);
    // Gives a close that was only queued the time to happen before the checks.
    QTest::qWait(50);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->Ended());
    EXPECT_FALSE(fs::exists(folder_ / "Tarvik.ini")) << "nothing was closed";
  });
  // Run closes the window after the script, and that close writes the file.
  EXPECT_TRUE(fs::exists(folder_ / "Tarvik.ini"));
}

}  // namespace
}  // namespace tarvik::qt
