/*
 * Draws a finished plot layout with GDI and can turn the same drawing into a PNG. PlotMetrics
 * comes first: it gives the model the text sizes it needs to place labels. PaintPlot then works
 * from back to front, with grid, curves, frame, axes, legend and time labels, and finally the
 * cursor, zoom box and hint, so a later step may cover an earlier one. PlotPng runs PaintPlot on a
 * bitmap in memory and encodes its pixels.
 */
#include "platform/win32/Win32PlotPainter.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/WideText.h"
#include "plot/Png.h"

namespace tarvik::win32 {
namespace {

RECT RectOf(const plot::PlotRect& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

// The layout keeps red in the high byte, COLORREF keeps it in the low one: 0xFF8000 becomes
// RGB(255, 128, 0), which is 0x000080FF.
COLORREF ColourOf(std::uint32_t rgb) {
  return RGB((rgb >> 16U) & 0xFFU, (rgb >> 8U) & 0xFFU, rgb & 0xFFU);
}

void DrawLabel(HDC context, const plot::PlotLabel& label) {
  if (label.text.empty()) {
    return;
  }
  RECT box = RectOf(label.box);
  UINT align = DT_CENTER;
  if (label.anchor == plot::PlotLabel::Anchor::Left) {
    align = DT_LEFT;
  } else if (label.anchor == plot::PlotLabel::Anchor::Right) {
    align = DT_RIGHT;
  }
  const std::wstring text = WidenUtf8(label.text);
  // DT_NOCLIP lets a text wider than its box be drawn in full, and DT_NOPREFIX keeps an ampersand
  // in a name from becoming an underline. DT_VCENTER works only together with DT_SINGLELINE.
  DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &box,
            align | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX);
}

// LineTo leaves out the end point, so a line from x 10 to x 20 colours pixels 10 to 19.
void Line(HDC context, int x0, int y0, int x1, int y1) {
  MoveToEx(context, x0, y0, nullptr);
  LineTo(context, x1, y1);
}

}  // namespace

// The function returned holds both handles, so it may be called only while the context and the
// font exist. Each call selects the previous font back, which leaves the context as it was found.
plot::TextMetrics PlotMetrics(HDC context, HFONT font) {
  const HGDIOBJ old = SelectObject(context, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(context, &metrics);
  SelectObject(context, old);
  return {[context, font](std::string_view text) {
            const std::wstring wide = WidenUtf8(text);
            const HGDIOBJ previous = SelectObject(context, font);
            SIZE size{};
            GetTextExtentPoint32W(context, wide.c_str(), static_cast<int>(wide.size()), &size);
            SelectObject(context, previous);
            return static_cast<int>(size.cx);
          },
          static_cast<int>(metrics.tmHeight)};
}

void PaintPlot(HDC context, const plot::PlotLayout& layout, const RECT& area, HFONT font) {
  FillRect(context, &area, GetSysColorBrush(COLOR_BTNFACE));
  const RECT plot = RectOf(layout.plot);
  FillRect(context, &plot, GetSysColorBrush(COLOR_WINDOW));
  // The stock DC pen takes its colour from SetDCPenColor, so the colour can change per line
  // without a pen to create and delete.
  const HGDIOBJ oldPen = SelectObject(context, GetStockObject(DC_PEN));
  const HGDIOBJ oldFont = SelectObject(context, font);
  SetBkMode(context, TRANSPARENT);

  SetDCPenColor(context, GetSysColor(COLOR_3DLIGHT));
  for (const plot::PlotTick& tick : layout.timeTicks) {
    Line(context, tick.at, plot.top, tick.at, plot.bottom);
  }
  // The horizontal grid follows the first series' ticks; the other series have ticks of their own,
  // which are marked at their axes further down.
  if (!layout.series.empty()) {
    for (const plot::PlotTick& tick : layout.series.front().ticks) {
      Line(context, plot.left, tick.at, plot.right, tick.at);
    }
  }

  // The lines, clipped to the plot: what runs on beyond its edges is cut.
  const int saved = SaveDC(context);
  IntersectClipRect(context, plot.left, plot.top, plot.right, plot.bottom);
  std::vector<POINT> points;
  for (const plot::SeriesLayout& series : layout.series) {
    points.clear();
    points.reserve(series.line.size());
    for (const plot::PlotPixel& p : series.line) {
      points.push_back({p.x, p.y});
    }
    SetDCPenColor(context, ColourOf(series.color));
    // Polyline needs two points at least, so a lone sample is set as a pixel.
    if (points.size() == 1) {
      SetPixel(context, points.front().x, points.front().y, ColourOf(series.color));
    } else if (!points.empty()) {
      Polyline(context, points.data(), static_cast<int>(points.size()));
    }
  }
  // Ends the clipping, as the axes, labels and legend below lie partly outside the plot.
  RestoreDC(context, saved);

  SetDCPenColor(context, GetSysColor(COLOR_BTNSHADOW));
  // With the null brush Rectangle draws just the frame; a filled one would cover the curves.
  SelectObject(context, GetStockObject(NULL_BRUSH));
  Rectangle(context, plot.left, plot.top, plot.right, plot.bottom);

  // Each value axis in its series' colour, the legend above the plot.
  for (const plot::SeriesLayout& series : layout.series) {
    const COLORREF colour = ColourOf(series.color);
    SetDCPenColor(context, colour);
    SetTextColor(context, colour);
    // Tick marks point away from the plot: an axis at x 60 on the left has them run towards 56,
    // one at 500 on the right towards 504.
    const bool onLeft = series.axisX <= layout.plot.left;
    const int tickEnd = onLeft ? series.axisX - 4 : series.axisX + 4;
    Line(context, series.axisX, plot.top, series.axisX, plot.bottom);
    for (const plot::PlotTick& tick : series.ticks) {
      Line(context, series.axisX, tick.at, tickEnd, tick.at);
      DrawLabel(context, tick.label);
    }
    DrawLabel(context, series.title);
    const RECT swatch = RectOf(series.swatch);
    const HBRUSH brush = CreateSolidBrush(colour);
    FillRect(context, &swatch, brush);
    DeleteObject(brush);
    DrawLabel(context, series.legend);
  }

  SetDCPenColor(context, GetSysColor(COLOR_BTNTEXT));
  SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
  for (const plot::PlotTick& tick : layout.timeTicks) {
    Line(context, tick.at, plot.bottom, tick.at, plot.bottom + 3);
    DrawLabel(context, tick.label);
  }
  if (layout.cursorX) {
    const HPEN dashed = CreatePen(PS_DOT, 1, GetSysColor(COLOR_WINDOWTEXT));
    const HGDIOBJ before = SelectObject(context, dashed);
    Line(context, *layout.cursorX, plot.top, *layout.cursorX, plot.bottom);
    // The pen has to leave the context before it is deleted, as GDI does not delete a selected
    // pen.
    SelectObject(context, before);
    DeleteObject(dashed);
    const RECT box = RectOf(layout.cursorLabel.box);
    FillRect(context, &box, GetSysColorBrush(COLOR_INFOBK));
    SetTextColor(context, GetSysColor(COLOR_INFOTEXT));
    DrawLabel(context, layout.cursorLabel);
  }
  if (layout.box) {
    const RECT box = RectOf(*layout.box);
    // DrawFocusRect inverts pixels, so a second call on the same picture would remove the box. The
    // background fill at the start of each paint makes one call enough.
    DrawFocusRect(context, &box);
  }
  if (!layout.hint.text.empty()) {
    SetTextColor(context, GetSysColor(COLOR_GRAYTEXT));
    DrawLabel(context, layout.hint);
  }
  SelectObject(context, oldFont);
  SelectObject(context, oldPen);
}

std::string PlotPng(const plot::PlotLayout& layout, int width, int height, HFONT font) {
  if (width <= 0 || height <= 0) {
    return {};
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first, as PNG has it
  info.bmiHeader.biPlanes = 1;
  // Four bytes a pixel keep the rows free of padding, so the stride given to EncodePng is width
  // times 4: 3200 bytes for 800 pixels.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  std::string png;
  if (memory != nullptr && bitmap != nullptr && bits != nullptr) {
    const HGDIOBJ old = SelectObject(memory, bitmap);
    const RECT area{0, 0, width, height};
    PaintPlot(memory, layout, area, font);
    // GDI may still hold drawing calls in a batch; they must reach the bitmap before its memory is
    // read directly.
    GdiFlush();
    png = plot::EncodePng(width, height, static_cast<const std::uint8_t*>(bits),
                          static_cast<std::size_t>(width) * 4, plot::PixelLayout::Bgrx);
    SelectObject(memory, old);
  }
  // Either handle may be null when its creation failed, so each is freed on its own.
  if (bitmap != nullptr) {
    DeleteObject(bitmap);
  }
  if (memory != nullptr) {
    DeleteDC(memory);
  }
  return png;
}

}  // namespace tarvik::win32
