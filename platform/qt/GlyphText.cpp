/*
 * Turns short texts into glyph numbers and positions from a table filled at each font change, so
 * that painting needs no shaping. SetFont comes first, as the other methods read what it stores. A
 * caller gathers texts of one colour with Add and paints them with a single Draw; a text that Add
 * refuses goes to DrawOther.
 */
#include "platform/qt/GlyphText.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace tarvik::qt {

// Each early return leaves `usable` false but the font stored, so Plain refuses all text while
// Width and DrawOther still work with that font.
void GlyphText::SetFont(const QFont& font) {
  glyphs_ = Glyphs{};
  glyphs_.font = font;
  glyphs_.raw = QRawFont::fromFont(glyphs_.font);
  if (!glyphs_.raw.isValid()) {
    return;
  }
  QString all;
  // 0x20 to 0x7E gives 95 characters, 96 with the ellipsis. The loop ends because kLast is below
  // 0x7F, the largest signed char.
  for (char c = Glyphs::kFirst; c <= Glyphs::kLast; ++c) {
    all.append(QLatin1Char(c));
  }
  all.append(QChar(0x2026));  // the ellipsis
  const QList<quint32> indexes = glyphs_.raw.glyphIndexesForString(all);
  if (indexes.size() != static_cast<qsizetype>(Glyphs::kCount) + 1) {
    return;
  }
  const QList<QPointF> advances = glyphs_.raw.advancesForGlyphIndexes(indexes);
  for (qsizetype i = 0; i < indexes.size(); ++i) {
    // Glyph 0 is the font's "missing" box: such text takes the ordinary path.
    if (indexes[i] == 0 && all[i] != QLatin1Char(' ')) {
      return;
    }
  }
  for (std::size_t i = 0; i < Glyphs::kCount; ++i) {
    glyphs_.index[i] = indexes[static_cast<qsizetype>(i)];
    glyphs_.advance[i] = advances[static_cast<qsizetype>(i)].x();
  }
  glyphs_.ellipsis = indexes.back();
  glyphs_.ellipsisAdvance = advances.back().x();
  glyphs_.ascent = glyphs_.raw.ascent();
  glyphs_.descent = glyphs_.raw.descent();
  glyphs_.usable = true;
}

// Bytes of a multi-byte UTF-8 character fail here whether char is signed (negative) or unsigned
// (above 0x7E). This check is what keeps the table lookups in Width and Add in range.
bool GlyphText::Plain(const std::string& text) const {
  return glyphs_.usable && std::all_of(text.begin(), text.end(), [](char c) {
           return c >= Glyphs::kFirst && c <= Glyphs::kLast;
         });
}

qreal GlyphText::Width(const std::string& text) const {
  if (!Plain(text)) {
    return QFontMetricsF(glyphs_.font)
        .horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  qreal width = 0;
  for (const char c : text) {
    width += glyphs_.advance[static_cast<std::size_t>(c - Glyphs::kFirst)];
  }
  return width;
}

void GlyphText::DrawOther(QPainter& painter, const QRectF& area, const std::string& text,
                          const QColor& color) const {
  if (text.empty() || area.width() <= 0) {
    return;
  }
  painter.setPen(color);
  painter.setFont(glyphs_.font);
  painter.drawText(
      area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      QFontMetricsF(glyphs_.font)
          .elidedText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                      Qt::ElideRight, area.width()));
}

bool GlyphText::Add(Batch& batch, const QRectF& area, qreal left, const std::string& text) const {
  if (!Plain(text)) {
    return false;
  }
  const qreal room = area.right() - left;
  if (text.empty() || room <= 0) {
    return true;
  }
  const bool cut = Width(text) > room;
  // On the line the style's layout puts it: the text's height centred in the
  // area, on whole pixels.
  const qreal baseline =
      std::round(area.top() + (area.height() - (glyphs_.ascent + glyphs_.descent)) / 2) +
      std::round(glyphs_.ascent);
  const qreal origin = std::round(left);
  qreal x = 0;
  for (const char c : text) {
    const auto at = static_cast<std::size_t>(c - Glyphs::kFirst);
    // Room for the ellipsis is kept before each glyph. With advances of 8, an ellipsis of 8 and a
    // room of 30, five characters (40) are cut: the second ends at 24 with the ellipsis, the third
    // would need 32, so two are kept.
    if (cut && x + glyphs_.advance[at] + glyphs_.ellipsisAdvance > room) {
      break;
    }
    // A space leaves its room and nothing to draw.
    if (c != ' ') {
      batch.indexes.append(glyphs_.index[at]);
      // On whole pixels: each glyph then has one image in the glyph cache,
      // not one for each fraction of a pixel it may start at.
      batch.positions.append(QPointF(std::round(origin + x), baseline));
    }
    // The sum stays unrounded so that rounding errors do not add up: advances of 7.4 put glyphs at
    // 0, 7, 15 and 22.
    x += glyphs_.advance[at];
  }
  if (cut) {
    batch.indexes.append(glyphs_.ellipsis);
    batch.positions.append(QPointF(std::round(origin + x), baseline));
  }
  return true;
}

// The batch must have been filled under the present font, since glyph numbers mean nothing in
// another one. Its positions are already absolute, hence the origin of 0, 0.
void GlyphText::Draw(QPainter& painter, const Batch& batch, const QColor& color) const {
  if (batch.indexes.isEmpty()) {
    return;
  }
  QGlyphRun run;
  run.setRawFont(glyphs_.raw);
  run.setGlyphIndexes(batch.indexes);
  run.setPositions(batch.positions);
  painter.setPen(color);
  painter.drawGlyphRun(QPointF(0, 0), run);
}

}  // namespace tarvik::qt
