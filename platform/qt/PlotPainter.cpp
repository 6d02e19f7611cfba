#include "platform/qt/PlotPainter.h"

#include <QPainter>
#include <QPoint>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::qt {
namespace {

QRect RectOf(const plot::PlotRect& rect) {
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int AlignmentOf(plot::PlotLabel::Anchor anchor) {
  switch (anchor) {
    case plot::PlotLabel::Anchor::Left:
      return Qt::AlignLeft | Qt::AlignVCenter;
    case plot::PlotLabel::Anchor::Right:
      return Qt::AlignRight | Qt::AlignVCenter;
    case plot::PlotLabel::Anchor::Centre:
      break;
  }
  return Qt::AlignCenter;
}

void DrawLabel(QPainter& painter, const plot::PlotLabel& label) {
  if (!label.text.empty()) {
    painter.drawText(RectOf(label.box), AlignmentOf(label.anchor) | Qt::TextDontClip,
                     Text(label.text));
  }
}

}  // namespace

plot::TextMetrics PlotMetrics(const QFontMetrics& metrics) {
  return {[metrics](std::string_view text) { return metrics.horizontalAdvance(Text(text)); },
          metrics.height()};
}

void PaintPlot(QPainter& painter, const plot::PlotLayout& layout, const QPalette& palette,
               const QRect& area) {
  painter.fillRect(area, palette.window());
  const QRect plot = RectOf(layout.plot);
  painter.fillRect(plot, palette.base());

  painter.setPen(palette.color(QPalette::Midlight));
  for (const plot::PlotTick& tick : layout.timeTicks) {
    painter.drawLine(tick.at, plot.top(), tick.at, plot.bottom());
  }
  if (!layout.series.empty()) {
    for (const plot::PlotTick& tick : layout.series.front().ticks) {
      painter.drawLine(plot.left(), tick.at, plot.right(), tick.at);
    }
  }

  // The lines, clipped to the plot: what runs on beyond its edges is cut.
  std::vector<QPoint> points;
  painter.save();
  painter.setClipRect(plot);
  for (const plot::SeriesLayout& series : layout.series) {
    points.clear();
    points.reserve(series.line.size());
    for (const plot::PlotPixel& p : series.line) {
      points.emplace_back(p.x, p.y);
    }
    painter.setPen(QPen(QColor(QRgb(series.color)), 1));
    if (points.size() == 1) {
      painter.drawPoint(points.front());
    } else if (!points.empty()) {
      painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    }
  }
  painter.restore();
  painter.setPen(palette.color(QPalette::Mid));
  painter.drawRect(plot.adjusted(0, 0, -1, -1));

  // Each value axis in its series' colour, the legend above the plot.
  for (const plot::SeriesLayout& series : layout.series) {
    const QColor colour{QRgb(series.color)};
    painter.setPen(colour);
    const bool onLeft = series.axisX <= layout.plot.left;
    const int tickEnd = onLeft ? series.axisX - 4 : series.axisX + 4;
    painter.drawLine(series.axisX, plot.top(), series.axisX, plot.bottom());
    for (const plot::PlotTick& tick : series.ticks) {
      painter.drawLine(series.axisX, tick.at, tickEnd, tick.at);
      DrawLabel(painter, tick.label);
    }
    DrawLabel(painter, series.title);
    painter.fillRect(RectOf(series.swatch), colour);
    DrawLabel(painter, series.legend);
  }

  painter.setPen(palette.color(QPalette::WindowText));
  for (const plot::PlotTick& tick : layout.timeTicks) {
    painter.drawLine(tick.at, plot.bottom() + 1, tick.at, plot.bottom() + 3);
    DrawLabel(painter, tick.label);
  }

  if (layout.cursorX) {
    painter.setPen(QPen(palette.color(QPalette::WindowText), 1, Qt::DashLine));
    painter.drawLine(*layout.cursorX, plot.top(), *layout.cursorX, plot.bottom());
    painter.fillRect(RectOf(layout.cursorLabel.box), palette.toolTipBase());
    painter.setPen(palette.color(QPalette::ToolTipText));
    DrawLabel(painter, layout.cursorLabel);
  }
  if (layout.box) {
    QColor fill = palette.color(QPalette::Highlight);
    fill.setAlpha(48);
    painter.fillRect(RectOf(*layout.box), fill);
    painter.setPen(QPen(palette.color(QPalette::Highlight), 1, Qt::DashLine));
    painter.drawRect(RectOf(*layout.box).adjusted(0, 0, -1, -1));
  }
  if (!layout.hint.text.empty()) {
    painter.setPen(palette.color(QPalette::PlaceholderText));
    DrawLabel(painter, layout.hint);
  }
}

}  // namespace tarvik::qt
