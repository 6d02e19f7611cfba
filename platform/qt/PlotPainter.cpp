/*
 * Draws a finished plot layout with QPainter calls from back to front, so later parts cover
 * earlier ones: background, grid, curves, axes with legend, time labels, then cursor, zoom box and
 * hint. Labels go through one helper, which uses either drawText or text shaped earlier and kept
 * in the cache. The cache also serves the measuring functions handed to the plot model. Both sides
 * depend on the cache being set to the font in use before it is asked for a width or a shaped
 * text.
 */
#include "platform/qt/PlotPainter.h"

#include <QPainter>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik::qt {
namespace {

// The right and bottom edges count as exclusive: left 10 and right 110 give a width of 100, and
// QRect::right() then answers 109, not 110.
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

// Where drawText would put the text's top left corner for this alignment.
QPointF Corner(const plot::PlotLabel& label, const QSizeF& size) {
  // QRectF keeps half pixels, and its right() is left plus width. In a box from 10 to 110, a text
  // 30 wide starts at 80 when anchored right and at 45 when centred.
  const QRectF box = RectOf(label.box);
  qreal x = box.left();
  if (label.anchor == plot::PlotLabel::Anchor::Right) {
    x = box.right() - size.width();
  } else if (label.anchor == plot::PlotLabel::Anchor::Centre) {
    x = box.left() + (box.width() - size.width()) / 2;
  }
  return {x, box.top() + (box.height() - size.height()) / 2};
}

void DrawLabel(QPainter& painter, const plot::PlotLabel& label, PlotTextCache* cache) {
  if (label.text.empty()) {
    return;
  }
  if (cache == nullptr) {
    // TextDontClip lets a text wider than its box run over the edge, as drawStaticText does in the
    // cached branch.
    painter.drawText(RectOf(label.box), AlignmentOf(label.anchor) | Qt::TextDontClip,
                     Text(label.text));
    return;
  }
  const QStaticText& shaped = cache->Shaped(label.text);
  painter.drawStaticText(Corner(label, shaped.size()), shaped);
}

}  // namespace

void PlotTextCache::Use(const QFont& font) {
  // Widths and shaped texts hold for one font only, so both maps are dropped together.
  if (font != font_) {
    font_ = font;
    metrics_ = QFontMetrics(font_);
    widths_.clear();
    shaped_.clear();
  }
}

int PlotTextCache::Width(std::string_view text) {
  const std::string key(text);
  if (const auto found = widths_.find(key); found != widths_.end()) {
    return found->second;
  }
  // Texts already kept were answered above, so only a new one can empty the map.
  if (widths_.size() >= kMostTexts) {
    widths_.clear();
  }
  const int width = metrics_.horizontalAdvance(Text(text));
  widths_.emplace(key, width);
  return width;
}

// The reference points into the map and lasts until the map is next cleared, so draw with it
// before calling Shaped or Use again.
const QStaticText& PlotTextCache::Shaped(std::string_view text) {
  std::string key(text);
  if (const auto found = shaped_.find(key); found != shaped_.end()) {
    return found->second;
  }
  if (shaped_.size() >= kMostTexts) {
    shaped_.clear();
  }
  QStaticText shaped(Text(text));
  // By default QStaticText guesses whether a text is rich text; a label that looks like markup
  // must be drawn as it stands, as drawText does.
  shaped.setTextFormat(Qt::PlainText);
  shaped.setPerformanceHint(QStaticText::AggressiveCaching);
  // DrawLabel asks for size() before it draws, so the text must be laid out with this font by now.
  shaped.prepare(QTransform(), font_);
  return shaped_.emplace(std::move(key), std::move(shaped)).first->second;
}

plot::TextMetrics PlotMetrics(const QFontMetrics& metrics) {
  // The metrics are captured by value, so the function stays usable after the argument is gone.
  return {[metrics](std::string_view text) { return metrics.horizontalAdvance(Text(text)); },
          metrics.height()};
}

plot::TextMetrics PlotMetrics(PlotTextCache& cache, const QFont& font) {
  cache.Use(font);
  return {[&cache](std::string_view text) { return cache.Width(text); },
          QFontMetrics(font).height()};
}

void PaintPlot(QPainter& painter, const plot::PlotLayout& layout, const QPalette& palette,
               const QRect& area, PlotTextCache* cache) {
  if (cache != nullptr) {
    cache->Use(painter.font());
  }
  painter.fillRect(area, palette.window());
  const QRect plot = RectOf(layout.plot);
  painter.fillRect(plot, palette.base());

  painter.setPen(palette.color(QPalette::Midlight));
  for (const plot::PlotTick& tick : layout.timeTicks) {
    painter.drawLine(tick.at, plot.top(), tick.at, plot.bottom());
  }
  // Only the first series gives horizontal grid lines, since each series has ticks of its own.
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
    // A polyline needs two points, so a series with a single one is drawn as a dot.
    if (points.size() == 1) {
      painter.drawPoint(points.front());
    } else if (!points.empty()) {
      painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    }
  }
  painter.restore();
  painter.setPen(palette.color(QPalette::Mid));
  // A one-pixel outline reaches one pixel past the rectangle's size; taking 1 off keeps the frame
  // on the plot's own edge pixels.
  painter.drawRect(plot.adjusted(0, 0, -1, -1));

  // Each value axis in its series' colour, the legend above the plot.
  for (const plot::SeriesLayout& series : layout.series) {
    const QColor colour{QRgb(series.color)};
    painter.setPen(colour);
    // Ticks point away from the plot: with its left edge at 60, an axis at 60 has ticks to 56, and
    // one at 700 has ticks to 704.
    const bool onLeft = series.axisX <= layout.plot.left;
    const int tickEnd = onLeft ? series.axisX - 4 : series.axisX + 4;
    painter.drawLine(series.axisX, plot.top(), series.axisX, plot.bottom());
    for (const plot::PlotTick& tick : series.ticks) {
      painter.drawLine(series.axisX, tick.at, tickEnd, tick.at);
      DrawLabel(painter, tick.label, cache);
    }
    DrawLabel(painter, series.title, cache);
    painter.fillRect(RectOf(series.swatch), colour);
    DrawLabel(painter, series.legend, cache);
  }

  painter.setPen(palette.color(QPalette::WindowText));
  for (const plot::PlotTick& tick : layout.timeTicks) {
    // QRect::bottom() is the last row inside, so for a layout bottom of 400 the marks cover rows
    // 400 to 402, just below the plot.
    painter.drawLine(tick.at, plot.bottom() + 1, tick.at, plot.bottom() + 3);
    DrawLabel(painter, tick.label, cache);
  }

  if (layout.cursorX) {
    painter.setPen(QPen(palette.color(QPalette::WindowText), 1, Qt::DashLine));
    painter.drawLine(*layout.cursorX, plot.top(), *layout.cursorX, plot.bottom());
    painter.fillRect(RectOf(layout.cursorLabel.box), palette.toolTipBase());
    painter.setPen(palette.color(QPalette::ToolTipText));
    DrawLabel(painter, layout.cursorLabel, cache);
  }
  if (layout.box) {
    QColor fill = palette.color(QPalette::Highlight);
    // An alpha of 48 out of 255 leaves the curves visible through the box.
    fill.setAlpha(48);
    painter.fillRect(RectOf(*layout.box), fill);
    painter.setPen(QPen(palette.color(QPalette::Highlight), 1, Qt::DashLine));
    painter.drawRect(RectOf(*layout.box).adjusted(0, 0, -1, -1));
  }
  if (!layout.hint.text.empty()) {
    painter.setPen(palette.color(QPalette::PlaceholderText));
    DrawLabel(painter, layout.hint, cache);
  }
}

}  // namespace tarvik::qt
