// Paints a signal plot's layout with QPainter: the plot window's canvas, its
// PNG export and the benchmark all draw through this one function, so the
// file shows what the window does.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QRect>
#include <QStaticText>

#include <string>
#include <unordered_map>

#include "plot/PlotModel.h"

class QPainter;

namespace tarvik::qt {

// A canvas repaints its labels some 30 times a second, mostly the same
// texts: this keeps their widths and their shaped glyphs for one font, so a
// frame neither measures nor shapes a label it drew before. A new font
// empties it; so does a long run of labels never seen again (a scrolling
// time axis), so it stays small.
class PlotTextCache {
public:
  static constexpr std::size_t kMostTexts = 2048;

  // Forgets what it kept when `font` is not the font it kept it for.
  void Use(const QFont& font);
  [[nodiscard]] int Width(std::string_view text);
  [[nodiscard]] const QStaticText& Shaped(std::string_view text);
  [[nodiscard]] const QFont& Font() const { return font_; }

private:
  QFont font_;
  QFontMetrics metrics_{font_};
  std::unordered_map<std::string, int> widths_;
  std::unordered_map<std::string, QStaticText> shaped_;
};

// The model measures labels with the font the painter will use.
[[nodiscard]] plot::TextMetrics PlotMetrics(const QFontMetrics& metrics);
// The same widths, kept in `cache` (which must outlive the layout).
[[nodiscard]] plot::TextMetrics PlotMetrics(PlotTextCache& cache, const QFont& font);

// `area` is the whole picture; the layout was made for its size. With a
// cache (set to the painter's font) the labels are drawn from it, pixel
// for pixel as without.
void PaintPlot(QPainter& painter, const plot::PlotLayout& layout, const QPalette& palette,
               const QRect& area, PlotTextCache* cache = nullptr);

}  // namespace tarvik::qt
