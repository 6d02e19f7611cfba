/*
 * Checks the point series and the axis helpers against answers found another way. Random walks are
 * reduced to columns and asked for ranges, and each result is compared with a plain loop over the
 * points; short series and axis cases made by hand pin exact numbers. Walk builds the points,
 * BruteForce gives the reduction to expect, and ExpectSame compares the two. The random seeds are
 * fixed, so a failing case comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "plot/PlotAxes.h"
#include "plot/PlotSeries.h"

namespace tarvik::plot {
namespace {

// What a reduction must give, by looking at every point.
Reduction BruteForce(const Series& series, double t0, double t1, int columns) {
  Reduction out;
  std::vector<bool> seen(static_cast<std::size_t>(columns), false);
  for (std::size_t i = 0; i < series.Size(); ++i) {
    const Point& p = series.At(i);
    if (p.t < t0) {
      // Overwritten by each earlier point, so what stays is the last one before t0.
      out.before = p;
      continue;
    }
    // The window is half open: a point exactly at t1 counts as after it, not as part of the last
    // column.
    if (p.t >= t1) {
      if (!out.after) {
        out.after = p;
      }
      continue;
    }
    // Steps along ColumnEdge itself instead of dividing, since a division could round a point on
    // an edge into the neighbouring column. A point on an edge belongs to the column on its right.
    int c = 0;
    while (c + 1 < columns && p.t >= ColumnEdge(t0, t1, columns, c + 1)) {
      ++c;
    }
    if (!seen[static_cast<std::size_t>(c)]) {
      seen[static_cast<std::size_t>(c)] = true;
      // Columns without points get no entry, so the index in the list is not the column number.
      // Times never fall along the series, so the newest entry is the one this point belongs to.
      out.columns.push_back({c, p.v, p.v, p.v, p.v});
    }
    ColumnValues& column = out.columns.back();
    column.min = std::min(column.min, p.v);
    column.max = std::max(column.max, p.v);
    column.last = p.v;
  }
  return out;
}

void ExpectSame(const Reduction& got, const Reduction& want, const std::string& what) {
  // The sizes must agree before the loop indexes both lists. An ASSERT leaves only this function,
  // so the caller goes on to its next window.
  ASSERT_EQ(got.columns.size(), want.columns.size()) << what;
  for (std::size_t k = 0; k < got.columns.size(); ++k) {
    const ColumnValues& g = got.columns[k];
    const ColumnValues& w = want.columns[k];
    ASSERT_EQ(g.column, w.column) << what << " entry " << k;
    ASSERT_EQ(g.first, w.first) << what << " column " << g.column;
    ASSERT_EQ(g.min, w.min) << what << " column " << g.column;
    ASSERT_EQ(g.max, w.max) << what << " column " << g.column;
    ASSERT_EQ(g.last, w.last) << what << " column " << g.column;
  }
  ASSERT_EQ(got.before.has_value(), want.before.has_value()) << what;
  if (got.before) {
    // Compared by number, because several points may share one time.
    EXPECT_EQ(got.before->seq, want.before->seq) << what;
  }
  ASSERT_EQ(got.after.has_value(), want.after.has_value()) << what;
  if (got.after) {
    EXPECT_EQ(got.after->seq, want.after->seq) << what;
  }
}

// 20,000 points of a random walk, with runs of equal times and gaps, so
// columns of one point, of hundreds and of none all occur, and the block
// summaries are crossed at every alignment.
Series Walk(std::uint64_t seed, std::size_t count, std::uint64_t firstSeq = 0) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  Series series;
  double t = 0;
  double v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Of the 16 kinds, one makes a gap, three repeat the time and twelve step by 0.001.
    const auto kind = random() % 16;
    if (kind == 0) {
      t += 5.0;  // a gap
    } else if (kind > 3) {
      t += 0.001;  // kinds 1..3: the same time again
    }
    v += step(random);
    series.Append(t, v, firstSeq + i);
  }
  return series;
}

TEST(PlotSeries, ReductionMatchesBruteForceForEveryWidthAndWindow) {
  Series series = Walk(7, 20'000);
  const double end = series.At(series.Size() - 1).t;
  struct Window {
    const char* name;
    double t0;
    double t1;
  };
  // The whole window ends a little past the last point because t1 is excluded. The narrow one
  // starts 1e-5 after a point, while the next later time is at least about 0.001 away, so it holds
  // no point.
  const Window windows[] = {
      {"whole", 0, end + 1e-9},
      {"inside", end * 0.3, end * 0.61},
      {"a point's own time on the edges", series.At(5000).t, series.At(9000).t},
      {"before every point", -10, -1},
      {"after every point", end + 1, end + 2},
      {"narrower than a point's gap", series.At(100).t + 1e-5, series.At(100).t + 2e-5},
  };
  // With 30,000 columns for 20,000 points, at least a third of the columns stay empty.
  for (const int columns : {1, 2, 7, 63, 64, 65, 1600, 1601, 30'000}) {
    for (const Window& window : windows) {
      Reduction got;
      series.Reduce(window.t0, window.t1, columns, got);
      ExpectSame(got, BruteForce(series, window.t0, window.t1, columns),
                 std::string(window.name) + ", " + std::to_string(columns) + " columns");
    }
  }
}

TEST(PlotSeries, RangeMatchesBruteForceAfterTheFrontWasDropped) {
  // Drops leave the oldest point held in the middle of a block, and points
  // at the front of the vector that are no longer held: neither may count.
  Series series = Walk(11, 30'000);
  std::mt19937_64 random(3);
  // The drops add up on one series and name a point number, not a count: going from 4097 to 9000
  // removes 4903 points. Walk numbers from 0 here, so the first point held has the number dropped
  // to.
  for (const std::uint64_t drop : {0U, 1U, 63U, 4097U, 9000U, 12'345U}) {
    series.DropBefore(drop);
    ASSERT_EQ(series.At(0).seq, drop);
    for (int round = 0; round < 300; ++round) {
      std::size_t i = random() % series.Size();
      std::size_t j = random() % series.Size();
      if (i > j) {
        std::swap(i, j);
      }
      // Makes j an exclusive end, so the range holds a point even when both draws were equal.
      ++j;
      MinMax want{std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};
      for (std::size_t k = i; k < j; ++k) {
        want.min = std::min(want.min, series.At(k).v);
        want.max = std::max(want.max, series.At(k).v);
      }
      const MinMax got = series.Range(i, j);
      ASSERT_EQ(got.min, want.min) << "drop " << drop << " [" << i << ", " << j << ")";
      ASSERT_EQ(got.max, want.max) << "drop " << drop << " [" << i << ", " << j << ")";
    }
  }
  // Appending after the drops keeps the blocks aligned.
  for (std::uint64_t k = 0; k < 5000; ++k) {
    // Numbers go on after the walk's last, 29,999. The value lies far below anything a walk with
    // steps under 1 can reach, so the minimum below must come from these points.
    series.Append(1e6 + static_cast<double>(k), -1e9, 30'000 + k);
  }
  EXPECT_EQ(series.Range(0, series.Size()).min, -1e9);
  // Past the last number, 34,999, so nothing is left.
  series.DropBefore(1'000'000);
  EXPECT_TRUE(series.Empty());
}

TEST(PlotSeries, SmallCasesByHand) {
  Series series;
  series.Append(0, 1, 0);
  series.Append(1, 5, 1);
  series.Append(2, 3, 2);
  series.Append(3, 2, 3);
  series.Append(2.5, 9, 4);                                       // earlier than the last: put at 3
  series.Append(4, std::numeric_limits<double>::quiet_NaN(), 5);  // left out
  ASSERT_EQ(series.Size(), 5U);
  EXPECT_EQ(series.At(4).t, 3);

  Reduction r;
  // The edge between the columns is at 2: the first takes 1 and 5, the second 3, 2 and 9.
  series.Reduce(0, 4, 2, r);
  ASSERT_EQ(r.columns.size(), 2U);
  EXPECT_EQ(r.columns[0].first, 1);
  EXPECT_EQ(r.columns[0].min, 1);
  EXPECT_EQ(r.columns[0].max, 5);
  EXPECT_EQ(r.columns[0].last, 5);
  EXPECT_EQ(r.columns[1].first, 3);
  EXPECT_EQ(r.columns[1].min, 2);
  EXPECT_EQ(r.columns[1].max, 9);
  EXPECT_EQ(r.columns[1].last, 9);
  EXPECT_FALSE(r.before);
  // The point left out at 4 would have shown up here.
  EXPECT_FALSE(r.after);

  // The same Reduction is used again: its two old columns must be gone.
  series.Reduce(1.5, 2.2, 3, r);
  ASSERT_EQ(r.columns.size(), 1U);
  EXPECT_EQ(r.columns[0].column, 2);  // 2.0 is in [1.5 + 2 * 0.7 / 3, 2.2)
  EXPECT_EQ(r.before->v, 5);
  // Two points lie at 3, with values 2 and 9; the first of them is the one after the window.
  EXPECT_EQ(r.after->v, 2);

  // A value holds until the next point: 1.99 still gives the point at 1, and before the first
  // point there is none.
  EXPECT_FALSE(series.ValueAt(-0.1));
  EXPECT_EQ(series.ValueAt(1.99)->v, 5);
  EXPECT_EQ(series.ValueAt(2)->v, 3);
  EXPECT_EQ(series.ValueAt(100)->v, 9);
}

TEST(PlotAxes, NiceAxesAndLabels) {
  struct Case {
    double low, high;
    int most;
    double wantLow, wantHigh, wantStep;
  };
  // The step is the result of the limit: for 1000 to 16383.75 in 6, steps of 2000 would need nine
  // of them up to 18000, so 5000 is expected. Equal ends are widened, as 5 to 4..6.
  const Case cases[] = {
      {0.3, 9.7, 5, 0, 10, 2},
      {-0.013, 0.04, 4, -0.02, 0.04, 0.02},
      {5, 5, 5, 4, 6, 0.5},
      {0, 0, 5, -1, 1, 0.5},
      {9.7, 0.3, 5, 0, 10, 2},  // the ends the other way round
      {1000, 16383.75, 6, 0, 20000, 5000},
      {-1e-300, 1e-300, 4, 0, 0, 0},             // only that it holds both
      {1e300, 1e300 * (1 + 4e-16), 5, 0, 0, 0},  // steps below the doubles' precision
      {-5e18, -5e18 + 2048, 4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const AxisTicks axis = NiceAxis(c.low, c.high, c.most);
    const std::string what = std::to_string(c.low) + ".." + std::to_string(c.high);
    EXPECT_LE(axis.low, std::min(c.low, c.high)) << what;
    EXPECT_GE(axis.high, std::max(c.low, c.high)) << what;
    // There is one tick more than steps, and one step above the limit is allowed: a limit of 5
    // permits seven ticks.
    EXPECT_LE(static_cast<int>(axis.values.size()) - 1, c.most + 1) << what;
    ASSERT_GE(axis.values.size(), 2U) << what;
    EXPECT_DOUBLE_EQ(axis.values.front(), axis.low) << what;
    EXPECT_DOUBLE_EQ(axis.values.back(), axis.high) << what;
    // A step of 0 in the table means that only the general checks above apply.
    if (c.wantStep != 0) {
      EXPECT_DOUBLE_EQ(axis.step, c.wantStep) << what;
      EXPECT_DOUBLE_EQ(axis.low, c.wantLow) << what;
      EXPECT_DOUBLE_EQ(axis.high, c.wantHigh) << what;
    }
  }
  // Here the ends stay as given and the ticks lie within them, from 0.2 to 0.8.
  const AxisTicks inside = TicksInside(0.13, 0.91, 4);
  EXPECT_EQ(inside.low, 0.13);
  EXPECT_EQ(inside.high, 0.91);
  ASSERT_EQ(inside.values.size(), 4U);
  EXPECT_DOUBLE_EQ(inside.values.front(), 0.2);
  EXPECT_DOUBLE_EQ(inside.values.back(), 0.8);

  // The step sets the decimals: one for 0.2, none for 500. A tick that rounding left at -1e-17
  // must not show a minus sign.
  EXPECT_EQ(TickLabel(0.2, 0.2), "0.2");
  EXPECT_EQ(TickLabel(-0.02, 0.02), "-0.02");
  EXPECT_EQ(TickLabel(1000, 500), "1000");
  EXPECT_EQ(TickLabel(-1e-17, 0.1), "0.0");
  EXPECT_EQ(TickLabel(2.5, 0.5), "2.5");
  EXPECT_EQ(TickLabel(1.5e18, 5e17), "1.5e+18");
  EXPECT_EQ(TickLabel(1e300, 1e299), "1e+300");
  EXPECT_EQ(TickLabel(2.5e-9, 5e-10), "2.5e-09");
  EXPECT_EQ(TickLabel(1'700'000'000'000'123.0, 1), "1700000000000123");
}

}  // namespace
}  // namespace tarvik::plot
