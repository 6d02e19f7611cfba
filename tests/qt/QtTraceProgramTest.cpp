// The Linux program's trace offscreen, put together as main.cpp does: the
// main window's "Trace" menu, the trace window it opens, the simulated demo
// bus's traffic in both views, and the close path with the trace window open.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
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
#include "platform/qt/QtDialog.h"
#include "platform/qt/QtTraceHost.h"
#include "platform/qt/StatusLine.h"
#include "platform/qt/TraceTable.h"
#include "platform/qt/TraceWindow.h"
#include "res/TarvikResources.h"
#include "settings/IniProfile.h"
#include "sim/Simulator.h"
#include "trace/TraceFormats.h"
#include "ui/CDlgMain.h"
#include "ui/StringTable.h"
#include "ui/TraceController.h"

namespace tarvik::qt {
namespace {

namespace fs = std::filesystem;
// Each wait ends as soon as its condition holds, so the full ten seconds pass only when something
// fails.
constexpr int kBound = 10000;  // ms: generous, never a timing check

// Runs the main dialog together with the trace host on the simulated demo bus, in a temporary
// current directory that takes the settings and the recordings. Scripts reach the program through
// window_, host_ and dialog_.
class QtTraceProgramTest : public ::testing::Test {
public:
  QtTraceProgramTest() {
    std::string pattern = (fs::temp_directory_path() / "tarvik-qt-trace-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("no temp dir");
    }
    folder_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(folder_);
    // The demo scenario brings its own adapter, which is why Run can wait for "Device Present"
    // without a test adding one.
    sim::AddDemoScenario(sim_);
  }
  ~QtTraceProgramTest() override {
    fs::current_path(previous_);
    std::error_code ignored;
    // An exception must not leave a destructor, so a failure to delete the folder goes into the
    // error code and is dropped.
    fs::remove_all(folder_, ignored);
  }
  QtTraceProgramTest(const QtTraceProgramTest&) = delete;
  QtTraceProgramTest& operator=(const QtTraceProgramTest&) = delete;

protected:
  // `script` runs inside the modal loop once the demo adapter is found; the
  // main window is closed after it (as its close box does).
  int Run(const std::function<void()>& script, const DlgOptions& options = {}) {
    QtDialog window;
    window_ = &window;
    IniProfile profile;
    int result = -1;
    {
      CDlgMain dialog(nullptr,
                      DlgServices{sim_, window, profile, CompiledStringResources(), SystemClock()},
                      options);
      // Declared after the dialog and so destroyed before it, which is why the link between them
      // has to be cut by hand below.
      QtTraceHost host(window);
      host.SetController(&dialog.Trace());
      // Host and controller are linked in both directions before the modal loop starts, since the
      // options can ask for the trace window without any menu command.
      dialog.Trace().SetHost(&host);
      host_ = &host;
      dialog_ = &dialog;
      window.SetDispatch([&dialog](std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam, std::intptr_t& handled) {
        return dialog.ProcessWindowMessage(message, wParam, lParam, handled);
      });
      QTimer::singleShot(0, &window, [&] {
        // Scripts may count on an adapter being there. If it is not found, the script is skipped
        // and the failure recorded, but the window is still closed so that the run ends.
        if (QTest::qWaitFor(
                [&] { return window.windowTitle() == QStringLiteral("Tarvik - Device Present"); },
                kBound)) {
          script();
        } else {
          ADD_FAILURE() << "the demo adapter was not found";
        }
        // Also reached when an ASSERT has left the script early; without the close RunModal would
        // not return.
        if (!window.Ended()) {
          window.close();
        }
      });
      result = window.RunModal();
      // Must be read here, after the modal loop has ended but while the host still exists. A trace
      // window that was never made counts as not visible.
      traceVisibleAfterEnd_ = host.Window() != nullptr && host.Window()->isVisible();
      // The host goes out of scope before the dialog does. Without this the dialog's controller
      // would keep a pointer to a destroyed host during its own teardown.
      dialog.Trace().SetHost(nullptr);
      host_ = nullptr;
      dialog_ = nullptr;
    }
    window_ = nullptr;
    return result;
  }

  // Triggers the menu's action, found by its object name "m" plus the command id, and waits until
  // the window is on screen. Returns null when the action or the window is missing, so callers
  // assert on the result.
  TraceWindow* ShowFromTheMenu() const {
    auto* show = window_->findChild<QAction*>(QStringLiteral("m%1").arg(IDM_TRACE_SHOW));
    EXPECT_NE(show, nullptr);
    // EXPECT does not stop the function and ASSERT cannot be used in one that returns a value, so
    // null is handled by hand.
    if (show == nullptr) {
      return nullptr;
    }
    show->trigger();
    TraceWindow* trace = host_->Window();
    EXPECT_NE(trace, nullptr) << "Show Trace Window opened nothing";
    if (trace != nullptr) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(trace, kBound));
    }
    return trace;
  }

  fs::path folder_;
  fs::path previous_;
  sim::SimDriver sim_;
  QtDialog* window_ = nullptr;
  QtTraceHost* host_ = nullptr;
  CDlgMain* dialog_ = nullptr;
  // Starts as true so that a run which never gets to the reading cannot pass the EXPECT_FALSE
  // checks.
  bool traceVisibleAfterEnd_ = true;
};

TEST_F(QtTraceProgramTest, MenuHasTheTracePopupBetweenFileAndHelp) {
  Run([&] {
    auto* bar = window_->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QStringList menus;
    for (const QAction* menu : bar->actions()) {
      menus << menu->text();
    }
    EXPECT_EQ(menus, QStringList({"&File", "&Trace", "&Help"}));
    const QMenu* trace = bar->actions().at(1)->menu();
    ASSERT_NE(trace, nullptr);
    QStringList items;
    for (const QAction* item : trace->actions()) {
      items << item->text() + "=" + item->objectName();
    }
    // The object names pin the command ids as well as the order of the items; ShowFromTheMenu and
    // the replay test find their actions by these names.
    EXPECT_EQ(items, QStringList({"&Show Trace Window=m32770", "&Record to File...=m32771",
                                  "S&top Recording=m32772", "Re&play File...=m32773"}));
  });
}

TEST_F(QtTraceProgramTest, DemoTrafficFillsBothViewsAndClosingTheMainWindowEndsCleanly) {
  const int result = Run([&] {
    EXPECT_EQ(host_->Window(), nullptr) << "made on first use";
    TraceWindow* trace = ShowFromTheMenu();
    ASSERT_NE(trace, nullptr);
    // The main window's modal run does not block it: it takes keys.
    trace->activateWindow();
    trace->FilterField()->setFocus();
    QTest::keyClicks(trace->FilterField(), "!3E8");
    EXPECT_EQ(trace->FilterField()->text(), QStringLiteral("!3E8"));

    QTest::mouseClick(qobject_cast<QAbstractButton*>(window_->Control(IDC_INIT)), Qt::LeftButton);
    const TraceTable* rows = trace->Chronological();
    const TraceTable* ids = trace->ByIdentifier();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows->RowCount() >= 20; }, kBound))
        << rows->RowCount();
    // The demo's identifiers but the one filtered out: 100, 1A0, 18FEF100, 18FEEE00.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ids->RowCount() == 4; }, kBound)) << ids->RowCount();
    for (std::size_t row = 0; row < rows->RowCount(); ++row) {
      ASSERT_NE(rows->CellText(row, static_cast<int>(trace::TraceColumn::Id)),
                QStringLiteral("3E8"));
    }
    // The figures count at the bit rate Init set: some load, no errors.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const QString status = trace->StatusLine()->text();
          return status.contains(QStringLiteral("Errors: 0")) &&
                 status.contains(QStringLiteral("Load of frames received: ")) &&
                 !status.contains(QStringLiteral("received: 0.0 %"));
        },
        kBound))
        << trace->StatusLine()->text().toStdString();

    // Shown again from the menu: the same window.
    trace->close();
    EXPECT_EQ(ShowFromTheMenu(), trace);
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(traceVisibleAfterEnd_) << "closing the main window closes the trace window";
  EXPECT_EQ(sim_.ClosedHandleCalls(), 0U);
}

// Record to File... and Replay File... from the menu: the file dialogs, the
// recording in the status line and in the file, the replay's progress with
// Pause/Resume and Abort in the trace window, and a replay as fast as the bus
// takes it, ticked in the window and kept in the settings file.
TEST_F(QtTraceProgramTest, RecordAndReplayFromTheMenuWithTheReplayControls) {
  const auto answerFileDialog = [](const fs::path& file) {
    QTimer::singleShot(0, [file] {
      QFileDialog* dialog = nullptr;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) !=
                   nullptr;
          },
          kBound));
      dialog->selectFile(QString::fromStdString(file.string()));
      static_cast<QDialog*>(dialog)->accept();
    });
  };
  const auto command = [&](int id) {
    window_->findChild<QAction*>(QStringLiteral("m%1").arg(id))->trigger();
  };
  const fs::path recorded = folder_ / "bus.log";
  const fs::path replayed = folder_ / "replay.log";
  {
    // Forty frames a tenth of a second apart: four seconds of replay.
    std::ofstream out(replayed);
    for (int i = 0; i < 40; ++i) {
      out << "(" << 1703254800 + i / 10 << "." << (i % 10) << "00000) tarvik0 321#"
          << (i < 16 ? "0" : "") << std::hex << i << std::dec << "\n";
    }
  }
  // Three frames an hour apart.
  const fs::path hours = folder_ / "hours.log";
  std::ofstream(hours) << "(1703254800.000000) tarvik0 7A1#01\n(1703258400.000000) tarvik0 7A2#02\n"
                          "(1703262000.000000) tarvik0 7A3#03\n";
  Run([&] {
    TraceWindow* trace = ShowFromTheMenu();
    ASSERT_NE(trace, nullptr);
    QTest::mouseClick(qobject_cast<QAbstractButton*>(window_->Control(IDC_INIT)), Qt::LeftButton);

    answerFileDialog(recorded);
    command(IDM_TRACE_RECORD);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return trace->StatusLine()->text().contains(QStringLiteral("Recording: bus.log")); },
        kBound))
        << trace->StatusLine()->text().toStdString();

    answerFileDialog(replayed);
    command(IDM_TRACE_REPLAY);
    auto* bar = trace->findChild<QWidget*>(QStringLiteral("replay"));
    auto* pause = trace->findChild<QPushButton*>(QStringLiteral("replayPause"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, kBound));
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pause->text() == QStringLiteral("Resume"); }, kBound));
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pause->text() == QStringLiteral("Pause"); }, kBound));
    QTest::mouseClick(trace->findChild<QPushButton*>(QStringLiteral("replayAbort")),
                      Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, kBound));

    auto* fast = trace->findChild<QCheckBox*>(QStringLiteral("replayFast"));
    ASSERT_NE(fast, nullptr);
    EXPECT_TRUE(fast->isVisible());
    EXPECT_FALSE(fast->isChecked());
    QTest::mouseClick(fast, Qt::LeftButton);
    EXPECT_TRUE(fast->isChecked());
    answerFileDialog(hours);
    command(IDM_TRACE_REPLAY);
    // The adapter's echo of each frame sent, in the chronological view.
    const TraceTable* rows = trace->Chronological();
    const auto echoed = [&] {
      int count = 0;
      for (std::size_t row = 0; row < rows->RowCount(); ++row) {
        const QString id = rows->CellText(row, static_cast<int>(trace::TraceColumn::Id));
        const QString direction =
            rows->CellText(row, static_cast<int>(trace::TraceColumn::Direction));
        count += direction == QStringLiteral("Tx") && id.startsWith(QStringLiteral("7A")) ? 1 : 0;
      }
      return count;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return echoed() == 3; }, kBound)) << echoed();

    command(IDM_TRACE_STOP_RECORD);
    // The recording's final count stays.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const QString status = trace->StatusLine()->text();
          return !status.contains(QStringLiteral("Recording")) &&
                 status.contains(QStringLiteral("Recorded: bus.log ("));
        },
        kBound))
        << trace->StatusLine()->text().toStdString();
  });
  std::ifstream in(recorded);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << "nothing recorded";
  EXPECT_NE(line.find(" tarvik0 "), std::string::npos) << line;
  std::ifstream settings(folder_ / "Tarvik.ini");
  const std::string text{std::istreambuf_iterator<char>(settings), {}};
  EXPECT_NE(text.find("ReplayFast=1"), std::string::npos) << text;
}

// A file with a gap of decades and many bad lines: the replay bar tells the
// wait, the texts are cut at the window's width (whole in their tips) rather
// than widening it, and a max gap set meanwhile cuts the wait going on; the
// settings file keeps it.
TEST_F(QtTraceProgramTest, ALongWaitIsToldAndTheMaxGapCutsIt) {
  const fs::path gap = folder_ / (std::string(120, 'g') + ".log");
  {
    std::ofstream out(gap);
    out << "(1000000000.000000) tarvik0 7A1#01\n";
    for (int i = 0; i < 30; ++i) {
      out << "not a frame, line " << i << " of a file that was written by hand\n";
    }
    out << "(1990000000.000000) tarvik0 7A2#02\n";
  }
  Run([&] {
    TraceWindow* trace = ShowFromTheMenu();
    ASSERT_NE(trace, nullptr);
    QTest::mouseClick(qobject_cast<QAbstractButton*>(window_->Control(IDC_INIT)), Qt::LeftButton);
    const int width = trace->width();
    ASSERT_TRUE(dialog_->Trace().StartReplay(gap));
    StatusLine* bar = trace->ReplayLine();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return bar->text().endsWith(QStringLiteral(": 1 of 2, next frame in 31 years")); },
        kBound))
        << bar->text().toStdString();
    // The name keeps its ends, so that the wait after it is seen.
    EXPECT_TRUE(bar->text().startsWith(QStringLiteral("Replaying ggg")))
        << bar->text().toStdString();
    EXPECT_TRUE(bar->text().contains(QStringLiteral("g\u2026g"))) << bar->text().toStdString();
    EXPECT_LT(bar->text().size(), 100);
    QTest::qWait(3 * TraceWindow::kPollMs);
    EXPECT_EQ(trace->width(), width);
    const QString status = trace->StatusLine()->text();
    EXPECT_TRUE(status.contains(QStringLiteral("30 lines skipped: line 2 (")))
        << status.toStdString();
    EXPECT_GT(trace->StatusLine()->fontMetrics().horizontalAdvance(status),
              trace->StatusLine()->width());
    EXPECT_EQ(trace->StatusLine()->toolTip(), status);
    EXPECT_EQ(bar->toolTip(), bar->text());

    trace->MaxGap()->setValue(1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return trace->StatusLine()->text().contains(QStringLiteral(".log, 2 sent, 30 lines"));
        },
        kBound))
        << trace->StatusLine()->text().toStdString();
    EXPECT_EQ(trace->width(), width);
  });
  std::ifstream settings(folder_ / "Tarvik.ini");
  const std::string text{std::istreambuf_iterator<char>(settings), {}};
  EXPECT_NE(text.find("MaxGap=1\n"), std::string::npos) << text;
}

// -Record FILE while the adapter is pulled out and put back: the trace
// window's status line says recording all along, and the file holds the
// frames of both Inits, every line readable.
TEST_F(QtTraceProgramTest, RecordingRunsOnWhileTheAdapterIsUnpluggedAndBack) {
  const fs::path file = folder_ / "bus.log";
  DlgOptions options;
  // Recording is asked for through the options, so it starts without the menu or a file dialog.
  options.trace.record = file;
  // Filled in by the script but declared out here, because the recorded file can only be judged
  // once Run has returned.
  std::int64_t unpluggedUs = 0;
  std::int64_t replugInitUs = 0;
  std::uint64_t beforeUnplug = 0;
  Run(
      [&] {
        TraceWindow* trace = ShowFromTheMenu();
        ASSERT_NE(trace, nullptr);
        const auto recordingShown = [&] {
          return trace->StatusLine()->text().contains(QStringLiteral("Recording: bus.log"));
        };
        // The count runs on across the unplugging and does not start again from zero, so the
        // second wait below is measured from beforeUnplug.
        const auto written = [&] { return dialog_->Trace().Recording().written; };
        auto* init = qobject_cast<QAbstractButton*>(window_->Control(IDC_INIT));
        QTest::mouseClick(init, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return written() >= 10; }, kBound));

        // Taken before the adapter is pulled and after at least ten frames were written, so those
        // ten carry earlier times.
        unpluggedUs = SystemClock().WallTimeUs();
        sim_.Unplug(sim::kDemoSerial);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window_->windowTitle() == QStringLiteral("Tarvik"); }, kBound));
        EXPECT_TRUE(QTest::qWaitFor(recordingShown, kBound))
            << trace->StatusLine()->text().toStdString();
        // Read once the title has changed, when the program has noticed the loss, so frames still
        // on their way at the unplugging are not mistaken for new ones.
        beforeUnplug = written();

        sim_.Plug(sim::kDemoSerial);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window_->windowTitle() == QStringLiteral("Tarvik - Device Present"); },
            kBound));
        // Taken just before the second Init, so records with later times belong to the traffic
        // after the adapter came back.
        replugInitUs = SystemClock().WallTimeUs();
        QTest::mouseClick(init, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return written() >= beforeUnplug + 10; }, kBound));
        EXPECT_TRUE(recordingShown()) << trace->StatusLine()->text().toStdString();
        EXPECT_EQ(dialog_->Trace().Recording().overflow, 0U);
      },
      options);
  EXPECT_EQ(sim_.ClosedHandleCalls(), 0U);

  const trace::ReadResult read = trace::ReadTraceFile(file.string());
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.skippedCount, 0U) << trace::DescribeSkipped(read);
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  for (const auto& record : read.records) {
    // Records between the two times count in neither sum, so each group of ten must come from its
    // own side of the gap.
    before += record.hostTimeUs < unpluggedUs ? 1U : 0U;
    after += record.hostTimeUs > replugInitUs ? 1U : 0U;
  }
  EXPECT_GE(before, 10U);
  EXPECT_GE(after, 10U);
  // Compares the file with the program's own counter: what it reported as written before the
  // second Init, and ten more, must really be there.
  EXPECT_GE(read.records.size(), beforeUnplug + 10);
}

// A disk that is full from the first line, with the trace window never
// opened: the recording stops and a box over the main window says why.
TEST_F(QtTraceProgramTest, AWriteErrorIsToldWithTheTraceWindowClosed) {
  const fs::path file = folder_ / "full.log";
  fs::create_symlink("/dev/full", file);
  DlgOptions options;
  options.trace.record = file;
  Run(
      [&] {
        // The box comes from a timer, inside whatever loop runs: this one,
        // also a timer, answers it from within the box's own loop.
        QString text;
        QWidget* owner = nullptr;
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            owner = box->parentWidget();
            box->accept();
          }
        });
        answer.start();
        QTest::mouseClick(qobject_cast<QAbstractButton*>(window_->Control(IDC_INIT)),
                          Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, kBound)) << "no box";
        answer.stop();
        EXPECT_TRUE(text.startsWith(
            QStringLiteral("Recording to %1 stopped: ").arg(QString::fromStdString(file.string()))))
            << text.toStdString();
        EXPECT_EQ(owner, window_);
        EXPECT_EQ(host_->Window(), nullptr);
      },
      options);
}

TEST_F(QtTraceProgramTest, TraceSwitchOpensTheTraceWindowAtStart) {
  DlgOptions options;
  options.trace.showWindow = true;
  Run(
      [&] {
        // The script has triggered no menu command, so a window found here can only come from the
        // option.
        ASSERT_NE(host_->Window(), nullptr) << "no trace window without the menu";
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host_->Window(), kBound));
      },
      options);
  EXPECT_FALSE(traceVisibleAfterEnd_);
}

}  // namespace
}  // namespace tarvik::qt
