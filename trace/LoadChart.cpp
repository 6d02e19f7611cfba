/*
 * Turns a list of load values into rectangles, ticks and labels, keeping no state between calls.
 * The scale comes first, from the shown values alone, then the plot's frame, and ticks and bars
 * are placed from that frame. Everything is in whole pixels, with rounding chosen so that the
 * ticks meet the frame and neighbouring bars meet each other.
 */
#include "trace/LoadChart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tarvik::trace {
namespace {

// Space around the chart's contents, and between a label and the plot.
constexpr int kPad = 2;
constexpr int kLabelGap = 4;
// The time axis: a tick every 15 s.
constexpr int kTimeStep = 15;

// %g prints 5 without decimals but keeps the halves of the odd scales, 2.5 and 12.5.
std::string PercentLabel(double value) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%g %%", value);
  return text.data();
}

std::string SecondsLabel(int secondsAgo) {
  if (secondsAgo == 0) {
    return "now";
  }
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "-%d s", secondsAgo);
  return text.data();
}

}  // namespace

// A value equal to a step stays on it: 10.0 gives 10, 10.1 gives 25. An empty list gives 5.
double LoadScaleTop(const std::vector<double>& loads) {
  const double highest = loads.empty() ? 0.0 : *std::max_element(loads.begin(), loads.end());
  for (const double top : {5.0, 10.0, 25.0, 50.0}) {
    if (highest <= top) {
      return top;
    }
  }
  return 100.0;
}

LoadChartLayout LayOutLoadChart(const std::vector<double>& loads, int width, int height,
                                int labelWidth, int textHeight) {
  LoadChartLayout layout;
  const std::size_t shown = std::min<std::size_t>(loads.size(), kChartSeconds);
  // Copied before the scale is chosen, so a peak older than 60 s no longer holds the scale up.
  const std::vector<double> last(loads.end() - static_cast<std::ptrdiff_t>(shown), loads.end());
  layout.top = LoadScaleTop(last);

  // The plot's frame; bars and grid lines lie inside it.
  ChartRect& plot = layout.plot;
  plot.left = kPad + labelWidth + kLabelGap;
  plot.top = kPad + textHeight / 2;
  // At least two pixels each way, so the inner sizes below never go negative in a tiny chart.
  plot.right = std::max(plot.left + 2, width - kPad);
  plot.bottom = std::max(plot.top + 2, height - kPad - textHeight - 1);
  // The frame's lines are its outer pixels: the bottom one is the 0 % line.
  const int innerLeft = plot.left + 1;
  const int innerWidth = plot.right - plot.left - 2;
  const int baseline = plot.bottom - 1;
  const int innerHeight = plot.bottom - plot.top - 2;

  for (const double fraction : {1.0, 0.5, 0.0}) {
    ChartTick tick;
    // The extra 1 brings the 100 % tick onto the frame's top line: with plot.top 8 and plot.bottom
    // 110, the ticks fall at 8, 58 and 109.
    tick.at = baseline - static_cast<int>(std::lround(fraction * (innerHeight + 1)));
    tick.label = PercentLabel(layout.top * fraction);
    tick.anchor = ChartTick::Anchor::Right;
    tick.box = {kPad, tick.at - textHeight / 2, plot.left - kLabelGap,
                tick.at - textHeight / 2 + textHeight};
    layout.loadTicks.push_back(std::move(tick));
  }

  // The pixels of 15 s. Each label gets half of it on either side, the end ones only inwards, so
  // the boxes do not overlap.
  const int span = innerWidth * kTimeStep / kChartSeconds;
  for (int ago = kChartSeconds; ago >= 0; ago -= kTimeStep) {
    ChartTick tick;
    tick.at = innerLeft + innerWidth * (kChartSeconds - ago) / kChartSeconds;
    tick.label = SecondsLabel(ago);
    const int top = plot.bottom + 1;
    if (ago == kChartSeconds) {
      tick.anchor = ChartTick::Anchor::Left;
      tick.box = {tick.at, top, tick.at + span / 2, top + textHeight};
    } else if (ago == 0) {
      tick.anchor = ChartTick::Anchor::Right;
      tick.box = {tick.at - span / 2, top, tick.at, top + textHeight};
    } else {
      tick.box = {tick.at - span / 2, top, tick.at + span / 2, top + textHeight};
    }
    layout.timeTicks.push_back(std::move(tick));
  }

  // A gap between bars once they are wide enough to spare one.
  const int gap = innerWidth / kChartSeconds >= 3 ? 1 : 0;
  // Fewer values stand at the right: ten of them take slots 50 to 59.
  const std::size_t first = kChartSeconds - shown;
  for (std::size_t i = 0; i < shown; ++i) {
    const double percent = std::clamp(last[i], 0.0, layout.top);
    // A load under half a pixel rounds to 0 and gets no bar.
    const int bar = static_cast<int>(std::lround(percent * innerHeight / layout.top));
    if (bar == 0) {
      continue;
    }
    const auto slot = static_cast<int>(first + i);
    // Multiplying before dividing makes each slot end where the next begins: 100 pixels give 0-1,
    // 1-3, 3-5 and so on, with no drift.
    const int left = innerLeft + innerWidth * slot / kChartSeconds;
    const int right = innerLeft + innerWidth * (slot + 1) / kChartSeconds - gap;
    // Keeps a bar one pixel wide where the plot has fewer pixels than seconds.
    layout.bars.push_back({left, baseline - bar, std::max(left + 1, right), baseline});
  }
  return layout;
}

}  // namespace tarvik::trace
