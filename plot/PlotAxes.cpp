#include "plot/PlotAxes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvik::plot {
namespace {

double NiceStep(double span, int most) {
  if (!(span > 0) || !std::isfinite(span)) {
    return 1;
  }
  const double rough = span / std::max(1, most);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= rough * (1 - 1e-9)) {
      return m * power;
    }
  }
  return 10 * power;
}

// A tick that should be zero but came out as 1e-17.
double Snap(double value, double step) {
  return std::abs(value) < step * 1e-9 ? 0.0 : value;
}

}  // namespace

AxisTicks NiceAxis(double low, double high, int most) {
  if (!std::isfinite(low) || !std::isfinite(high)) {
    low = 0;
    high = 1;
  }
  if (high < low) {
    std::swap(low, high);
  }
  if (high == low) {
    const double room = low == 0 ? 1 : std::abs(low) * 0.2;
    low -= room;
    high += room;
  }
  AxisTicks axis;
  axis.step = NiceStep(high - low, most);
  // Steps far below the values' own precision (1e300 and the next double):
  // counting them would not end, so the ends are the ticks.
  if (std::max(std::abs(low), std::abs(high)) / axis.step > 1e15) {
    axis.low = low;
    axis.high = high;
    axis.step = high - low;
    axis.values = {low, high};
    return axis;
  }
  // Whole steps that hold both ends, not one ulp short of them (0.04 is not
  // -0.02 + 3 x 0.02 in doubles, but it is 2 x 0.02).
  auto first = static_cast<long long>(std::llround(low / axis.step));
  while (static_cast<double>(first) * axis.step > low) {
    --first;
  }
  auto last = static_cast<long long>(std::llround(high / axis.step));
  while (static_cast<double>(last) * axis.step < high) {
    ++last;
  }
  for (long long k = first; k <= last; ++k) {
    axis.values.push_back(Snap(static_cast<double>(k) * axis.step, axis.step));
  }
  axis.low = axis.values.front();
  axis.high = axis.values.back();
  return axis;
}

AxisTicks TicksInside(double low, double high, int most) {
  AxisTicks axis;
  if (!std::isfinite(low) || !std::isfinite(high) || !(high > low)) {
    return NiceAxis(low, high, most);
  }
  axis.low = low;
  axis.high = high;
  axis.step = NiceStep(high - low, most);
  const double first = std::ceil(low / axis.step - 1e-9);
  for (double k = first; k * axis.step <= high * (1 + 1e-12) + axis.step * 1e-9; k += 1) {
    axis.values.push_back(Snap(k * axis.step, axis.step));
    if (axis.values.size() > 1000) {
      break;
    }
  }
  return axis;
}

std::string TickLabel(double value, double step) {
  const double size = std::max(std::abs(value), std::abs(step));
  if (std::isfinite(size) && (size >= 1e12 || (size > 0 && size < 1e-6))) {
    // Too many digits to write out: as many significant ones as the step
    // tells apart ("1.5e+18", "2.5e-09").
    const int digits =
        step > 0 && std::isfinite(step)
            ? std::clamp(static_cast<int>(std::ceil(std::log10(size / step) - 1e-9)) + 1, 1, 17)
            : 6;
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, Snap(value, step));
    return text;
  }
  int decimals = 0;
  if (step > 0 && std::isfinite(step)) {
    decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 12);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, Snap(value, step));
  std::string label = text;
  if (label.starts_with("-") && label.find_first_not_of("-0.") == std::string::npos) {
    label.erase(0, 1);
  }
  return label;
}

}  // namespace tarvik::plot
