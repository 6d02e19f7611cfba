// Paints a signal plot's layout with GDI: the Win32 plot window's canvas,
// its PNG export (into a DIB section, then plot/Png.h) and the benchmark all
// draw through this one function.
#pragma once

#include <windows.h>

#include "plot/PlotModel.h"

namespace tarvik::win32 {

// The model measures labels in `font` on `context` (kept only while the
// layout is made).
[[nodiscard]] plot::TextMetrics PlotMetrics(HDC context, HFONT font);

// `area` is the whole picture; the layout was made for its size.
void PaintPlot(HDC context, const plot::PlotLayout& layout, const RECT& area, HFONT font);

// The picture of `layout` (`width` x `height`) as a PNG file's bytes; empty
// when GDI could not make the bitmap.
[[nodiscard]] std::string PlotPng(const plot::PlotLayout& layout, int width, int height,
                                  HFONT font);

}  // namespace tarvik::win32
