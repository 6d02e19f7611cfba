// The strip chart of bus load that both trace windows draw beside their
// status line, laid out in the chart's own pixels: the scale, the grid, the
// labels of both axes and one bar a second, newest on the right. The hosts
// measure their font and paint what this gives; they choose nothing.
//
//   highest load of the last 60 s 7.3 %  -> scale 0 to 10 %
//   left of the plot: "10 %", "5 %", "0 %"; below it: "-60 s", "-45 s",
//   "-30 s", "-15 s", "now"
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvik::trace {

// Right and bottom are just outside: {0, 0, 2, 1} is two pixels.
struct ChartRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const ChartRect&, const ChartRect&) = default;
};

// A tick of an axis: where its grid line goes (a y on the load axis, an x on
// the time axis) and its label, drawn at that place on the label's `anchor`
// side (the load labels end at the plot's left edge, the time labels are
// centred under their tick, the first and the last kept inside the chart).
// The plot's frame is drawn on its outer pixels; its bottom line is 0 %.
struct ChartTick {
  enum class Anchor { Left, Centre, Right };
  int at = 0;
  std::string label;
  // Where the label goes: against the box's side of `anchor` (or in its
  // middle), centred from top to bottom.
  ChartRect box;
  Anchor anchor = Anchor::Centre;
};

struct LoadChartLayout {
  // The scale's top in percent.
  double top = 0;
  ChartRect plot;
  std::vector<ChartTick> loadTicks;
  std::vector<ChartTick> timeTicks;
  // Each second's bar inside the plot, oldest first; an empty one (no load)
  // is left out.
  std::vector<ChartRect> bars;
};

inline constexpr int kChartSeconds = 60;

// The scale that holds every value: the first of 5, 10, 25, 50 and 100 % (a
// load above 100 % is drawn at the top).
[[nodiscard]] double LoadScaleTop(const std::vector<double>& loads);

// `loads` in percent, oldest first, at most the last kChartSeconds used (fewer
// stand at the right). The chart is `width` x `height` pixels; `labelWidth`
// is the width of the widest load label ("100 %") and `textHeight` the
// height of a line of the labels' font.
[[nodiscard]] LoadChartLayout LayOutLoadChart(const std::vector<double>& loads, int width,
                                              int height, int labelWidth, int textHeight);

}  // namespace tarvik::trace
