// Dialog units to pixels, the way the Windows dialog manager converts a
// template: the base units come from the dialog font, horizontal units are a
// quarter of the average character width and vertical units an eighth of the
// character height.
//
// The font: "MS Shell Dlg" 8 pt has no counterpart here, so the dialog uses
// Liberation Sans (metric-compatible with the Windows sans fonts), else DejaVu
// Sans (base units 7 x 13), else the system's font, at 8 pt converted to whole pixels as
// Windows does it (8 * 96 / 72 = 11 px at 96 dpi). With Liberation Sans the
// base units are 6 x 12 (Windows: 6 x 13), so a control of 40 x 14 dialog
// units becomes 60 x 21 pixels.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace tarvik::qt {

struct DialogBaseUnits {
  int x = 0;  // average character width
  int y = 0;  // character height
};

// n * numerator / denominator, rounded half away from zero (as MulDiv).
int MulDiv(int n, int numerator, int denominator);

// The dialog's font: the given point size at the screen's logical dpi.
QFont DialogFont(int pointSize, double logicalDpi);

// Width of "A..Za..z" / 52, rounded; the font's height (ascent + descent).
DialogBaseUnits BaseUnitsOf(const QFont& font);

QRect DialogRectToPixels(const DialogBaseUnits& units, int x, int y, int width, int height);
QSize DialogSizeToPixels(const DialogBaseUnits& units, int width, int height);

}  // namespace tarvik::qt
