#include "platform/qt/LoadChart.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarvik::qt {
namespace {

// A minute of seconds: the chart's width in bars, whatever it is given.
constexpr int kSeconds = 60;

// The chart's top in percent: the first of these steps that holds every
// value, so that a bus at a few percent still shows its shape.
double ScaleTop(const std::vector<double>& values) {
  const double highest = values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
  for (const double top : {10.0, 25.0, 50.0}) {
    if (highest <= top) {
      return top;
    }
  }
  return 100.0;
}

}  // namespace

LoadChart::LoadChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("loadChart"));
  setMinimumSize(kSeconds * 2 + 2, 32);
  setToolTip(QStringLiteral("Bus load over the last 60 s"));
}

void LoadChart::SetValues(std::vector<double> values) {
  if (values == values_) {
    return;
  }
  values_ = std::move(values);
  update();
}

QSize LoadChart::sizeHint() const {
  return {kSeconds * 3 + 2, 40};
}

void LoadChart::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect area = rect().adjusted(0, 0, -1, -1);
  painter.fillRect(area, palette().base());
  painter.setPen(palette().color(QPalette::Mid));
  // Grid lines at 25 % steps.
  for (int step = 1; step < 4; ++step) {
    const int y = area.bottom() - area.height() * step / 4;
    painter.drawLine(area.left(), y, area.right(), y);
  }
  painter.drawRect(area);

  const double top = ScaleTop(values_);
  const QRect inner = area.adjusted(1, 1, 0, 0);
  const double barWidth = static_cast<double>(inner.width()) / kSeconds;
  const int shown = std::min<int>(kSeconds, static_cast<int>(values_.size()));
  const std::size_t first = values_.size() - static_cast<std::size_t>(shown);
  const QColor bar = palette().color(QPalette::Highlight);
  for (int i = 0; i < shown; ++i) {
    const double percent = std::clamp(values_[first + static_cast<std::size_t>(i)], 0.0, top);
    const int height = static_cast<int>(std::lround(percent * inner.height() / top));
    if (height == 0) {
      continue;
    }
    // Right-aligned: the newest second is always at the right edge.
    const double left = inner.left() + (kSeconds - shown + i) * barWidth;
    const QRectF column(left, inner.bottom() + 1 - height, std::max(1.0, barWidth - 0.5), height);
    painter.fillRect(column, bar);
  }
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.8);
  painter.setFont(small);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(inner.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("%1 %").arg(top, 0, 'f', 0));
}

}  // namespace tarvik::qt
