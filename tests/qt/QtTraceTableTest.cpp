// The trace table's drawing beside the style's own: the same rows are drawn
// once by Qt's table with its ordinary delegate and once by TraceTable, and in
// each cell the text must stand where the style puts it (same margin, same
// line), end where the style's ends, be cut with an ellipsis inside the cell
// when it is too long, and sit on the same background when selected.
#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qt/TraceTable.h"

namespace tarvik::qt {
namespace {

// Where a cell's pixels differ clearly from its background.
struct Ink {
  int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
  [[nodiscard]] bool Any() const { return right >= 0; }
};

Ink InkIn(const QImage& image, const QRect& cell) {
  const QColor background = image.pixelColor(cell.left() + 1, cell.top() + 1);
  Ink ink;
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int diff = std::abs(c.red() - background.red()) +
                       std::abs(c.green() - background.green()) +
                       std::abs(c.blue() - background.blue());
      if (diff > 150) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
  }
  return ink;
}

TEST(QtTraceTableTest, DrawsCellsWhereTheStyleDoes) {
  struct Case {
    const char* text;
    int width;  // of the column
  };
  const Case cases[] = {
      {"14:05:09.500123", 200},         // fits
      {"18DA0006", 200},                // short
      {"00 01 E2 40 55 AA 55 AA", 90},  // cut: ends in an ellipsis
      {"\xCE\x94t 1.000 s", 200},       // not ASCII: the ordinary path
  };
  const auto rows = static_cast<int>(std::size(cases));
  std::vector<std::string> texts(std::size(cases));

  // Qt's table as the trace window had it: fixed rows, no grid, rows selected.
  QStandardItemModel model(rows, 2);
  QTableView table;
  table.setModel(&model);
  table.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  table.setShowGrid(false);
  table.verticalHeader()->hide();
  table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table.verticalHeader()->setDefaultSectionSize(table.fontMetrics().height() + 4);
  table.horizontalHeader()->setStretchLastSection(true);
  table.setAlternatingRowColors(true);
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  table.setItemDelegate(new QStyledItemDelegate(&table));
  table.resize(400, 200);

  TraceTable trace(
      {QStringLiteral("A"), QStringLiteral("B")},
      {[&] { return texts.size(); },
       [&](std::size_t row, int column) { return column == 0 ? texts[row] : std::string(); },
       [](std::size_t row) { return std::uint64_t{row}; },
       {},
       -1});
  trace.resize(400, 200);
  trace.Update({});
  ASSERT_EQ(trace.RowHeight(), table.rowHeight(0));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int row = static_cast<int>(&c - cases);
    model.setItem(row, 0, new QStandardItem(QString::fromUtf8(c.text)));
    texts[static_cast<std::size_t>(row)] = c.text;
    table.setColumnWidth(0, c.width);
    trace.SetColumnWidth(0, c.width);
    // One selected row among them.
    table.selectionModel()->select(model.index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    trace.SelectRow(1);
    trace.Update({0, false, true});
    const QImage styled = table.viewport()->grab().toImage();
    const QImage fast = trace.viewport()->grab().toImage();

    const QRect cell = table.visualRect(model.index(row, 0));
    ASSERT_EQ(trace.CellRect(static_cast<std::size_t>(row), 0), cell);
    const Ink want = InkIn(styled, cell);
    const Ink got = InkIn(fast, cell);
    ASSERT_TRUE(want.Any());
    ASSERT_TRUE(got.Any());
    EXPECT_NEAR(got.left, want.left, 1);
    EXPECT_NEAR(got.right, want.right, 2);
    EXPECT_NEAR(got.top, want.top, 1);
    EXPECT_NEAR(got.bottom, want.bottom, 1);
    EXPECT_LE(got.right, cell.right());
    EXPECT_EQ(fast.pixelColor(cell.left() + 1, cell.top() + 1),
              styled.pixelColor(cell.left() + 1, cell.top() + 1));
  }
}

// An update told not to repaint (the window's timer holding back rows that
// flood by) still moves to the newest row but draws nothing; the next update
// that repaints, or the user's selection, draws at once.
TEST(QtTraceTableTest, AnUpdateWithoutRepaintIsDrawnByTheNextOneOrTheUser) {
  constexpr int kBound = 10000;  // ms: generous, never a timing check
  std::size_t rows = 100;
  TraceTable::Source source;
  source.rows = [&] { return rows; };
  source.text = [](std::size_t row, int /*column*/) { return std::to_string(row); };
  source.key = [](std::size_t row) { return static_cast<std::uint64_t>(row); };
  TraceTable table(QStringList{QStringLiteral("N")}, source);
  table.resize(300, 200);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, kBound));
  table.Update({}, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return table.Paints() > 0; }, kBound));
  QTest::qWait(50);
  std::uint64_t paints = table.Paints();

  for (const bool byUser : {false, true}) {
    rows += 100;
    table.Update({}, true, false);
    EXPECT_EQ(table.verticalScrollBar()->value(), table.verticalScrollBar()->maximum());
    QTest::qWait(100);
    EXPECT_EQ(table.Paints(), paints) << "held back";
    if (byUser) {
      table.SelectRow(table.TopRow());
    } else {
      table.Update({}, true);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return table.Paints() > paints; }, kBound)) << byUser;
    paints = table.Paints();
  }
}

}  // namespace
}  // namespace tarvik::qt
