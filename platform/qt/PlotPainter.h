// Paints a signal plot's layout with QPainter: the plot window's canvas, its
// PNG export and the benchmark all draw through this one function, so the
// file shows what the window does.
#pragma once

#include <QFontMetrics>
#include <QPalette>
#include <QRect>

#include "plot/PlotModel.h"

class QPainter;

namespace tarvik::qt {

// The model measures labels with the font the painter will use.
[[nodiscard]] plot::TextMetrics PlotMetrics(const QFontMetrics& metrics);

// `area` is the whole picture; the layout was made for its size.
void PaintPlot(QPainter& painter, const plot::PlotLayout& layout, const QPalette& palette,
               const QRect& area);

}  // namespace tarvik::qt
