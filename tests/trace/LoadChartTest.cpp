// The strip chart's layout: the scale chosen for the loads shown, the labels
// of both axes, and the bars in the chart's pixels.
#include "trace/LoadChart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik::trace {
namespace {

std::vector<std::string> Labels(const std::vector<ChartTick>& ticks) {
  std::vector<std::string> labels;
  labels.reserve(ticks.size());
  for (const ChartTick& tick : ticks) {
    labels.push_back(tick.label);
  }
  return labels;
}

TEST(LoadChartTest, TheScaleIsTheFirstStepThatHoldsEveryLoad) {
  struct Case {
    std::vector<double> loads;
    double top;
    std::vector<std::string> labels;
  };
  for (const Case& c : std::vector<Case>{
           {{}, 5, {"5 %", "2.5 %", "0 %"}},
           {{0.2, 4.9}, 5, {"5 %", "2.5 %", "0 %"}},
           {{5.0}, 5, {"5 %", "2.5 %", "0 %"}},
           {{5.01}, 10, {"10 %", "5 %", "0 %"}},
           {{7.3, 1.0}, 10, {"10 %", "5 %", "0 %"}},
           {{24.0}, 25, {"25 %", "12.5 %", "0 %"}},
           {{26.0}, 50, {"50 %", "25 %", "0 %"}},
           {{50.5}, 100, {"100 %", "50 %", "0 %"}},
           // More than the bit rate carries (a wrong rate set): drawn at the top.
           {{2471.6}, 100, {"100 %", "50 %", "0 %"}},
       }) {
    const LoadChartLayout layout = LayOutLoadChart(c.loads, 300, 84, 30, 12);
    EXPECT_EQ(layout.top, c.top) << (c.loads.empty() ? 0 : c.loads.back());
    EXPECT_EQ(Labels(layout.loadTicks), c.labels);
  }
  // Only the last minute counts: an old peak leaves the scale with it.
  std::vector<double> loads(61, 1.0);
  loads.front() = 80.0;
  EXPECT_EQ(LoadScaleTop(std::vector<double>(loads.begin() + 1, loads.end())), 5.0);
  EXPECT_EQ(LayOutLoadChart(loads, 300, 84, 30, 12).top, 5.0);
}

TEST(LoadChartTest, AxesAndBarsInTheChartsPixels) {
  // 300 x 84 pixels, labels 30 wide and 12 high: the plot's frame from x 36
  // to 297 (260 inside: 60 bars of 4 or 5 pixels), y 8 to 68.
  std::vector<double> loads(kChartSeconds, 0.0);
  loads.back() = 10.0;           // the newest second: the whole height
  loads[kChartSeconds - 2] = 5;  // the one before: half of it
  const LoadChartLayout layout = LayOutLoadChart(loads, 300, 84, 30, 12);
  EXPECT_EQ(layout.plot, (ChartRect{36, 8, 298, 69}));
  ASSERT_EQ(layout.loadTicks.size(), 3U);
  EXPECT_EQ(layout.loadTicks[0].at, 8);   // the top line
  EXPECT_EQ(layout.loadTicks[2].at, 68);  // the bottom line: 0 %
  EXPECT_EQ(layout.loadTicks[1].at, 38);
  for (const ChartTick& tick : layout.loadTicks) {
    EXPECT_EQ(tick.anchor, ChartTick::Anchor::Right);
    EXPECT_EQ(tick.box.right, 32) << tick.label;  // ends before the plot
    EXPECT_GE(tick.box.top, 0) << tick.label;
  }

  EXPECT_EQ(Labels(layout.timeTicks),
            (std::vector<std::string>{"-60 s", "-45 s", "-30 s", "-15 s", "now"}));
  EXPECT_EQ(layout.timeTicks.front().at, 37);
  EXPECT_EQ(layout.timeTicks.back().at, 297);
  EXPECT_EQ(layout.timeTicks.front().anchor, ChartTick::Anchor::Left);
  EXPECT_EQ(layout.timeTicks.back().anchor, ChartTick::Anchor::Right);
  for (const ChartTick& tick : layout.timeTicks) {
    // Below the plot, inside the chart.
    EXPECT_GE(tick.box.top, layout.plot.bottom) << tick.label;
    EXPECT_LE(tick.box.bottom, 84) << tick.label;
    EXPECT_GE(tick.box.left, 0) << tick.label;
    EXPECT_LE(tick.box.right, 300) << tick.label;
  }

  // Empty seconds have no bar; the newest stands at the right edge, the
  // whole height inside the frame, with a pixel's gap before the next.
  ASSERT_EQ(layout.bars.size(), 2U);
  EXPECT_EQ(layout.bars[1], (ChartRect{292, 9, 296, 68}));
  EXPECT_EQ(layout.bars[0].top, 38);
  EXPECT_EQ(layout.bars[0].bottom, 68);
  EXPECT_EQ(layout.bars[0].right, 291);
}

// A history shorter than a minute stands at the right; a chart too small for
// its labels still gives a plot that is not inside out.
TEST(LoadChartTest, AShortHistoryAndATinyChart) {
  const LoadChartLayout few = LayOutLoadChart({5.0, 5.0}, 300, 84, 30, 12);
  ASSERT_EQ(few.bars.size(), 2U);
  EXPECT_EQ(few.bars[1].right, 296);
  EXPECT_EQ(few.bars[0].right, 291);

  const LoadChartLayout tiny = LayOutLoadChart(std::vector<double>(60, 3.0), 10, 10, 30, 12);
  EXPECT_GT(tiny.plot.right, tiny.plot.left);
  EXPECT_GT(tiny.plot.bottom, tiny.plot.top);
  for (const ChartRect& bar : tiny.bars) {
    EXPECT_GT(bar.right, bar.left);
    EXPECT_GE(bar.bottom, bar.top);
  }
}

}  // namespace
}  // namespace tarvik::trace
