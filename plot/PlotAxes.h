// Nice ticks for an axis: steps of 1, 2 or 5 times a power of ten, labels
// with as many decimals as the step needs.
//
//   NiceAxis(0.3, 9.7, 5)     -> 0 to 10, step 2: "0", "2", "4", "6", "8", "10"
//   NiceAxis(-0.013, 0.04, 4) -> -0.02 to 0.04, step 0.02
//   NiceAxis(5, 5, 5)         -> 4 to 6 (a flat line gets room around it)
#pragma once

#include <string>
#include <vector>

namespace tarvik::plot {

struct AxisTicks {
  double low = 0;
  double high = 1;
  double step = 1;
  std::vector<double> values;  // low, low + step, ..., high
};

// The smallest axis of nice ticks, at most about `most` steps, that holds
// [low, high].
[[nodiscard]] AxisTicks NiceAxis(double low, double high, int most);
// The ticks of step `step` inside [low, high] (the axis stays where a zoom
// or a pan put it, only the labels are nice).
[[nodiscard]] AxisTicks TicksInside(double low, double high, int most);
// "2.5", "-0.02", "1000": `value` with the decimals of `step`; a number of
// 1e12 and above or below 1e-6 in the exponent form ("1.5e+18").
[[nodiscard]] std::string TickLabel(double value, double step);

}  // namespace tarvik::plot
