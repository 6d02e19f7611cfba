// The signal plot window on Qt widgets offscreen, over a trace controller
// whose store the test fills: opened from the trace window's Trace menu,
// signals ticked in its list, the lines painted where the model lays them,
// the mouse's zoom, pan, box and cursor, and both exports.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "base/Clock.h"
#include "link/LinkState.h"
#include "platform/qt/MessageEditorWindow.h"
#include "platform/qt/PlotPainter.h"
#include "platform/qt/PlotWindow.h"
#include "platform/qt/QtDialog.h"
#include "platform/qt/QtTraceHost.h"
#include "platform/qt/SignalPanelView.h"
#include "platform/qt/TraceTable.h"
#include "platform/qt/TraceWindow.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "trace/TraceRecord.h"
#include "ui/TraceController.h"

namespace tarvik::qt {
namespace {

constexpr int kBound = 10000;  // ms: generous, never a timing check
constexpr std::int64_t kStartUs = 1'703'254'800'000'000;

// Engine Speed rises 1 rpm a frame, Temp falls; a frame every 10 ms.
trace::TraceRecord Engine(int frame) {
  trace::TraceRecord record;
  record.hostTimeUs = kStartUs + frame * 10'000LL;
  record.id = 0x100;
  record.length = record.present = 2;
  record.data[0] = static_cast<std::uint8_t>(frame % 200);
  record.data[1] = static_cast<std::uint8_t>(200 - frame % 200);
  return record;
}

// Pixels of `colour` inside `area` of `image`.
int CountColour(const QImage& image, const QRect& area, QRgb colour) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      count += (image.pixel(x, y) & 0xFFFFFFU) == (colour & 0xFFFFFFU) ? 1 : 0;
    }
  }
  return count;
}

class QtPlotWindowTest : public ::testing::Test {
public:
  QtPlotWindowTest() {
    host_.SetController(&trace_);
    trace_.SetHost(&host_);
    EXPECT_TRUE(dir_.isValid());
    const std::filesystem::path db = std::filesystem::path(dir_.path().toStdString()) / "car.dbc";
    std::ofstream(db, std::ios::binary) << "VERSION \"\"\n"
                                           "BO_ 256 Engine: 2 X\n"
                                           " SG_ Speed : 0|8@1+ (1,0) [0|0] \"rpm\" X\n"
                                           " SG_ Temp : 8|8@1+ (1,-40) [0|0] \"degC\" X\n";
    EXPECT_TRUE(trace_.LoadDatabase(db));
  }
  ~QtPlotWindowTest() override { trace_.SetHost(nullptr); }
  QtPlotWindowTest(const QtPlotWindowTest&) = delete;
  QtPlotWindowTest& operator=(const QtPlotWindowTest&) = delete;

protected:
  // Through the trace window's menu entry, as a user opens it.
  PlotWindow* Open() {
    host_.ShowTraceWindow();
    TraceWindow* window = host_.Window();
    if (window == nullptr) {
      return nullptr;
    }
    auto* entry = window->findChild<QAction*>(QStringLiteral("m%1").arg(IDM_TRACE_SIGNAL_PLOT));
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) {
      return nullptr;
    }
    EXPECT_EQ(entry->text(), QStringLiteral("Signal &Plot..."));
    entry->trigger();
    PlotWindow* plot = host_.Plot();
    if (plot != nullptr) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(plot, kBound));
    }
    return plot;
  }

  void Append(int from, int to) {
    for (int frame = from; frame < to; ++frame) {
      trace_.Store().Append(Engine(frame));
    }
  }

  QTemporaryDir dir_;
  sim::SimDriver sim_;
  LinkState link_;
  TraceController trace_{sim_, link_, SystemClock()};
  QtDialog main_;
  QtTraceHost host_{main_};
};

// The plot and the message editor open where the settings put them, the
// plot's place from a monitor since unplugged moved onto the screen, and
// each keeps its place as it is moved and when it is closed.
TEST_F(QtPlotWindowTest, ThePlotAndTheEditorOpenWhereTheyWereAndOnScreen) {
  trace_.PlotSection().place.Remember({-30000, 30000, -29300, 30500});
  trace_.Editor().Place().Remember({40, 60, 740, 460});
  const auto kept = [](const SavedPlace& place) {
    return QRect(place.left, place.top, place.width, place.height);
  };
  PlotWindow* plot = Open();
  ASSERT_NE(plot, nullptr);
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  // In the nearest corner; no narrower than its controls need.
  const QRect rescued = plot->frameGeometry();
  EXPECT_EQ(rescued.topLeft(), QPoint(work.left(), work.bottom() + 1 - 500));
  EXPECT_EQ(rescued.height(), 500);
  EXPECT_EQ(kept(trace_.PlotSection().place), rescued);

  TraceWindow* window = host_.Window();
  ASSERT_NE(window, nullptr);
  auto* entry = window->findChild<QAction*>(QStringLiteral("m%1").arg(IDM_TRACE_MESSAGE_EDITOR));
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  MessageEditorWindow* editor = host_.Editor();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor, kBound));
  EXPECT_EQ(editor->frameGeometry(), QRect(40, 60, 700, 400));

  // Moved and resized, then closed: the last place is kept.
  editor->move(120, 90);
  editor->resize(760, 420);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return kept(trace_.Editor().Place()) == editor->frameGeometry(); }, kBound));
  const QRect moved = editor->frameGeometry();
  EXPECT_EQ(moved.topLeft(), QPoint(120, 90));
  editor->close();
  EXPECT_EQ(kept(trace_.Editor().Place()), moved);
  // Minimised, it keeps the place it goes back to.
  plot->showMinimized();
  QTest::qWait(50);
  EXPECT_EQ(kept(trace_.PlotSection().place), rescued);
}

TEST_F(QtPlotWindowTest, TickedSignalsArePaintedAndExported) {
  Append(0, 500);
  PlotWindow* plot = Open();
  ASSERT_NE(plot, nullptr);
  QListWidget* list = plot->SignalList();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("Engine.Speed"));

  // A tick in the list plots the signal, with the store's history.
  list->item(0)->setCheckState(Qt::Checked);
  EXPECT_TRUE(plot->ShowSignal({"Engine", "Temp"}));
  EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
  EXPECT_FALSE(plot->ShowSignal({"Engine", "Gear"}));
  ASSERT_EQ(plot->Model().SeriesCount(), 2U);
  EXPECT_EQ(plot->Model().SeriesAt(0).Size(), 500U);
  Append(500, 600);
  ASSERT_TRUE(QTest::qWaitFor([&] { return plot->Model().SeriesAt(0).Size() == 600; }, kBound));

  // Each series' colour is painted inside the plot.
  plot->Poll();
  const QImage shown = plot->Canvas()->grab().toImage();
  const plot::PlotLayout layout = plot->Model().LayOut(
      plot->Canvas()->width(), plot->Canvas()->height(), {[](auto) { return 0; }, 12});
  const QRect inside(layout.plot.left + 1, layout.plot.top + 1, layout.plot.Width() - 2,
                     layout.plot.Height() - 2);
  EXPECT_GT(CountColour(shown, inside, plot::kSeriesColors[0]), 100);
  EXPECT_GT(CountColour(shown, inside, plot::kSeriesColors[1]), 100);

  const QString csv = dir_.filePath(QStringLiteral("plot.csv"));
  const QString png = dir_.filePath(QStringLiteral("plot.png"));
  ASSERT_FALSE(plot->ExportCsv(csv));
  ASSERT_FALSE(plot->ExportPng(png));
  QFile table(csv);
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = table.readAll().split('\n');
  EXPECT_EQ(lines.front(), QByteArrayLiteral("time,Speed,Temp\r"));
  // The last 10 s at 100 frames a second, and the empty line after the last.
  EXPECT_EQ(lines.size(), 600 + 1 + 1);
  const QImage picture(png);
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), plot->Canvas()->size());
  EXPECT_GT(CountColour(picture, inside, plot::kSeriesColors[0]), 100);
  EXPECT_TRUE(plot->ExportCsv(dir_.filePath(QStringLiteral("no/such/folder/plot.csv"))));

  // Untick: the series goes.
  list->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(plot->Model().SeriesCount(), 1U);
}

// The canvas keeps its labels' widths and shaped text between frames; what
// it paints from them must be what plain drawText paints, in every font,
// however often the same texts come back.
TEST_F(QtPlotWindowTest, KeptLabelsPaintTheSamePixelsAsFreshOnes) {
  Append(0, 500);
  PlotWindow* plot = Open();
  ASSERT_NE(plot, nullptr);
  ASSERT_TRUE(plot->ShowSignal({"Engine", "Speed"}));
  ASSERT_TRUE(plot->ShowSignal({"Engine", "Temp"}));
  const QSize size = plot->Canvas()->size();
  plot->Model().SetCursorAt(size.width() / 2);

  PlotTextCache kept;
  const auto paint = [&](const QFont& font, PlotTextCache* cache) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setFont(font);
    const plot::PlotLayout layout = plot->Model().LayOut(
        size.width(), size.height(),
        cache != nullptr ? PlotMetrics(*cache, font) : PlotMetrics(QFontMetrics(font)));
    EXPECT_FALSE(layout.timeTicks.empty());
    EXPECT_FALSE(layout.cursorLabel.text.empty());
    PaintPlot(painter, layout, plot->Canvas()->palette(), image.rect(), cache);
    return image;
  };
  QFont large = plot->Canvas()->font();
  large.setPointSizeF(large.pointSizeF() * 1.7);
  for (const QFont& font : {plot->Canvas()->font(), large, plot->Canvas()->font()}) {
    SCOPED_TRACE(font.toString().toStdString());
    const QImage fresh = paint(font, nullptr);
    EXPECT_TRUE(paint(font, &kept) == fresh);  // measured and shaped now
    EXPECT_TRUE(paint(font, &kept) == fresh);  // all from the cache
  }
  EXPECT_FALSE(paint(large, nullptr) == paint(plot->Canvas()->font(), nullptr));
}

TEST_F(QtPlotWindowTest, TheMouseZoomsPansDrawsABoxAndReadsOut) {
  Append(0, 1000);
  PlotWindow* plot = Open();
  ASSERT_NE(plot, nullptr);
  ASSERT_TRUE(plot->ShowSignal({"Engine", "Speed"}));
  plot::PlotModel& model = plot->Model();
  PlotCanvas* canvas = plot->Canvas();
  plot->Poll();
  canvas->repaint();  // lays out: the model knows the plot's pixels
  const plot::PlotLayout layout =
      model.LayOut(canvas->width(), canvas->height(), {[](auto) { return 0; }, 12});
  const QPoint middle((layout.plot.left + layout.plot.right) / 2,
                      (layout.plot.top + layout.plot.bottom) / 2);
  EXPECT_TRUE(plot->Follow()->isChecked());

  // A notch of the wheel shows 80 % of the time, still following.
  const double span = model.ShownEnd() - model.ShownStart();
  QWheelEvent wheel(middle, canvas->mapToGlobal(middle), {}, {0, 120}, Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &wheel);
  EXPECT_NEAR(model.ShownEnd() - model.ShownStart(), span * 0.8, 1e-9);
  EXPECT_TRUE(model.Following());

  // The pointer is the cursor.
  QTest::mouseMove(canvas, middle);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.CursorTime().has_value(); }, kBound));

  // A drag pans and stops following; the box zooms; a double click goes back.
  const double start = model.ShownStart();
  QTest::mousePress(canvas, Qt::LeftButton, {}, middle);
  QTest::mouseMove(canvas, middle + QPoint(40, 0));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, middle + QPoint(40, 0));
  EXPECT_LT(model.ShownStart(), start);
  EXPECT_FALSE(plot->Follow()->isChecked());

  const double before = model.ShownEnd() - model.ShownStart();
  QTest::mousePress(canvas, Qt::RightButton, {}, middle - QPoint(50, 30));
  QTest::mouseMove(canvas, middle + QPoint(50, 30));
  QTest::mouseRelease(canvas, Qt::RightButton, {}, middle + QPoint(50, 30));
  EXPECT_LT(model.ShownEnd() - model.ShownStart(), before / 2);

  QTest::mouseDClick(canvas, Qt::LeftButton, {}, middle);
  EXPECT_TRUE(model.Following());
  EXPECT_TRUE(plot->Follow()->isChecked());

  plot->Follow()->setChecked(false);
  EXPECT_FALSE(model.Following());
}

TEST_F(QtPlotWindowTest, UnloadingTheDatabaseEmptiesTheListAndKeepsTheNames) {
  Append(0, 10);
  PlotWindow* plot = Open();
  ASSERT_NE(plot, nullptr);
  ASSERT_TRUE(plot->ShowSignal({"Engine", "Speed"}));
  trace_.UnloadDatabase();
  plot->Poll();
  EXPECT_EQ(plot->SignalList()->count(), 0);
  ASSERT_EQ(plot->Model().SeriesCount(), 1U);
  EXPECT_EQ(plot->Model().SeriesAt(0).Size(), 0U);
  const plot::PlotLayout layout = plot->Model().LayOut(600, 300, {[](auto) { return 0; }, 12});
  EXPECT_EQ(layout.series.at(0).legend.text, "Speed (not in the database)");
}

// A plot following the newest records draws nothing again while nothing
// comes, and draws what comes.
TEST_F(QtPlotWindowTest, AnIdleFollowingPlotPaintsNothing) {
  Append(0, 100);
  PlotWindow* plot = Open();
  ASSERT_NE(plot, nullptr);
  ASSERT_TRUE(plot->ShowSignal({"Engine", "Speed"}));
  ASSERT_TRUE(plot->Model().Following());
  ASSERT_TRUE(QTest::qWaitFor([&] { return plot->Paints() > 0; }, kBound));
  QTest::qWait(3 * PlotWindow::kPollMs);
  const std::uint64_t paints = plot->Paints();
  QTest::qWait(10 * PlotWindow::kPollMs);
  EXPECT_EQ(plot->Paints(), paints);
  Append(100, 101);
  EXPECT_TRUE(QTest::qWaitFor([&] { return plot->Paints() > paints; }, kBound));
}

// The by-identifier view's signal panel sends a signal to the plot: a
// double click on its row opens the plot window with it ticked.
TEST_F(QtPlotWindowTest, TheSignalPanelPlotsTheSignalOfARow) {
  Append(0, 50);
  host_.ShowTraceWindow();
  TraceWindow* window = host_.Window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kBound));
  window->findChild<QTabWidget*>(QStringLiteral("views"))->setCurrentWidget(window->ByIdentifier());
  TraceTable* ids = window->ByIdentifier();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ids->RowCount() == 1; }, kBound));
  QTest::mouseClick(ids->viewport(), Qt::LeftButton, {}, ids->CellRect(0, 0).center());
  QTableWidget* table = window->SignalPanel()->Table();
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, kBound));
  EXPECT_EQ(host_.Plot(), nullptr);

  const QRect temp = table->visualItemRect(table->item(1, 0));
  // A double click as the system gives it: a click, then the second press.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, temp.center());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, temp.center());
  PlotWindow* plot = host_.Plot();
  ASSERT_NE(plot, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(plot, kBound));
  ASSERT_TRUE(QTest::qWaitFor([&] { return plot->Model().SeriesCount() == 1; }, kBound));
  EXPECT_EQ(plot->Model().Shown().front(), (plot::SignalName{"Engine", "Temp"}));
  EXPECT_EQ(plot->Model().SeriesAt(0).Size(), 50U);
  EXPECT_EQ(plot->SignalList()->item(1)->checkState(), Qt::Checked);
  EXPECT_FALSE(trace_.PlotPanelSignal(5));  // no such row
}

}  // namespace
}  // namespace tarvik::qt
