/*
 * Drives the plot model from trace records to what a user sees: series points, the shown time and
 * value ranges, laid-out pixels, cursor readings and CSV text. Records go into a store, and Update
 * brings them into the model's series. A layout is a snapshot, so tests call LayOut again after
 * changing the view when they check axes, lines or labels, and take the pixels for zooming,
 * panning and the cursor from it. One fixture supplies a bound model and an empty store; the other
 * builds on it with 20 s of rising values, so that expected numbers follow directly from the time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plot/PlotModel.h"
#include "tests/plot/PlotFixture.h"

namespace tarvik::plot {
namespace {

using test::Body;
using test::Engine;

// A fixed 7 per character keeps label sizes independent of fonts: "Temp" measures 28.
const TextMetrics kMetrics{[](std::string_view text) { return static_cast<int>(text.size()) * 7; },
                           14};

class PlotModelTest : public ::testing::Test {
protected:
  void SetUp() override { model.SetDatabase(database.get(), 1); }

  // The model gets only a raw pointer to this database. Members are destroyed in reverse order, so
  // declaring it before the model keeps it alive for longer.
  std::unique_ptr<signals::Database> database = test::MakeDatabase();
  trace::TraceStore store{4000};
  PlotModel model;
};

TEST_F(PlotModelTest, FeedsOnlyNewRecordsAndLetsGoOfWhatTheStoreDropped) {
  trace::TraceStore small(trace::TraceStore::kMinCapacity);
  ASSERT_TRUE(model.Add({"Engine", "Speed"}));
  EXPECT_FALSE(model.Add({"Engine", "Speed"}));    // shown already
  EXPECT_FALSE(model.Add({"Engine", "Nothing"}));  // no such signal
  EXPECT_FALSE(model.Add({"Gearbox", "Speed"}));   // no such message

  // Every frame of Engine is one point, Body's frames none.
  std::uint16_t raw = 0;
  // The counter is captured by reference and runs on across calls, so it gives a frame's time and
  // its raw value alike: frame 1200 comes at 1.2 s with raw 1200, which is 600 rpm.
  const auto feed = [&](int frames) {
    for (int i = 0; i < frames; ++i, ++raw) {
      small.Append(Engine(raw * 1000LL, raw));
      small.Append(Body(raw * 1000LL + 500, 7));
    }
  };
  feed(300);
  EXPECT_TRUE(model.Update(small));
  ASSERT_EQ(model.SeriesAt(0).Size(), 300U);
  EXPECT_FALSE(model.Update(small));  // nothing new
  EXPECT_EQ(model.SeriesAt(0).Size(), 300U);

  // The store (1,000 records) wraps: only the frames it holds stay.
  feed(1200);
  // These 1,200 rounds append 2,400 records, more than the store holds. The last 1,000 are 500
  // rounds, frames 1000 to 1499. Frames 300 to 999 are gone before this update could read them,
  // and the 300 points read earlier must go too.
  EXPECT_TRUE(model.Update(small));
  const Series& series = model.SeriesAt(0);
  EXPECT_EQ(series.Size(), 500U);
  for (std::size_t i = 0; i < series.Size(); ++i) {
    const Point& p = series.At(i);
    ASSERT_GE(p.seq, small.FirstSeq());
    const double frame = 1000 + static_cast<double>(i);
    ASSERT_EQ(p.v, frame * 0.5) << "point " << i;
    // Times still count from the first record ever appended, not from the oldest one held, so
    // wrapping does not shift the points.
    ASSERT_DOUBLE_EQ(p.t, frame * 1e-3) << "point " << i;
  }
  // The newest time is that of Body's last frame, 1.4995 s, although no signal of Body is shown.
  EXPECT_DOUBLE_EQ(*model.Newest(), 1499 * 1e-3 + 500e-6);

  // A cleared store is a new trace.
  small.Clear();
  feed(2);
  model.Update(small);
  ASSERT_EQ(model.SeriesAt(0).Size(), 2U);
  // The first frame after the clear was stamped 1.5 s, yet reads as 0: clearing also restarts the
  // time origin.
  EXPECT_EQ(model.SeriesAt(0).At(0).t, 0);
}

TEST_F(PlotModelTest, ABigStoreIsReadOverSeveralUpdates) {
  PlotModel limited(1000);
  limited.SetDatabase(database.get(), 1);
  ASSERT_TRUE(limited.Add({"Engine", "Speed"}));
  for (int i = 0; i < 2500; ++i) {
    store.Append(Engine(i * 1000LL, static_cast<std::uint16_t>(i)));
  }
  // With a limit of 1,000 records an update, 2,500 records take three calls: 1,000, 1,000 and 500.
  // The fourth finds nothing left and must not add points twice.
  const std::size_t sizes[] = {1000, 2000, 2500, 2500};
  for (const std::size_t size : sizes) {
    limited.Update(store);
    EXPECT_EQ(limited.SeriesAt(0).Size(), size);
  }
  EXPECT_FALSE(limited.Update(store));
  EXPECT_EQ(limited.SeriesAt(0).At(2499).v, 2499 * 0.5);
}

TEST_F(PlotModelTest, AddedSignalsGetTheHistoryAndANewDatabaseRebinds) {
  for (int i = 0; i < 10; ++i) {
    store.Append(Engine(i * 100'000LL, static_cast<std::uint16_t>(i), -5));
  }
  model.Update(store);
  // The signal is added after the store was already read, so the next update has to go back over
  // the old records for it.
  ASSERT_TRUE(model.Add({"Engine", "Temp"}));
  model.Update(store);
  ASSERT_EQ(model.SeriesAt(0).Size(), 10U);
  EXPECT_EQ(model.SeriesAt(0).At(3).v, -5);  // signed

  // A database without the message keeps the series, empty, in the legend.
  signals::LoadResult other = signals::ParseDbc(
      "VERSION \"\"\nBO_ 512 Body: 2 A\n SG_ Speed : 0|8@1+ (1,0) [0|0] \"\" A\n");
  ASSERT_TRUE(other.database);
  model.SetDatabase(&*other.database, 2);
  model.Update(store);
  // The series keeps its index while unbound, so the same SeriesAt(0) fills again once a database
  // with Engine returns.
  EXPECT_EQ(model.SeriesAt(0).Size(), 0U);
  PlotLayout layout = model.LayOut(600, 300, kMetrics);
  EXPECT_EQ(layout.series.at(0).legend.text, "Temp (not in the database)");

  // Back to the first: the points come back from the store.
  model.SetDatabase(database.get(), 3);
  model.Update(store);
  EXPECT_EQ(model.SeriesAt(0).Size(), 10U);

  model.SetDatabase(nullptr, 4);
  layout = model.LayOut(600, 300, kMetrics);
  EXPECT_EQ(layout.hint.text, "Load a database from the Trace menu to plot its signals");
}

// Points of Speed rising by 1 rpm every 10 ms for 20 s.
class PlotViewTest : public PlotModelTest {
protected:
  void SetUp() override {
    PlotModelTest::SetUp();
    ASSERT_TRUE(model.Add({"Engine", "Speed"}));
    for (int i = 0; i <= 2000; ++i) {
      // Raw 2 * i at 0.5 rpm a bit gives i rpm at i * 10 ms, so the value is 100 times the time in
      // seconds: 1600 rpm at 16 s.
      store.Append(Engine(i * 10'000LL, static_cast<std::uint16_t>(i * 2)));
    }
    model.Update(store);
    layout = model.LayOut(1000, 400, kMetrics);
  }
  // The time at pixel x, as the layout shows it.
  [[nodiscard]] double TimeAt(int x) const {
    return model.ShownStart() +
           (x - layout.plot.left) * (model.ShownEnd() - model.ShownStart()) / layout.plot.Width();
  }
  PlotLayout layout;
};

TEST_F(PlotViewTest, FollowsTheNewestAndZoomsAroundThePointer) {
  EXPECT_TRUE(model.Following());
  EXPECT_DOUBLE_EQ(model.ShownEnd(), 20.0);
  EXPECT_DOUBLE_EQ(model.ShownStart(), 10.0);

  // While following, a zoom keeps the right edge at the newest.
  model.ZoomAt(layout.plot.left + 10, 0.5);
  EXPECT_DOUBLE_EQ(model.ShownEnd(), 20.0);
  EXPECT_DOUBLE_EQ(model.ShownStart(), 15.0);

  // Paused, the time under the pointer stays under it.
  model.SetFollowing(false);
  const int x = layout.plot.left + layout.plot.Width() / 4;
  const double under = TimeAt(x);
  // The span shrinks from 5 s to 1.25 s around a point a quarter of the way in, about 16.25 s, so
  // the start moves to about 15.94 s. Zooming by 4 at the same pixel undoes it.
  model.ZoomAt(x, 0.25);
  EXPECT_NEAR(TimeAt(x), under, 1e-9);
  EXPECT_NEAR(model.ShownEnd() - model.ShownStart(), 1.25, 1e-12);
  model.ZoomAt(x, 4);
  EXPECT_NEAR(model.ShownStart(), 15.0, 1e-9);

  // New records do not move a paused view.
  store.Append(Engine(30'000'000, 1));
  model.Update(store);
  EXPECT_NEAR(model.ShownStart(), 15.0, 1e-9);
  model.SetFollowing(true);
  EXPECT_DOUBLE_EQ(model.ShownEnd(), 30.0);
}

TEST_F(PlotViewTest, PanAndBoxZoomMoveTimeAndValues) {
  const double span = model.ShownEnd() - model.ShownStart();
  const int dx = layout.plot.Width() / 10;
  model.Pan(dx, 0);
  EXPECT_FALSE(model.Following());
  // Dragging right by a tenth of the width shows earlier times, from about 9 s, and ends
  // following.
  EXPECT_NEAR(model.ShownStart(), 10.0 - span * dx / layout.plot.Width(), 1e-9);

  // The auto axis holds what is shown: about 9 .. 19 s, 900 .. 1900 rpm.
  layout = model.LayOut(1000, 400, kMetrics);
  const AxisTicks before = model.ValueAxis(0);
  EXPECT_LE(before.low, 901);
  EXPECT_GE(before.high, 1900);

  // A box over the plot's middle half, both ways.
  const PlotRect& plot = layout.plot;
  const int x0 = plot.left + plot.Width() / 4;
  const int x1 = plot.left + plot.Width() * 3 / 4;
  const int y0 = plot.top + plot.Height() / 4;
  const int y1 = plot.top + plot.Height() * 3 / 4;
  const double t0 = TimeAt(x0);
  const double t1 = TimeAt(x1);
  // The axis's low value lies on row bottom - 2 and its high value on top + 1, which leaves
  // Height() - 3 steps between them.
  const double rows = plot.Height() - 3;
  const double vTop = before.low + (plot.bottom - 2 - y0) * (before.high - before.low) / rows;
  const double vBottom = before.low + (plot.bottom - 2 - y1) * (before.high - before.low) / rows;
  EXPECT_FALSE(model.ZoomBox(x0, y0, x0 + 2, y1));  // too narrow
  // The corners are given from bottom right to top left, so their order must not matter. The
  // expected times were worked out before the refused box, which therefore must have left the view
  // alone.
  ASSERT_TRUE(model.ZoomBox(x1, y1, x0, y0));
  EXPECT_NEAR(model.ShownStart(), t0, 1e-9);
  EXPECT_NEAR(model.ShownEnd(), t1, 1e-9);
  layout = model.LayOut(1000, 400, kMetrics);
  EXPECT_NEAR(model.ValueAxis(0).low, vBottom, 1e-9);
  EXPECT_NEAR(model.ValueAxis(0).high, vTop, 1e-9);

  // A drag down moves the picture down: the axis shows higher values.
  const double valueSpan = vTop - vBottom;
  const int dy = layout.plot.Height() / 10;
  model.Pan(0, dy);
  layout = model.LayOut(1000, 400, kMetrics);
  EXPECT_NEAR(model.ValueAxis(0).low - vBottom, dy * valueSpan / (layout.plot.Height() - 3), 1e-9);

  model.ResetZoom();
  EXPECT_TRUE(model.Following());
  layout = model.LayOut(1000, 400, kMetrics);
  // Back to 10 .. 20 s, the automatic axis must again hold 1000 to 2000 rpm; the box's value range
  // is dropped.
  EXPECT_LE(model.ValueAxis(0).low, 1001);
  EXPECT_GE(model.ValueAxis(0).high, 2000);
}

TEST_F(PlotViewTest, CursorReadsTheValueHeldAtItsTime) {
  ASSERT_TRUE(model.Add({"Body", "Speed"}));
  store.Append(Body(15'005'000, 42));
  model.Update(store);
  model.SetFollowing(false);
  model.SetShownTime(10, 20);
  layout = model.LayOut(1000, 400, kMetrics);

  // 12.345 s falls between the points of 12.34 and 12.35 s: 12.34's holds.
  const int x =
      layout.plot.left + static_cast<int>(std::floor((12.345 - 10) / 10 * layout.plot.Width()));
  model.SetCursorAt(x);
  ASSERT_TRUE(model.CursorTime());
  const double t = *model.CursorTime();
  EXPECT_NEAR(t, 12.345, 10.0 / layout.plot.Width());
  const std::vector<PlotModel::Reading> readings = model.ReadAt(t);
  ASSERT_EQ(readings.size(), 2U);
  // The pixel's time may lie up to a pixel before 12.345 s, so the expected frame is derived from
  // the time read back. The small addend keeps a time exactly on a frame from rounding down to the
  // one before.
  const double frame = std::floor(t * 100 + 1e-9);
  EXPECT_EQ(readings[0].value, frame);  // raw 2 x frame, 0.5 rpm a bit
  // Before a signal's first point there is no value at all, rather than a zero; from 15.005 s on,
  // 42 is held.
  EXPECT_FALSE(readings[1].value);      // Body's first frame is at 15.005 s
  EXPECT_EQ(model.ReadAt(16)[1].value, 42);
  EXPECT_EQ(model.ReadAt(16)[1].text, "Answer");
  EXPECT_EQ(model.ReadAt(16)[0].text, "");

  layout = model.LayOut(1000, 400, kMetrics);
  ASSERT_TRUE(layout.cursorX);
  EXPECT_EQ(*layout.cursorX, x);
  // The cursor's time label stands alone under the axis.
  const PlotRect& label = layout.cursorLabel.box;
  for (const PlotTick& tick : layout.timeTicks) {
    if (!tick.label.text.empty()) {
      EXPECT_TRUE(tick.label.box.right <= label.left || tick.label.box.left >= label.right)
          << tick.label.text;
    }
  }
  EXPECT_EQ(layout.series[0].legend.text,
            "Speed = " + std::to_string(static_cast<int>(frame)) + " rpm");
  EXPECT_EQ(layout.series[1].legend.text, "Speed = -");
  // A value with a text from the database appears as that text in quotes, in place of number and
  // unit.
  EXPECT_EQ(model.ReadoutText(16.0), "t = 16.000000 s  Speed = 1600 rpm  Speed = 'Answer'");

  // The right edge is exclusive for the cursor, and a position there clears the cursor set before.
  model.SetCursorAt(layout.plot.right);  // off the plot
  EXPECT_FALSE(model.CursorTime());
}

TEST_F(PlotViewTest, LineStaysInThePlotAndRunsToItsEdges) {
  model.SetShownTime(12.005, 12.5);  // between points at both edges
  layout = model.LayOut(1000, 400, kMetrics);
  const SeriesLayout& line = layout.series.at(0);
  // Points from 12.01 to 12.50 s, 10 ms apart, make 50. The line must still begin at the left
  // edge, 5 ms before the first of them.
  ASSERT_GE(line.line.size(), 50U);
  EXPECT_EQ(line.line.front().x, layout.plot.left);
  EXPECT_EQ(line.line.back().x, layout.plot.right);
  for (const PlotPixel& p : line.line) {
    ASSERT_GE(p.x, layout.plot.left);
    ASSERT_LE(p.x, layout.plot.right);
    ASSERT_GE(p.y, layout.plot.top);
    ASSERT_LT(p.y, layout.plot.bottom);
  }
  // Rising values: every next pixel is as high or higher (y smaller).
  for (std::size_t i = 1; i < line.line.size(); ++i) {
    ASSERT_LE(line.line[i].y, line.line[i - 1].y) << "pixel " << i;
    ASSERT_GE(line.line[i].x, line.line[i - 1].x) << "pixel " << i;
  }
  // Ticks inside the plot, labels beside their axis.
  ASSERT_FALSE(line.ticks.empty());
  for (const PlotTick& tick : line.ticks) {
    EXPECT_GE(tick.at, layout.plot.top);
    EXPECT_LT(tick.at, layout.plot.bottom);
    EXPECT_LE(tick.label.box.right, layout.plot.left);
  }
  ASSERT_GE(layout.timeTicks.size(), 3U);
  // Starting from the left edge's time puts the first tick strictly inside. Labels must then rise
  // strictly, so they need enough decimals to tell neighbouring ticks apart.
  double last = 12.005;
  for (const PlotTick& tick : layout.timeTicks) {
    ASSERT_TRUE(tick.label.text.ends_with(" s")) << tick.label.text;
    const double t = std::stod(tick.label.text);
    EXPECT_GT(t, last) << tick.label.text;
    EXPECT_LT(t, 12.5) << tick.label.text;
    EXPECT_NEAR(tick.at, layout.plot.left + (t - 12.005) / 0.495 * layout.plot.Width(), 1.0);
    last = t;
  }
}

TEST_F(PlotViewTest, CsvHasTheShownRowsOneARecord) {
  ASSERT_TRUE(model.Add({"Body", "Speed"}));
  store.Append(Body(20'005'000, 42));
  store.Append(Engine(20'010'000, 5));
  model.Update(store);
  // The window leaves out the frame at 19.98 s. A cell stays empty where the record does not carry
  // that signal: unlike a cursor reading, a row does not repeat the value held.
  model.SetShownTime(19.985, 20.02);
  EXPECT_EQ(model.Csv(),
            "time,Engine.Speed,Body.Speed\r\n"
            "19.990000,1999,\r\n"
            "20.000000,2000,\r\n"
            "20.005000,,42\r\n"
            "20.010000,2.5,\r\n");
  // While two signals named Speed are shown, the columns carry the message name as well; with one
  // left, the bare name is enough.
  model.Remove({"Body", "Speed"});
  EXPECT_EQ(model.ColumnNames(), std::vector<std::string>{"Speed"});
}

}  // namespace
}  // namespace tarvik::plot
