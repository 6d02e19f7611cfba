// The message editor offscreen, in the program as main.cpp puts it together,
// on the simulated demo bus: opened from the trace window's Trace menu, the
// bytes following what is typed, the frames it sends seen on the simulated
// bus, Stop and closing the window ending them, the list saved and a bad
// file refused.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "base/Clock.h"
#include "platform/qt/MessageEditorWindow.h"
#include "platform/qt/QtDialog.h"
#include "platform/qt/QtTraceHost.h"
#include "platform/qt/TraceWindow.h"
#include "res/TarvikResources.h"
#include "settings/IniProfile.h"
#include "sim/Simulator.h"
#include "ui/CDlgMain.h"
#include "ui/StringTable.h"
#include "ui/TraceController.h"

namespace tarvik::qt {
namespace {

namespace fs = std::filesystem;
constexpr int kBound = 10000;  // ms: generous, never a timing check

// A message the demo bus does not carry, so every frame of it is the editor's.
constexpr char kDbc[] =
    "VERSION \"\"\n"
    "BU_: Dash\n"
    "BO_ 1365 Dash: 2 Dash\n"
    " SG_ Gear : 0|4@1+ (1,0) [0|15] \"\" Vector__XXX\n"
    " SG_ Speed : 8|8@1+ (1,0) [0|200] \"km/h\" Vector__XXX\n"
    "VAL_ 1365 Gear 0 \"Park\" 1 \"Drive\" 2 \"Reverse\" ;\n";
constexpr std::uint32_t kDashId = 0x555;

sim::SimOptions KeepingTraffic() {
  sim::SimOptions options;
  options.trafficLimit = 100000;
  return options;
}

class QtMessageEditorTest : public ::testing::Test {
public:
  QtMessageEditorTest() : sim_(KeepingTraffic()) {
    std::string pattern = (fs::temp_directory_path() / "tarvik-qt-editor-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("no temp dir");
    }
    folder_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(folder_);
    sim::AddDemoScenario(sim_);
    std::ofstream(folder_ / "dash.dbc", std::ios::binary) << kDbc;
  }
  ~QtMessageEditorTest() override {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  QtMessageEditorTest(const QtMessageEditorTest&) = delete;
  QtMessageEditorTest& operator=(const QtMessageEditorTest&) = delete;

protected:
  // `script` runs inside the main window's modal loop once the demo adapter
  // is found and set up with Init; the main window is closed after it.
  void Run(const std::function<void()>& script) {
    QtDialog window;
    window_ = &window;
    IniProfile profile;
    {
      CDlgMain dialog(nullptr,
                      DlgServices{sim_, window, profile, CompiledStringResources(), SystemClock()},
                      {});
      QtTraceHost host(window);
      host.SetController(&dialog.Trace());
      dialog.Trace().SetHost(&host);
      host_ = &host;
      window.SetDispatch([&dialog](std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam, std::intptr_t& handled) {
        return dialog.ProcessWindowMessage(message, wParam, lParam, handled);
      });
      QTimer::singleShot(0, &window, [&] {
        if (QTest::qWaitFor(
                [&] { return window.windowTitle() == QStringLiteral("Tarvik - Device Present"); },
                kBound)) {
          QTest::mouseClick(qobject_cast<QAbstractButton*>(window.Control(IDC_INIT)),
                            Qt::LeftButton);
          EXPECT_TRUE(dialog.Trace().LoadDatabase(folder_ / "dash.dbc"));
          script();
        } else {
          ADD_FAILURE() << "the demo adapter was not found";
        }
        if (!window.Ended()) {
          window.close();
        }
      });
      window.RunModal();
      dialog.Trace().SetHost(nullptr);
      host_ = nullptr;
    }
    window_ = nullptr;
  }

  // From the main window's Trace menu to the trace window, and from its own
  // Trace menu to the editor.
  MessageEditorWindow* OpenEditor() {
    auto* show = window_->findChild<QAction*>(QStringLiteral("m%1").arg(IDM_TRACE_SHOW));
    EXPECT_NE(show, nullptr);
    if (show == nullptr) {
      return nullptr;
    }
    show->trigger();
    TraceWindow* trace = host_->Window();
    EXPECT_NE(trace, nullptr);
    if (trace == nullptr) {
      return nullptr;
    }
    auto* entry = trace->findChild<QAction*>(QStringLiteral("m%1").arg(IDM_TRACE_MESSAGE_EDITOR));
    EXPECT_NE(entry, nullptr) << "no Message Editor... in the trace window's Trace menu";
    if (entry == nullptr) {
      return nullptr;
    }
    EXPECT_EQ(entry->text(), QStringLiteral("&Message Editor..."));
    entry->trigger();
    MessageEditorWindow* editor = host_->Editor();
    EXPECT_NE(editor, nullptr);
    if (editor != nullptr) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(editor, kBound));
    }
    return editor;
  }

  // The frames of Dash the demo adapter put on the bus, as their two bytes.
  std::vector<std::string> DashFrames() const {
    std::vector<std::string> frames;
    for (const sim::BusTraffic& t : sim_.Traffic()) {
      if (t.frame.id == kDashId && !t.frame.extended && t.sender == sim::kDemoSerial) {
        frames.push_back(
            QString::asprintf("%02X %02X", t.frame.data[0], t.frame.data[1]).toStdString() +
            (t.acknowledged ? "" : " unacknowledged"));
      }
    }
    return frames;
  }

  template <typename T>
  static T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  fs::path folder_;
  fs::path previous_;
  sim::SimDriver sim_;
  QtDialog* window_ = nullptr;
  QtTraceHost* host_ = nullptr;
};

TEST_F(QtMessageEditorTest, TypedValuesGoOnTheBusOnceAndPeriodicallyUntilStopped) {
  Run([&] {
    MessageEditorWindow* editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    auto* messages = Child<QComboBox>(editor, "messages");
    ASSERT_NE(messages, nullptr);
    ASSERT_EQ(messages->count(), 1);
    EXPECT_EQ(messages->itemText(0), QStringLiteral("Dash  (555)"));
    QTest::mouseClick(Child<QPushButton>(editor, "add"), Qt::LeftButton);
    auto* list = Child<QListWidget>(editor, "list");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Dash 555, slot 1, once"));

    auto* bytes = Child<QLabel>(editor, "bytes");
    auto* speed = Child<QLineEdit>(editor, "value:Speed");
    auto* gear = Child<QComboBox>(editor, "value:Gear");
    ASSERT_TRUE(speed != nullptr && gear != nullptr);
    EXPECT_EQ(bytes->text(), QStringLiteral("00 00"));
    EXPECT_EQ(gear->count(), 3);
    // Every key changes the bytes; a value beyond the range shows the error.
    QTest::keyClicks(speed, "1");
    EXPECT_EQ(bytes->text(), QStringLiteral("00 01"));
    QTest::keyClicks(speed, "20");
    EXPECT_EQ(bytes->text(), QStringLiteral("00 78"));
    QTest::keyClicks(speed, "0");
    EXPECT_TRUE(bytes->text().startsWith(QStringLiteral("signal Speed: 1200")))
        << bytes->text().toStdString();
    auto* sendOnce = Child<QPushButton>(editor, "sendOnce");
    EXPECT_FALSE(sendOnce->isEnabled());
    QTest::keyClick(speed, Qt::Key_Backspace);
    gear->setCurrentIndex(1);  // "Drive"
    EXPECT_EQ(bytes->text(), QStringLiteral("01 78"));

    ASSERT_TRUE(sendOnce->isEnabled());
    QTest::mouseClick(sendOnce, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !DashFrames().empty(); }, kBound));
    EXPECT_EQ(DashFrames(), std::vector<std::string>{"01 78"});

    // Periodic every 20 ms from slot 3; a change while it sends goes out too.
    Child<QCheckBox>(editor, "periodic")->setChecked(true);
    Child<QSpinBox>(editor, "period")->setValue(20);
    Child<QSpinBox>(editor, "slot")->setValue(3);
    QTest::mouseClick(Child<QPushButton>(editor, "start"), Qt::LeftButton);
    EXPECT_EQ(Child<QLabel>(editor, "result")->text(), QString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return DashFrames().size() >= 6; }, kBound));
    gear->setCurrentIndex(2);  // "Reverse"
    EXPECT_TRUE(QTest::qWaitFor([&] { return DashFrames().back() == "02 78"; }, kBound));
    EXPECT_NE(list->item(0)->text().indexOf(QStringLiteral("slot 3, every 20 ms, sending")), -1)
        << list->item(0)->text().toStdString();
    EXPECT_FALSE(Child<QSpinBox>(editor, "slot")->isEnabled());

    QTest::mouseClick(Child<QPushButton>(editor, "stop"), Qt::LeftButton);
    // A frame already on its way may still arrive; after that none.
    QTest::qWait(100);
    const std::size_t stopped = DashFrames().size();
    QTest::qWait(300);
    EXPECT_EQ(DashFrames().size(), stopped);
    for (const std::string& frame : DashFrames()) {
      EXPECT_EQ(frame.find("unacknowledged"), std::string::npos) << frame;
    }

    // Saved, then a file that is no list refused with the list kept.
    editor->SaveTo((folder_ / "dash.txt").string());
    std::ifstream saved(folder_ / "dash.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}),
              "Tarvik transmit list 1\nmessage Dash\nslot 3\nperiodic 20\n"
              "signal Speed 120\nsignal Gear Reverse\n");
    editor->LoadFrom((folder_ / "dash.dbc").string());
    EXPECT_NE(
        Child<QLabel>(editor, "result")->text().indexOf(QStringLiteral("not a transmit list")), -1);
    EXPECT_EQ(list->count(), 1);
    editor->LoadFrom((folder_ / "dash.txt").string());
    EXPECT_EQ(Child<QLabel>(editor, "result")->text(), QString());
    EXPECT_EQ(Child<QLineEdit>(editor, "value:Speed")->text(), QStringLiteral("120"));
  });
  EXPECT_EQ(sim_.ClosedHandleCalls(), 0U);
}

TEST_F(QtMessageEditorTest, ClosingTheEditorStopsWhatItSends) {
  Run([&] {
    MessageEditorWindow* editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(Child<QPushButton>(editor, "add"), Qt::LeftButton);
    Child<QCheckBox>(editor, "periodic")->setChecked(true);
    Child<QSpinBox>(editor, "period")->setValue(20);
    QTest::mouseClick(Child<QPushButton>(editor, "start"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return DashFrames().size() >= 3; }, kBound));
    editor->close();
    QTest::qWait(100);
    const std::size_t stopped = DashFrames().size();
    QTest::qWait(300);
    EXPECT_EQ(DashFrames().size(), stopped);
    // Open again: the same window, its list as it was, nothing sending.
    EXPECT_EQ(OpenEditor(), editor);
    auto* list = Child<QListWidget>(editor, "list");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text().indexOf(QStringLiteral("sending")), -1);
  });
  EXPECT_EQ(sim_.ClosedHandleCalls(), 0U);
}

}  // namespace
}  // namespace tarvik::qt
