// The trace window on Qt widgets offscreen, over a trace controller whose
// store the test fills: both views, the filter, copying rows as candump
// lines, following the newest row, Clear, and the window's place and view
// kept for the settings file.
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "base/Clock.h"
#include "link/LinkState.h"
#include "platform/qt/LoadChart.h"
#include "platform/qt/QtDialog.h"
#include "platform/qt/QtTraceHost.h"
#include "platform/qt/SignalPanelView.h"
#include "platform/qt/StatusLine.h"
#include "platform/qt/TraceTable.h"
#include "platform/qt/TraceWindow.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "trace/IdView.h"
#include "trace/LoadChart.h"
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

QString Cell(const TraceTable* table, std::size_t row, int column) {
  return table->CellText(row, column);
}

QPoint RowPoint(const TraceTable* table, std::size_t row) {
  return table->CellRect(row, 0).center();
}

void Click(TraceTable* table, std::size_t row, Qt::KeyboardModifiers modifiers = {}) {
  QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, RowPoint(table, row));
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

  static bool WaitForRows(const TraceTable* table, std::size_t rows) {
    return QTest::qWaitFor([&] { return table->RowCount() == rows; }, kBound);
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
  const TraceTable* rows = window->Chronological();
  const TraceTable* ids = window->ByIdentifier();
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
  EXPECT_EQ(
      rows->Header()->model()->headerData(Col(trace::TraceColumn::Data), Qt::Horizontal).toString(),
      QString::fromLatin1(trace::TraceColumnTitle(trace::TraceColumn::Data)));

  ASSERT_TRUE(WaitForRows(ids, 2));
  EXPECT_EQ(Cell(ids, 0, Col(trace::IdColumn::Id)), "1FE");
  EXPECT_EQ(Cell(ids, 0, Col(trace::IdColumn::Count)), "2");
  EXPECT_EQ(Cell(ids, 0, Col(trace::IdColumn::Data)), "01 03");
  EXPECT_EQ(Cell(ids, 1, Col(trace::IdColumn::Id)), "18FEF100");
  // The byte of 1FE that took a new value is the one drawn highlighted.
  EXPECT_EQ(ids->ChangedBytes(0), 0x02U);

  window->FilterField()->setText(QStringLiteral("!1FE"));
  EXPECT_TRUE(WaitForRows(rows, 1));
  EXPECT_TRUE(WaitForRows(ids, 1));
  EXPECT_EQ(Cell(rows, 0, Col(trace::TraceColumn::Id)), "18FEF100");
  EXPECT_EQ(Cell(ids, 0, Col(trace::IdColumn::Id)), "18FEF100");

  // Not a filter: said so beside the field, and neither view shows a row of
  // the filter before; the settings keep that one.
  const auto* error = window->findChild<QLabel*>(QStringLiteral("filterError"));
  ASSERT_NE(error, nullptr);
  window->FilterField()->setText(QStringLiteral("1G0"));
  EXPECT_EQ(error->text(), QStringLiteral("col 2: not a hexadecimal digit"));
  EXPECT_EQ(rows->RowCount(), 0U);
  EXPECT_EQ(ids->RowCount(), 0U);
  EXPECT_EQ(trace_.Settings().filter, L"!1FE");

  // candump's form.
  window->FilterField()->setText(QStringLiteral("1FE:7FF"));
  EXPECT_TRUE(error->text().isEmpty());
  EXPECT_TRUE(WaitForRows(rows, 2));
  EXPECT_TRUE(WaitForRows(ids, 1));

  window->FilterField()->setText(QStringLiteral("100-1FF"));
  EXPECT_TRUE(error->text().isEmpty());
  EXPECT_TRUE(WaitForRows(rows, 2));
  EXPECT_TRUE(WaitForRows(ids, 1));
  EXPECT_EQ(trace_.Settings().filter, L"100-1FF") << "kept for the settings file";

  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return window->StatusLine()->text().contains(QStringLiteral("Frames: 3")); }, kBound))
      << window->StatusLine()->text().toStdString();

  QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("clear")), Qt::LeftButton);
  EXPECT_EQ(rows->RowCount(), 0U);
  EXPECT_EQ(ids->RowCount(), 0U);
  Append({Frame(0x123, {0x07})});
  EXPECT_TRUE(WaitForRows(rows, 1)) << "rows come again after a Clear";
}

TEST_F(QtTraceWindowTest, CopyPutsTheSelectedRowsOnTheClipboardAsCandumpLines) {
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  TraceTable* rows = window->Chronological();
  Append({Frame(0x1FE, {0x01, 0x02}), Frame(0x18FEF100, {0xAA}, trace::kExtended),
          Frame(0x1FE, {0x01, 0x03}, 0, kStartUs + 123456)});
  ASSERT_TRUE(WaitForRows(rows, 3));
  QApplication::clipboard()->clear();
  // Picked as a user picks them: a click, then Ctrl and a click.
  Click(rows, 0);
  Click(rows, 2, Qt::ControlModifier);
  EXPECT_EQ(rows->SelectedRows(), (std::vector<std::size_t>{0, 2}));
  EXPECT_TRUE(rows->hasFocus());
  QTest::keySequence(rows, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("(1703254800.000000) tarvik0 1FE#0102\n"
                           "(1703254800.123456) tarvik0 1FE#0103\n"));

  // From the by-identifier view: the last frame of each row selected.
  TraceTable* ids = window->ByIdentifier();
  ASSERT_TRUE(WaitForRows(ids, 2));
  window->findChild<QTabWidget*>()->setCurrentWidget(ids);
  Click(ids, 1);
  QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("copy")), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("(1703254800.000000) tarvik0 18FEF100#AA\n"));
  EXPECT_EQ(trace_.Settings().viewMode, TraceViewMode::ById) << "kept for the settings file";
}

// A click on a heading of the by-identifier view sorts by that column (again:
// the other way round); the selection stays on its identifier, and a Shift
// range is of the rows as they stand, which Copy then takes.
TEST_F(QtTraceWindowTest, AHeadingClickSortsTheByIdentifierRowsAndTheSelectionStays) {
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  TraceTable* ids = window->ByIdentifier();
  window->findChild<QTabWidget*>()->setCurrentWidget(ids);
  Append({Frame(0x100, {0x01}), Frame(0x200, {0x02}), Frame(0x200, {0x02}), Frame(0x300, {0x03}),
          Frame(0x300, {0x03}), Frame(0x300, {0x03}), Frame(0x300, {0x04}, trace::kTx)});
  ASSERT_TRUE(WaitForRows(ids, 4));
  const auto order = [&] {
    QStringList shown;
    for (std::size_t row = 0; row < ids->RowCount(); ++row) {
      shown << Cell(ids, row, Col(trace::IdColumn::Id)) +
                   Cell(ids, row, Col(trace::IdColumn::Direction));
    }
    return shown.join(QLatin1Char(' '));
  };
  EXPECT_EQ(order(), QStringLiteral("100Rx 200Rx 300Rx 300Tx"));
  // The headings' tips say which clock a time is of.
  const auto tip = [](const TraceTable* table, int column) {
    return table->Header()->model()->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString();
  };
  EXPECT_TRUE(tip(window->Chronological(), Col(trace::TraceColumn::Time))
                  .startsWith(QStringLiteral("The computer's clock")));
  EXPECT_TRUE(tip(window->Chronological(), Col(trace::TraceColumn::AdapterTime))
                  .startsWith(QStringLiteral("The adapter's clock")));
  EXPECT_TRUE(tip(ids, Col(trace::IdColumn::Period)).contains(QStringLiteral("computer's clock")));
  Click(ids, 1);  // 200
  QHeaderView* header = ids->Header();
  const auto clickHeading = [&](trace::IdColumn column) {
    const int c = Col(column);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(c) + header->sectionSize(c) / 2,
                             header->height() / 2));
  };
  clickHeading(trace::IdColumn::Count);
  EXPECT_EQ(order(), QStringLiteral("100Rx 300Tx 200Rx 300Rx"));
  EXPECT_EQ(header->sortIndicatorSection(), Col(trace::IdColumn::Count));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  clickHeading(trace::IdColumn::Count);
  EXPECT_EQ(order(), QStringLiteral("300Rx 200Rx 100Rx 300Tx"));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(ids->SelectedRows(), (std::vector<std::size_t>{1}));
  EXPECT_EQ(ids->CurrentRow(), std::optional<std::size_t>(1));

  Click(ids, 2, Qt::ShiftModifier);  // 200 to 100 as they stand now
  QApplication::clipboard()->clear();
  QTest::keySequence(ids, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("(1703254800.000000) tarvik0 200#02\n"
                           "(1703254800.000000) tarvik0 100#01\n"));
}

TEST_F(QtTraceWindowTest, FollowsTheNewestRowUntilScrolledAwayOrPaused) {
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  TraceTable* rows = window->Chronological();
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

  // A row picked in the following list (the last one in sight, whose pick
  // keeps the list at its end) stops the following: a Shift+click later
  // takes the rows the user saw. End follows again.
  const std::size_t last = rows->TopRow() + rows->PageRows() - 1;
  const std::uint64_t seqBefore = trace_.View().Seq(last).value_or(0);
  Click(rows, last);
  const int pickedAt = bar->value();
  more(100);
  ASSERT_TRUE(WaitForRows(rows, 800));
  QTest::qWait(3 * TraceWindow::kPollMs);
  EXPECT_EQ(bar->value(), pickedAt);
  Click(rows, last - 3, Qt::ShiftModifier);
  EXPECT_EQ(rows->SelectedRows().size(), 4U);
  EXPECT_EQ(trace_.View().Seq(rows->SelectedRows().back()), seqBefore);
  QTest::keyClick(rows, Qt::Key_End);
  more(100);
  ASSERT_TRUE(WaitForRows(rows, 900));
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
  const TraceTable* rows = window->Chronological();
  ASSERT_TRUE(WaitForRows(rows, capacity));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return rows->verticalScrollBar()->value() == rows->verticalScrollBar()->maximum(); },
      kBound));
  EXPECT_EQ(Cell(rows, capacity - 1, Col(trace::TraceColumn::Id)), "10F");
  const int lastWhole = static_cast<int>(rows->PageRows()) * rows->RowHeight() - 1;
  EXPECT_EQ(rows->RowAt(lastWhole), std::optional(capacity - 1))
      << "the last row is the one at the bottom";
  EXPECT_EQ(rows->TopRow(), capacity - rows->PageRows());
}

// A full store drops its oldest rows at every poll. Following, the table
// shows the newest; scrolled away, the rows in sight stay the same records
// (nothing is repainted while they do); the selection stays on its records
// until they are gone.
TEST_F(QtTraceWindowTest, AFullStoresOldestRowsGoAndTheRowsInSightAndTheSelectionStay) {
  trace_.Settings().capacity = 1000;
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  TraceTable* rows = window->Chronological();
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
  const auto data = [&](std::size_t row) { return Cell(rows, row, Col(trace::TraceColumn::Data)); };
  more(1000);
  ASSERT_EQ(rows->RowCount(), 1000U);
  ASSERT_EQ(bar->value(), bar->maximum());
  ASSERT_GT(rows->PageRows(), 3U);
  EXPECT_EQ(data(999), "03 E7");

  // A row picked in sight while following: the following stops, and the
  // records in sight stay as the oldest rows leave.
  const std::size_t picked = rows->TopRow() + 1;
  Click(rows, picked);
  const QString pickedData = data(picked);
  const std::size_t pickedTop = rows->TopRow();
  more(500);
  EXPECT_EQ(rows->RowCount(), 1000U);
  EXPECT_EQ(rows->TopRow(), pickedTop - 500) << "held on the records in sight";
  EXPECT_EQ(data(picked - 500), pickedData);
  EXPECT_EQ(data(999), "05 DB");
  ASSERT_EQ(rows->SelectedRows(), std::vector<std::size_t>{picked - 500});
  EXPECT_EQ(data(picked - 500), pickedData) << "the same record is selected";
  EXPECT_EQ(rows->CurrentRow(), std::optional(picked - 500));
  more(600);
  EXPECT_TRUE(rows->SelectedRows().empty()) << "its record is gone";
  EXPECT_EQ(rows->CurrentRow(), std::nullopt);

  // Scrolled far from the end by the user: the rows in sight stay the same
  // records while older ones drop, and are not drawn again.
  bar->setValue(300);
  const QString top = data(300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows->Paints() > 0; }, kBound));
  QTest::qWait(3 * TraceWindow::kPollMs);
  const std::uint64_t paints = rows->Paints();
  more(100);
  EXPECT_EQ(rows->TopRow(), 200U);
  EXPECT_EQ(data(rows->TopRow()), top);
  EXPECT_EQ(rows->RowAt(0), std::optional<std::size_t>(200));
  QTest::qWait(3 * TraceWindow::kPollMs);
  EXPECT_EQ(rows->Paints(), paints) << "nothing in sight changed";

  // When the rows in sight themselves go, the table shows the oldest left,
  // still not following.
  more(250);
  EXPECT_EQ(rows->TopRow(), 0U);
  EXPECT_NE(data(0), top);
  EXPECT_TRUE(QTest::qWaitFor([&] { return rows->Paints() > paints; }, kBound));
  more(10);
  EXPECT_EQ(rows->TopRow(), 0U);
}

// Keys and the wheel move through the rows as in any list; End goes back to
// the newest row and following starts again; a filter change keeps the
// selected record.
TEST_F(QtTraceWindowTest, KeysTheWheelAndAFilterChangeMoveThroughTheRows) {
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  TraceTable* rows = window->Chronological();
  QScrollBar* bar = rows->verticalScrollBar();
  std::uint32_t n = 0;
  std::int64_t at = kStartUs;
  const auto more = [&](int count) {
    for (int i = 0; i < count; ++i, ++n) {
      trace_.Store().Append(
          Frame(0x100 + (n % 2),
                {static_cast<std::uint8_t>(n >> 8U), static_cast<std::uint8_t>(n & 0xFFU)}, 0,
                at += 1000));
    }
    window->Poll();
  };
  const auto data = [&](std::size_t row) { return Cell(rows, row, Col(trace::TraceColumn::Data)); };
  more(1000);
  ASSERT_EQ(bar->value(), bar->maximum());
  const std::size_t page = rows->PageRows();
  ASSERT_GT(page, 3U);
  rows->setFocus();

  QTest::keyClick(rows, Qt::Key_Home);
  EXPECT_EQ(rows->CurrentRow(), std::optional<std::size_t>(0));
  EXPECT_EQ(rows->TopRow(), 0U);
  more(10);
  EXPECT_EQ(rows->TopRow(), 0U) << "moved away by a key: no longer following";
  QTest::keyClick(rows, Qt::Key_Down);
  QTest::keyClick(rows, Qt::Key_Down);
  QTest::keyClick(rows, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(rows->SelectedRows(), (std::vector<std::size_t>{2, 3}));
  QTest::keyClick(rows, Qt::Key_PageDown);
  EXPECT_EQ(rows->CurrentRow(), std::optional(3 + page));
  EXPECT_EQ(rows->SelectedRows(), std::vector<std::size_t>{3 + page});
  EXPECT_LT(3 + page, rows->TopRow() + page) << "the current row is in sight";
  QTest::keyClick(rows, Qt::Key_PageUp);
  EXPECT_EQ(rows->CurrentRow(), std::optional<std::size_t>(3));

  // One step of the wheel: the lines the platform scrolls by.
  const std::size_t before = rows->TopRow();
  const QPoint where = rows->viewport()->rect().center();
  QWheelEvent wheel(where, rows->viewport()->mapToGlobal(where), {}, {0, -120}, Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(rows->viewport(), &wheel);
  EXPECT_EQ(rows->TopRow(), before + static_cast<std::size_t>(QApplication::wheelScrollLines()));

  // A filter change keeps the selected record, and brings it in sight.
  QTest::keyClick(rows, Qt::Key_Down);  // row 4: identifier 100, the 5th record
  const QString picked = data(4);
  window->FilterField()->setText(QStringLiteral("100"));
  ASSERT_EQ(rows->SelectedRows(), std::vector<std::size_t>{2});
  EXPECT_EQ(data(2), picked);
  EXPECT_LE(rows->TopRow(), 2U);
  window->FilterField()->clear();
  ASSERT_EQ(rows->SelectedRows(), std::vector<std::size_t>{4});

  // End: the newest row, and following again.
  QTest::keyClick(rows, Qt::Key_End);
  EXPECT_EQ(rows->CurrentRow(), std::optional(rows->RowCount() - 1));
  EXPECT_EQ(bar->value(), bar->maximum());
  more(10);
  EXPECT_EQ(bar->value(), bar->maximum()) << "following again";
  EXPECT_EQ(rows->TopRow(), rows->RowCount() - page);
  // A selection made with the keys holds the rows where they are.
  QTest::keyClick(rows, Qt::Key_End);
  QTest::keyClick(rows, Qt::Key_Up, Qt::ShiftModifier);
  const std::size_t heldTop = rows->TopRow();
  more(10);
  EXPECT_EQ(rows->TopRow(), heldTop) << "held for the selection";
  QApplication::clipboard()->clear();
  QTest::keySequence(rows, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text().count(QLatin1Char('\n')), 2)
      << QApplication::clipboard()->text().toStdString();
}

// Nothing is drawn again while nothing comes, in either view.
TEST_F(QtTraceWindowTest, AnIdleWindowPaintsNothing) {
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  Append({Frame(0x100, {1}), Frame(0x200, {2}), Frame(0x100, {3})});
  for (TraceTable* table : {window->Chronological(), window->ByIdentifier()}) {
    SCOPED_TRACE(table->objectName().toStdString());
    window->findChild<QTabWidget*>(QStringLiteral("views"))->setCurrentWidget(table);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return table->RowCount() > 0 && table->Paints() > 0; }, kBound));
    QTest::qWait(3 * TraceWindow::kPollMs);
    const std::uint64_t paints = table->Paints();
    QTest::qWait(10 * TraceWindow::kPollMs);
    EXPECT_EQ(table->Paints(), paints);
    Append({Frame(0x300, {4})});
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->Paints() > paints; }, kBound))
        << "a new row in sight is drawn";
  }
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

  // Maximized, it keeps the place it goes back to.
  const TraceSettings normal = settings;
  window->showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, kBound));
  QTest::qWait(3 * TraceWindow::kPollMs);
  EXPECT_EQ(settings.width, normal.width);
  EXPECT_EQ(settings.height, normal.height);
  window->showNormal();

  // Minimized, the menu entry brings it back too.
  window->showMinimized();
  ASSERT_TRUE(window->isMinimized());
  host_.ShowTraceWindow();
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
}

// With a database the chronological rows gain the message and its signals and
// the by-identifier rows the message; the window's Trace menu unloads it.
TEST_F(QtTraceWindowTest, ADatabaseAddsTheDecodedColumnsAndItsMenuUnloadsIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path db = std::filesystem::path(dir.path().toStdString()) / "car.dbc";
  std::ofstream(db, std::ios::binary) << "VERSION \"\"\n"
                                         "BO_ 256 Engine: 2 X\n"
                                         " SG_ Speed : 0|8@1+ (0.5,0) [0|0] \"rpm\" X\n"
                                         " SG_ Mode : 8|2@1+ (1,0) [0|0] \"\" X\n"
                                         "VAL_ 256 Mode 2 \"Run\" ;\n";
  ASSERT_TRUE(trace_.LoadDatabase(db));
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  const TraceTable* rows = window->Chronological();
  const TraceTable* ids = window->ByIdentifier();
  Append({Frame(0x100, {0x64, 0x02}), Frame(0x7FF, {0x01})});
  ASSERT_TRUE(WaitForRows(rows, 2));
  const int message = trace::kTraceColumnCount;
  EXPECT_EQ(rows->Header()->model()->headerData(message, Qt::Horizontal).toString(),
            QStringLiteral("Message"));
  EXPECT_EQ(rows->Header()->model()->headerData(message + 1, Qt::Horizontal).toString(),
            QStringLiteral("Signals"));
  EXPECT_EQ(Cell(rows, 0, message), "Engine");
  EXPECT_EQ(Cell(rows, 0, message + 1), "Speed=50 rpm, Mode=Run");
  EXPECT_EQ(Cell(rows, 1, message), "");
  ASSERT_TRUE(WaitForRows(ids, 2));
  EXPECT_EQ(Cell(ids, 0, trace::kIdColumnCount), "Engine");

  auto* load = window->findChild<QAction*>(QStringLiteral("m%1").arg(IDM_TRACE_LOAD_DATABASE));
  auto* unload = window->findChild<QAction*>(QStringLiteral("m%1").arg(IDM_TRACE_UNLOAD_DATABASE));
  ASSERT_NE(load, nullptr);
  ASSERT_NE(unload, nullptr);
  EXPECT_EQ(load->text(), QStringLiteral("&Load Database..."));
  unload->trigger();
  EXPECT_EQ(trace_.Database(), nullptr);
  EXPECT_EQ(Cell(rows, 0, message + 1), "");
  EXPECT_EQ(Cell(ids, 0, trace::kIdColumnCount), "");
}

// The by-identifier view's selected row shows its signals under the
// identifiers, a value that just changed on the changed bytes' highlight;
// without a database, or with the other view in front, the panel is hidden.
TEST_F(QtTraceWindowTest, TheSelectedIdentifiersSignalsShowInThePanel) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path db = std::filesystem::path(dir.path().toStdString()) / "car.dbc";
  std::ofstream(db, std::ios::binary) << "VERSION \"\"\n"
                                         "BO_ 256 Engine: 2 X\n"
                                         " SG_ Speed : 0|8@1+ (0.5,0) [0|0] \"rpm\" X\n"
                                         " SG_ Mode : 8|2@1+ (1,0) [0|0] \"\" X\n"
                                         "VAL_ 256 Mode 1 \"Idle\" 2 \"Run\" ;\n";
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  SignalPanelView* panel = window->SignalPanel();
  ASSERT_NE(panel, nullptr);
  auto* views = window->findChild<QTabWidget*>(QStringLiteral("views"));
  views->setCurrentWidget(window->ByIdentifier());
  EXPECT_TRUE(panel->isHidden()) << "no database";
  ASSERT_TRUE(trace_.LoadDatabase(db));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isHidden(); }, kBound));

  TraceTable* ids = window->ByIdentifier();
  const std::int64_t now = SystemClock().WallTimeUs();
  Append({Frame(0x100, {0x64, 0x01}, 0, now - 5'000'000), Frame(0x100, {0xC8, 0x01}, 0, now),
          Frame(0x7FF, {0x01}, 0, now)});
  ASSERT_TRUE(WaitForRows(ids, 2));
  QTableWidget* table = panel->Table();
  EXPECT_EQ(table->rowCount(), 0);
  Click(ids, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, kBound));
  const auto cells = [&](int row) {
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column) {
      texts << (table->item(row, column) != nullptr ? table->item(row, column)->text() : "-");
    }
    return texts.join(QLatin1Char('|')).toStdString();
  };
  EXPECT_EQ(cells(0), "Speed|100|rpm|200|50|100|");
  EXPECT_EQ(cells(1), "Mode|1||1|1|1|Idle");
  EXPECT_EQ(table->horizontalHeaderItem(4)->text(), QStringLiteral("Lowest"));
  EXPECT_EQ(panel->Title()->text(), QStringLiteral("Engine (100)"));
  const int value = static_cast<int>(SignalColumn::Value);
  EXPECT_EQ(table->item(0, value)->background().color(), QColor(255, 200, 60)) << "changed now";
  EXPECT_EQ(table->item(1, value)->background().style(), Qt::NoBrush) << "never changed";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return table->item(0, value)->background().style() == Qt::NoBrush; }, kBound))
      << "the mark goes after a second";

  // A row of no message, the other view in front, no database.
  Click(ids, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 0; }, kBound));
  EXPECT_EQ(panel->Title()->text(), QStringLiteral("The database has no message for 7FF."));
  QTest::keyClick(ids, Qt::Key_Up);
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, kBound));
  views->setCurrentWidget(window->Chronological());
  EXPECT_TRUE(panel->isHidden());
  views->setCurrentWidget(window->ByIdentifier());
  EXPECT_FALSE(panel->isHidden());
  trace_.UnloadDatabase();
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isHidden(); }, kBound));
}

// A filter of message names shows why it is none while no database is
// loaded, and filters both views once one is.
TEST_F(QtTraceWindowTest, AFilterOfNamesIsResolvedWhenADatabaseIsLoaded) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path db = std::filesystem::path(dir.path().toStdString()) / "car.dbc";
  std::ofstream(db, std::ios::binary) << "VERSION \"\"\nBO_ 256 Engine: 2 X\nBO_ 512 Doors: 1 X\n";
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  const TraceTable* rows = window->Chronological();
  Append({Frame(0x100, {1}), Frame(0x200, {2}), Frame(0x300, {3})});
  ASSERT_TRUE(WaitForRows(rows, 3));
  auto* error = window->findChild<QLabel*>(QStringLiteral("filterError"));
  ASSERT_NE(error, nullptr);
  window->FilterField()->setText(QStringLiteral("Engine, 300"));
  EXPECT_EQ(error->text(), QStringLiteral("col 1: no database is loaded for the name Engine"));
  ASSERT_TRUE(WaitForRows(rows, 0));
  ASSERT_TRUE(trace_.LoadDatabase(db));
  ASSERT_TRUE(WaitForRows(rows, 2));
  EXPECT_EQ(Cell(rows, 0, Col(trace::TraceColumn::Id)), "100");
  EXPECT_EQ(Cell(rows, 1, Col(trace::TraceColumn::Id)), "300");
  EXPECT_EQ(error->text(), QString());
  ASSERT_TRUE(WaitForRows(window->ByIdentifier(), 2));
  trace_.UnloadDatabase();
  ASSERT_TRUE(WaitForRows(rows, 0));
  EXPECT_EQ(error->text(), QStringLiteral("col 1: no database is loaded for the name Engine"));
}

// The place and size from the settings file, on the screen there is: a place
// far off (a monitor since unplugged) comes onto the screen, a size beyond it
// is cut to it, a place partly in sight stays as written, and the settings
// then hold what the window has. With no place saved, the window opens beside
// the main window, not over it.
TEST(QtTraceWindowPlaceTest, ThePlaceFromTheSettingsIsKeptOnAScreen) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* what;
    int left, top, width, height;
    QRect expected;  // empty: only "on the screen, not over the main window"
  };
  const std::vector<Case> cases{
      {"far off", -30000, 30000, 500, 300, QRect(work.left(), work.bottom() + 1 - 300, 500, 300)},
      {"larger than the screen", work.left(), work.top(), 32767, 32767, work},
      {"partly off the right edge", work.right() - 200, work.top() + 40, 500, 300,
       QRect(work.right() - 200, work.top() + 40, 500, 300)},
      {"not saved yet", 0, 0, 0, 0, QRect()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimDriver sim;
    LinkState link;
    TraceController trace(sim, link, SystemClock());
    QtDialog main;
    main.resize(300, 200);
    main.move(work.topLeft());
    QtTraceHost host(main);
    host.SetController(&trace);
    trace.SetHost(&host);
    TraceSettings& settings = trace.Settings();
    settings.left = c.left;
    settings.top = c.top;
    settings.width = c.width;
    settings.height = c.height;
    host.ShowTraceWindow();
    TraceWindow* window = host.Window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kBound));
    const QRect frame = window->frameGeometry();
    if (!c.expected.isEmpty()) {
      EXPECT_EQ(frame, c.expected);
    } else {
      EXPECT_TRUE(work.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width();
      EXPECT_FALSE(frame.intersects(main.frameGeometry()))
          << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    }
    // What is kept is what the window has.
    EXPECT_EQ(QRect(settings.left, settings.top, settings.width, settings.height), frame);
    trace.SetHost(nullptr);
  }
}

// A text of any length in the replay bar or beside the filter never widens
// the window (it is cut at the label's edge instead).
TEST_F(QtTraceWindowTest, ALongTextDoesNotWidenTheWindow) {
  TraceWindow* window = Open();
  ASSERT_NE(window, nullptr);
  const int width = window->width();
  auto* text = window->findChild<StatusLine*>(QStringLiteral("replayText"));
  ASSERT_NE(text, nullptr);
  text->parentWidget()->show();
  text->setText(QString(3000, QLatin1Char('x')));
  window->findChild<QLabel*>(QStringLiteral("filterError"))
      ->setText(QString(3000, QLatin1Char('y')));
  QTest::qWait(3 * TraceWindow::kPollMs);
  EXPECT_EQ(window->width(), width);
  EXPECT_LE(window->minimumSizeHint().width(), width);
}

// The strip chart paints the layout of the trace's chart model: each second's
// bar where the model puts it, empty seconds left as the plot's ground.
TEST(QtLoadChartTest, PaintsTheBarsWhereTheModelPutsThem) {
  LoadChart chart;
  chart.resize(chart.sizeHint());
  std::vector<double> loads(trace::kChartSeconds, 0.0);
  loads.back() = 9.0;
  loads[30] = 4.0;
  chart.SetValues(loads);
  const QImage image = chart.grab().toImage();
  const QFontMetrics metrics = chart.fontMetrics();
  const trace::LoadChartLayout layout =
      trace::LayOutLoadChart(loads, chart.width(), chart.height(),
                             metrics.horizontalAdvance(QStringLiteral("100 %")), metrics.height());
  ASSERT_EQ(layout.bars.size(), 2U);
  EXPECT_EQ(layout.top, 10.0);
  const QColor bar = chart.palette().color(QPalette::Highlight);
  for (const trace::ChartRect& each : layout.bars) {
    const QPoint middle((each.left + each.right) / 2, (each.top + each.bottom) / 2);
    EXPECT_EQ(image.pixelColor(middle), bar) << middle.x() << "," << middle.y();
  }
  // An empty second, halfway up the plot: no bar there.
  const trace::ChartRect& newest = layout.bars.back();
  const QPoint empty(newest.left - 20, (layout.plot.top + layout.plot.bottom) / 2 + 3);
  EXPECT_NE(image.pixelColor(empty), bar);
  // Wider and higher than the old 180 x 40: room for the labels of both axes.
  EXPECT_GE(chart.width(), trace::kChartSeconds * 4);
  EXPECT_GE(chart.height(), 2 * metrics.height() + 40);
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
    EXPECT_EQ(
        dialog->nameFilters(),
        QStringList({"Candump log (*.log)", "Vector ASCII (*.asc)", "Wireshark pcapng (*.pcapng)",
                     "Comma-separated values (*.csv)", "Binary logging format (*.blf)"}));
    // The name offered, with the extension of the first type.
    EXPECT_EQ(dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1),
              QStringLiteral("trace-now.log"));
    dialog->selectNameFilter(QStringLiteral("Vector ASCII (*.asc)"));
    Q_EMIT dialog->filterSelected(QStringLiteral("Vector ASCII (*.asc)"));
    dialog->selectFile(QStringLiteral("bus"));
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(
      host_.AskSaveFile(L"Record to File", TraceController::RecordTypes(), where, L"trace-now.log"),
      std::optional(where / "bus.asc"));

  std::ofstream(where / "old.log") << "(1703254800.000000) tarvik0 1FE#0102\n";
  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(
        dialog->nameFilters(),
        QStringList({"All supported files (*.log *.asc *.blf)", "Candump log (*.log)",
                     "Vector ASCII (*.asc)", "Binary logging format (*.blf)", "All files (*)"}));
    // The first type shows every readable file, the last one every file.
    EXPECT_EQ(dialog->selectedNameFilter(),
              QStringLiteral("All supported files (*.log *.asc *.blf)"));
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

  // A folder and a name outside ASCII, both ways through the dialog.
  const std::filesystem::path own = where / std::filesystem::path(u8"Gr\u00FC\u00DFe");
  std::filesystem::create_directories(own);
  whenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->directory().absolutePath().endsWith(QStringLiteral("/Gr\u00FC\u00DFe")))
        << dialog->directory().absolutePath().toStdString();
    dialog->selectFile(QStringLiteral("M\u00E4rz"));
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(host_.AskSaveFile(L"Record to File", TraceController::RecordTypes(), own, {}),
            std::optional(own / std::filesystem::path(u8"M\u00E4rz.log")));
}

// The record dialog's "Split at" row under the type list: it comes filled
// with the fields given, a field it cannot take keeps it open with a box that
// says why, what the user typed comes back with the file, and Cancel gives
// nothing back.
TEST_F(QtTraceWindowTest, RecordDialogHasSplitFieldsThatItChecksBeforeClosing) {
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
  RecordSplit split{L"100", L""};
  QString boxText;
  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    auto* size = dialog->findChild<QLineEdit*>(QStringLiteral("splitSize"));
    auto* time = dialog->findChild<QLineEdit*>(QStringLiteral("splitTime"));
    ASSERT_NE(size, nullptr);
    ASSERT_NE(time, nullptr);
    EXPECT_TRUE(size->isVisible());
    EXPECT_EQ(size->text(), QStringLiteral("100"));
    EXPECT_EQ(time->text(), QString());
    QLabel* label = nullptr;
    for (QLabel* each : dialog->findChildren<QLabel*>()) {
      if (each->text() == QStringLiteral("S&plit at:")) {
        label = each;
      }
    }
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), size);
    // Below the file name and the type list.
    auto* types = dialog->findChild<QWidget*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    EXPECT_GT(size->mapTo(dialog, QPoint()).y(), types->mapTo(dialog, QPoint()).y());
    dialog->selectFile(QStringLiteral("bus"));
    time->setText(QStringLiteral("1,5"));
    QTimer::singleShot(0, [&] {
      QWidget* box = nullptr;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            box = QApplication::activeModalWidget();
            return box != nullptr && box->objectName() == QStringLiteral("splitBox");
          },
          kBound));
      boxText = qobject_cast<QMessageBox*>(box)->text();
      qobject_cast<QDialog*>(box)->accept();
    });
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_TRUE(dialog->isVisible()) << "closed on a field it cannot take";
    time->setText(QStringLiteral(" 0.5"));
    static_cast<QDialog*>(dialog)->accept();
  });
  EXPECT_EQ(host_.AskRecordFile(L"Record to File", TraceController::RecordTypes(), where,
                                L"trace-now.log", split),
            std::optional(where / "bus.log"));
  EXPECT_TRUE(boxText.contains(QStringLiteral("\"1,5\" minutes"))) << boxText.toStdString();
  EXPECT_EQ(split.megabytes, L"100");
  EXPECT_EQ(split.minutes, L" 0.5");

  whenModal([](QWidget* modal) {
    auto* size = modal->findChild<QLineEdit*>(QStringLiteral("splitSize"));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->text(), QStringLiteral("100"));
    size->setText(QStringLiteral("7"));
    qobject_cast<QDialog*>(modal)->reject();
  });
  EXPECT_EQ(host_.AskRecordFile(L"Record to File", TraceController::RecordTypes(), where,
                                L"trace-now.log", split),
            std::nullopt);
  EXPECT_EQ(split.megabytes, L"100");
}

}  // namespace
}  // namespace tarvik::qt
