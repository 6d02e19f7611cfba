/*
 * Paints a bar chart from a list of values and holds no geometry of its own. SetValues stores the
 * values and asks for a repaint; paintEvent then has the layout computed afresh for the present
 * size and font, and draws it from back to front. A change of size or font therefore needs no
 * extra bookkeeping.
 */
#include "platform/qt/LoadChart.h"

#include <QPainter>

#include <utility>

#include "trace/LoadChart.h"

namespace tarvik::qt {
namespace {

// The right and bottom edges are exclusive, so their difference from left and top is the size: 10
// to 14 is 4 pixels wide.
QRect RectOf(const trace::ChartRect& rect) {
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

Qt::Alignment AlignmentOf(trace::ChartTick::Anchor anchor) {
  switch (anchor) {
    case trace::ChartTick::Anchor::Left:
      return Qt::AlignLeft | Qt::AlignVCenter;
    case trace::ChartTick::Anchor::Right:
      return Qt::AlignRight | Qt::AlignVCenter;
    // Centre leaves the switch for the return below, which also gives every path a value.
    case trace::ChartTick::Anchor::Centre:
      break;
  }
  return Qt::AlignCenter;
}

}  // namespace

LoadChart::LoadChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("loadChart"));
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  setFont(small);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(
      QStringLiteral("Bus load in % of the bit rate set at Init, one bar a second, "
                     "the last 60 s"));
}

// Equal values cause no repaint, so this can be called often at little cost.
void LoadChart::SetValues(std::vector<double> values) {
  if (values == values_) {
    return;
  }
  values_ = std::move(values);
  update();
}

// Room for 60 bars of 4 pixels beside the widest load label, and for the
// plot and the time labels below it.
QSize LoadChart::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  return {trace::kChartSeconds * 4 + metrics.horizontalAdvance(QStringLiteral("100 %")) + 12,
          metrics.height() * 2 + 56};
}

// The same as sizeHint, as the Fixed policy leaves the chart no other size to take.
QSize LoadChart::minimumSizeHint() const {
  return sizeHint();
}

void LoadChart::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const QFontMetrics metrics = fontMetrics();
  // The label width is measured on the same "100 %" as in sizeHint; change both together, or the
  // plot no longer gets the room reserved for it.
  const trace::LoadChartLayout layout =
      trace::LayOutLoadChart(values_, width(), height(),
                             metrics.horizontalAdvance(QStringLiteral("100 %")), metrics.height());
  const QRect plot = RectOf(layout.plot);
  painter.fillRect(plot, palette().base());

  painter.setPen(palette().color(QPalette::Midlight));
  for (const trace::ChartTick& tick : layout.timeTicks) {
    painter.drawLine(tick.at, plot.top(), tick.at, plot.bottom());
  }
  for (const trace::ChartTick& tick : layout.loadTicks) {
    painter.drawLine(plot.left(), tick.at, plot.right(), tick.at);
  }
  const QColor bar = palette().color(QPalette::Highlight);
  for (const trace::ChartRect& each : layout.bars) {
    painter.fillRect(RectOf(each), bar);
  }
  painter.setPen(palette().color(QPalette::Mid));
  // A one pixel pen draws a rectangle one pixel wider and higher than its size, so it is shrunk by
  // 1 to stay within the plot. It comes after the bars, so that they do not cover the frame.
  painter.drawRect(plot.adjusted(0, 0, -1, -1));

  painter.setPen(palette().color(QPalette::WindowText));
  for (const auto* ticks : {&layout.loadTicks, &layout.timeTicks}) {
    for (const trace::ChartTick& tick : *ticks) {
      painter.drawText(
          RectOf(tick.box), static_cast<int>(AlignmentOf(tick.anchor)),
          QString::fromLatin1(tick.label.data(), static_cast<qsizetype>(tick.label.size())));
    }
  }
}

}  // namespace tarvik::qt
