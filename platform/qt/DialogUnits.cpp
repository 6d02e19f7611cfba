/*
 * Turns dialog units into pixels in three steps: DialogFont() picks a font, BaseUnitsOf() measures
 * it, and the two conversion functions scale by the result. Every scaling goes through MulDiv(),
 * so all of them round alike.
 */
#include "platform/qt/DialogUnits.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QString>

#include <cmath>
#include <cstdint>

namespace tarvik::qt {

// Works on magnitudes in 64 bits, so the product cannot overflow, and puts the sign back at the
// end. Adding half the denominator rounds ties away from zero: 1 * 6 / 4 is (6 + 2) / 4 = 2, and
// -1 gives -2. A zero denominator gives -1.
int MulDiv(int n, int numerator, int denominator) {
  if (denominator == 0) {
    return -1;
  }
  const std::int64_t product = static_cast<std::int64_t>(n) * numerator;
  const std::int64_t half = std::abs(static_cast<std::int64_t>(denominator)) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const std::int64_t magnitude =
      (std::abs(product) + half) / std::abs(static_cast<std::int64_t>(denominator));
  return static_cast<int>(negative ? -magnitude : magnitude);
}

QFont DialogFont(int pointSize, double logicalDpi) {
  const int pixels = MulDiv(pointSize, static_cast<int>(std::lround(logicalDpi)), 72);
  // Only a family that is really there: fontconfig would otherwise hand out a
  // stand-in with other metrics (a much taller Nimbus Sans for Liberation Sans).
  for (const QString& family : {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}) {
    QFont font(family);
    font.setPixelSize(pixels);
    // QFontInfo names the family actually in use, whereas the QFont only repeats the one asked
    // for.
    if (QFontInfo(font).family().compare(family, Qt::CaseInsensitive) == 0) {
      return font;
    }
  }
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(pixels);
  return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {static_cast<int>(std::lround(width / 52.0)), metrics.height()};
}

// Position and size are rounded separately, so edges can differ by a pixel from a converted sum:
// with units.x = 6, x = 1 and width = 1 give 2 + 2, while 2 units give 3.
QRect DialogRectToPixels(const DialogBaseUnits& units, int x, int y, int width, int height) {
  return {MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(width, units.x, 4),
          MulDiv(height, units.y, 8)};
}

QSize DialogSizeToPixels(const DialogBaseUnits& units, int width, int height) {
  return {MulDiv(width, units.x, 4), MulDiv(height, units.y, 8)};
}

}  // namespace tarvik::qt
