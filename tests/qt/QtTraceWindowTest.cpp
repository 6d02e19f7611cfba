// The trace window on Qt widgets offscreen, over a trace controller whose
// store the test fills: both views, the filter, copying rows as candump
// lines, following the newest row, Clear, and the window's place and view
// kept for the settings file.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "link/Clock.h"
#include "link/LinkState.h"
#include "platform/qt/QtDialog.h"
#include "platform/qt/QtTraceHost.h"
#include "platform/qt/TraceTableModel.h"
#include "platform/qt/TraceWindow.h"
#include "sim/Simulator.h"
#include "trace/IdView.h"
#include "trace/TraceRecord.h"
#include "trace/TraceView.h"
#include "ui/TraceController.h"

namespace tarvik::qt {
namespace {

constexpr int kBound = 10000;  // ms: generous, never a timing check
// 2023-12-22 14:20:00 UTC.
constexpr std::int64_t kStartUs = 1'703'254'800'000'000;

trace::TraceRecord Frame(std::uint32_t id, std::initializer_list<std::uint8_t> data,
                         std::uint8_t flags = 0, std::int64_t atUs = kStartUs) {
  trace::TraceRecord record;
  record.hostTimeUs = atUs;
  record.adapterTimeMs = 50'709'500;  // 14:05:09.500
  record.id = id;
  record.flags = flags;
  record.length = static_cast<std::uint8_t>(data.size());
  record.present = record.length;
  std::size_t at = 0;
  for (const std::uint8_t byte : data) {
    record.data[at++] = byte;
  }
  return record;
}

int Col(trace::TraceColumn column) {
  return static_cast<int>(column);
}
int Col(trace::IdColumn column) {
  return static_cast<int>(column);
}

QString Cell(const QTableView* table, int row, int column) {
  return table->model()->index(row, column).data().toString();
}

class QtTraceWindowTest : public ::testing::Test {
public:
  QtTraceWindowTest() {
    host_.SetController(&trace_);
    trace_.SetHost(&host_);
  }
  ~QtTraceWindowTest() override { trace_.SetHost(nullptr); }
  QtTraceWindowTest(const QtTraceWindowTest&) = delete;
  QtTraceWindowTest& operator=(const QtTraceWindowTest&) = delete;

protected:
  TraceWindow* Open() {
    host_.ShowTraceWindow();
    TraceWindow* window = host_.Window();
    EXPECT_NE(window, nullptr);
    if (window != nullptr) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(window, kBound));
    }
    return window;
  }

  void Append(std::initializer_list<trace::TraceRecord> records) {
    for (const trace::TraceRecord& record : records) {
      trace_.Store().Append(record);
    }
  }

  static bool WaitForRows(const QTableView* table, int rows) {
    return QTest::qWaitFor([&] { return table->model()->rowCount() == rows; }, kBound);
  }

  sim::SimDriver sim_;
  LinkState link_;
  TraceController trace_{sim_, link_, SystemClock()};
  QtDialog main_;
  QtTraceHost host_{main_};
};

TEST_F(QtTraceWindowTest, BothViewsShowTheRecordsAndTheFilterNarrowsBoth) {
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Tarvik - Trace"));
  const QTableView* rows = window->Chronological();
  const QTableView* ids = window->ByIdentifier();
  // Just now, so that the changed byte is within its second.
  const std::int64_t now = SystemClock().WallTimeUs();
  Append({Frame(0x1FE, {0x01, 0x02}, 0, now), Frame(0x1FE, {0x01, 0x03}, 0, now + 1500),
          Frame(0x18FEF100, {0xAA}, trace::kExtended | trace::kTx, now + 2000)});
  ASSERT_TRUE(WaitForRows(rows, 3));
  EXPECT_EQ(Cell(rows, 0, Col(trace::TraceColumn::AdapterTime)), "14:05:09.500");
  EXPECT_EQ(Cell(rows, 0, Col(trace::TraceColumn::Direction)), "Rx");
  EXPECT_EQ(Cell(rows, 0, Col(trace::TraceColumn::Id)), "1FE");
  EXPECT_EQ(Cell(rows, 0, Col(trace::TraceColumn::Length)), "2");
  EXPECT_EQ(Cell(rows, 0, Col(trace::TraceColumn::Data)), "01 02");
  EXPECT_EQ(Cell(rows, 1, Col(trace::TraceColumn::Delta)), "0.001500");
  EXPECT_EQ(Cell(rows, 2, Col(trace::TraceColumn::Direction)), "Tx");
  EXPECT_EQ(Cell(rows, 2, Col(trace::TraceColumn::Id)), "18FEF100");
  EXPECT_EQ(rows->model()->headerData(Col(trace::TraceColumn::Data), Qt::Horizontal).toString(),
            QString::fromLatin1(trace::TraceColumnTitle(trace::TraceColumn::Data)));

  ASSERT_TRUE(WaitForRows(ids, 2));
  EXPECT_EQ(Cell(ids, 0, Col(trace::IdColumn::Id)), "1FE");
  EXPECT_EQ(Cell(ids, 0, Col(trace::IdColumn::Count)), "2");
  EXPECT_EQ(Cell(ids, 0, Col(trace::IdColumn::Data)), "01 03");
  EXPECT_EQ(Cell(ids, 1, Col(trace::IdColumn::Id)), "18FEF100");
  // The byte of 1FE that took a new value is the one drawn highlighted.
  EXPECT_EQ(ids->model()
                ->index(0, Col(trace::IdColumn::Data))
                .data(TraceTableModel::kChangedBytesRole)
                .toUInt(),
            0x02U);

  window->FilterField()->setText(QStringLiteral("!1FE"));
  EXPECT_TRUE(WaitForRows(rows, 1));
  EXPECT_TRUE(WaitForRows(ids, 1));
  EXPECT_EQ(Cell(rows, 0, Col(trace::TraceColumn::Id)), "18FEF100");
  EXPECT_EQ(Cell(ids, 0, Col(trace::IdColumn::Id)), "18FEF100");

  // Not a filter: said so beside the field, and the views stay as they were.
  const auto* error = window->findChild<QLabel*>(QStringLiteral("filterError"));
  ASSERT_NE(error, nullptr);
  window->FilterField()->setText(QStringLiteral("1G0"));
  EXPECT_FALSE(error->text().isEmpty());
  EXPECT_EQ(rows->model()->rowCount(), 1);

  window->FilterField()->setText(QStringLiteral("100-1FF"));
  EXPECT_TRUE(error->text().isEmpty());
  EXPECT_TRUE(WaitForRows(rows, 2));
  EXPECT_TRUE(WaitForRows(ids, 1));
  EXPECT_EQ(trace_.Settings().filter, L"100-1FF") << "kept for the settings file";

  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return window->StatusLine()->text().contains(QStringLiteral("Frames: 3")); }, kBound))
      << window->StatusLine()->text().toStdString();

  QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("clear")), Qt::LeftButton);
  EXPECT_EQ(rows->model()->rowCount(), 0);
  EXPECT_EQ(ids->model()->rowCount(), 0);
  Append({Frame(0x123, {0x07})});
  EXPECT_TRUE(WaitForRows(rows, 1)) << "rows come again after a Clear";
}

TEST_F(QtTraceWindowTest, CopyPutsTheSelectedRowsOnTheClipboardAsCandumpLines) {
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  QTableView* rows = window->Chronological();
  Append({Frame(0x1FE, {0x01, 0x02}), Frame(0x18FEF100, {0xAA}, trace::kExtended),
          Frame(0x1FE, {0x01, 0x03}, 0, kStartUs + 123456)});
  ASSERT_TRUE(WaitForRows(rows, 3));
  QApplication::clipboard()->clear();
  rows->selectRow(0);
  rows->selectionModel()->select(rows->model()->index(2, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  rows->setFocus();
  QTest::keySequence(rows, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("(1703254800.000000) tarvik0 1FE#0102\n"
                           "(1703254800.123456) tarvik0 1FE#0103\n"));

  // From the by-identifier view: the last frame of each row selected.
  QTableView* ids = window->ByIdentifier();
  ASSERT_TRUE(WaitForRows(ids, 2));
  window->findChild<QTabWidget*>()->setCurrentWidget(ids);
  ids->selectRow(1);
  window->CopySelection();
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("(1703254800.000000) tarvik0 18FEF100#AA\n"));
  EXPECT_EQ(trace_.Settings().viewMode, TraceViewMode::ById) << "kept for the settings file";
}

TEST_F(QtTraceWindowTest, FollowsTheNewestRowUntilScrolledAwayOrPaused) {
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  QTableView* rows = window->Chronological();
  QScrollBar* bar = rows->verticalScrollBar();
  std::int64_t at = kStartUs;
  const auto more = [&](int count) {
    for (int i = 0; i < count; ++i) {
      trace_.Store().Append(Frame(0x100, {static_cast<std::uint8_t>(i)}, 0, at += 1000));
    }
  };
  more(300);
  ASSERT_TRUE(WaitForRows(rows, 300));
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, kBound));
  more(100);
  ASSERT_TRUE(WaitForRows(rows, 400));
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, kBound))
      << "still at the newest row";

  // Scrolled to the top by the user: it stays there while rows keep coming.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  more(100);
  ASSERT_TRUE(WaitForRows(rows, 500));
  EXPECT_EQ(bar->value(), 0);

  // Back at the bottom it follows again; with Pause it does not.
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  more(100);
  ASSERT_TRUE(WaitForRows(rows, 600));
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, kBound));
  auto* pause = window->findChild<QCheckBox*>(QStringLiteral("pause"));
  pause->setChecked(true);
  const int pausedAt = bar->value();
  more(100);
  ASSERT_TRUE(WaitForRows(rows, 700));
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > pausedAt; }, kBound));
  QTest::qWait(3 * TraceWindow::kPollMs);
  EXPECT_EQ(bar->value(), pausedAt);
  pause->setChecked(false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, kBound));
}

// A full store in the table: the table is told the count and asks only for
// the rows it shows.
TEST_F(QtTraceWindowTest, AFullStoreOfAMillionRowsIsShownAtItsNewestRow) {
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  const std::size_t capacity = trace_.Store().Capacity();
  ASSERT_GE(capacity, 1'000'000U);
  trace::TraceRecord record = Frame(0x100, {0});
  for (std::size_t i = 0; i < capacity; ++i) {
    record.id = static_cast<std::uint32_t>(0x100 + i % 16);
    trace_.Store().Append(record);
  }
  const QTableView* rows = window->Chronological();
  ASSERT_TRUE(WaitForRows(rows, static_cast<int>(capacity)));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return rows->verticalScrollBar()->value() == rows->verticalScrollBar()->maximum(); },
      kBound));
  EXPECT_EQ(Cell(rows, static_cast<int>(capacity) - 1, Col(trace::TraceColumn::Id)), "10F");
  EXPECT_EQ(rows->rowAt(rows->viewport()->height() - 1), static_cast<int>(capacity) - 1)
      << "the last row is the one at the bottom";
}

// A full store drops its oldest rows at every poll: the table keeps them as
// blank rows at the top, removes them in one batch, and keeps following the
// newest row even when the batch takes the current row with it.
TEST_F(QtTraceWindowTest, AFullStoresOldestRowsGoInBatchesWhileTheTableFollows) {
  trace_.Settings().capacity = 1000;
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  QTableView* rows = window->Chronological();
  QScrollBar* bar = rows->verticalScrollBar();
  std::uint32_t n = 0;
  std::int64_t at = kStartUs;
  const auto more = [&](int count) {
    for (int i = 0; i < count; ++i, ++n) {
      trace_.Store().Append(
          Frame(0x100, {static_cast<std::uint8_t>(n >> 8U), static_cast<std::uint8_t>(n & 0xFFU)},
                0, at += 1000));
    }
    window->Poll();
  };
  more(1000);
  ASSERT_EQ(rows->model()->rowCount(), 1000);
  // A row picked earlier is the current one: the oldest, which goes first.
  rows->setCurrentIndex(rows->model()->index(0, 0));
  bar->triggerAction(QAbstractSlider::SliderToMaximum);

  more(500);
  EXPECT_EQ(rows->model()->rowCount(), 1500) << "500 blank rows at the top";
  EXPECT_EQ(Cell(rows, 0, Col(trace::TraceColumn::Id)), "");
  EXPECT_EQ(Cell(rows, 1499, Col(trace::TraceColumn::Data)), "05 DB");
  EXPECT_EQ(bar->value(), bar->maximum());

  // Chunk after chunk until a batch has gathered: then they go at once.
  const int chunks = static_cast<int>((TraceTableModel::kRemovalBatch - 500 + 499) / 500);
  for (int i = 0; i < chunks; ++i) {
    more(500);
  }
  EXPECT_EQ(rows->model()->rowCount(), 1000);
  QTest::qWait(3 * TraceWindow::kPollMs);
  EXPECT_EQ(bar->value(), bar->maximum()) << "still following the newest row";
  const std::uint32_t last = n - 1;
  EXPECT_EQ(Cell(rows, rows->model()->rowCount() - 1, Col(trace::TraceColumn::Data)),
            QStringLiteral("%1 %2")
                .arg(last >> 8U, 2, 16, QLatin1Char('0'))
                .arg(last & 0xFFU, 2, 16, QLatin1Char('0'))
                .toUpper());

  // A blank row never comes into sight: at the top they go at the next poll.
  more(10);
  EXPECT_EQ(rows->model()->rowCount(), 1010);
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  window->Poll();
  EXPECT_EQ(rows->model()->rowCount(), 1000);
  EXPECT_NE(Cell(rows, 0, Col(trace::TraceColumn::Id)), "");

  // Behind the other view the table is left as it is; in front again it
  // catches up at once.
  auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("views"));
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  tabs->setCurrentIndex(1);
  more(5);
  EXPECT_EQ(rows->model()->rowCount(), 1000) << "left as it was";
  tabs->setCurrentIndex(0);
  EXPECT_EQ(rows->model()->rowCount(), 1005);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(QtTraceWindowTest, OpensWhereTheSettingsSayAndRemembersWhereItWent) {
  TraceSettings& settings = trace_.Settings();
  settings.viewMode = TraceViewMode::ById;
  settings.filter = L"7E8";
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->findChild<QTabWidget*>()->currentWidget(), window->ByIdentifier());
  EXPECT_EQ(window->FilterField()->text(), QStringLiteral("7E8"));
  window->move(120, 80);
  window->resize(700, 400);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return settings.width >= 700 && settings.height >= 400; }, kBound));
  EXPECT_EQ(settings.left, window->frameGeometry().left());
  EXPECT_EQ(settings.top, window->frameGeometry().top());

  // Closed by its close box it only hides; Show brings the same window back.
  window->close();
  EXPECT_FALSE(window->isVisible());
  host_.ShowTraceWindow();
  EXPECT_EQ(host_.Window(), window);
  EXPECT_TRUE(window->isVisible());
}

// The host's file dialogs and boxes, driven as a user would: the record
// dialog offers the four types and gives a typed name the extension of the
// type chosen; the replay dialog takes an existing file; Cancel gives nothing.
TEST_F(QtTraceWindowTest, FileDialogsAndMessageBoxesOfTheHost) {
  const QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::filesystem::path where = folder.path().toStdString();
  const auto whenModal = [](const std::function<void(QWidget*)>& work) {
    QTimer::singleShot(0, [work] {
      QWidget* modal = nullptr;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, kBound));
      work(modal);
    });
  };

  Open();
  whenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(),
              QStringList({"Candump log (*.log)", "Vector ASCII (*.asc)",
                           "Wireshark pcapng (*.pcapng)", "Comma-separated values (*.csv)"}));
    dialog->selectNameFilter(QStringLiteral("Vector ASCII (*.asc)"));
    Q_EMIT dialog->filterSelected(QStringLiteral("Vector ASCII (*.asc)"));
    dialog->selectFile(QStringLiteral("bus"));
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(host_.AskSaveFile(L"Record to File", TraceController::RecordTypes(), where),
            std::optional(where / "bus.asc"));

  std::ofstream(where / "old.log") << "(1703254800.000000) tarvik0 1FE#0102\n";
  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->nameFilters(), QStringList({"Candump log (*.log)", "Vector ASCII (*.asc)"}));
    dialog->selectFile(QString::fromStdString((where / "old.log").string()));
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(host_.AskOpenFile(L"Replay File", TraceController::ReplayTypes(), where),
            std::optional(where / "old.log"));

  whenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  EXPECT_EQ(host_.AskOpenFile(L"Replay File", TraceController::ReplayTypes(), where), std::nullopt);

  // A box over the trace window while it is open.
  whenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("The disk is full."));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Trace"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->parentWidget(), host_.Window());
    box->accept();
  });
  host_.ShowMessage(L"The disk is full.", L"Trace", true);
}

}  // namespace
}  // namespace tarvik::qt
