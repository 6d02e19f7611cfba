/*
 * Paints one line of text per cell from cached glyphs instead of laying the text out each time.
 * paint draws the background, then the text through DrawLine, then the focus frame on top.
 * DrawLine and TextWidth both ask GlyphsFor for the glyph table and Plain whether the text fits
 * it; if either says no, they use Qt's ordinary text functions. The cache holds a single font and
 * is filled from const methods, so a delegate that alternates between fonts rebuilds it at each
 * switch.
 */
#include "platform/qt/TextCellDelegate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include <cmath>

namespace tarvik::qt {
namespace {

QStyle* StyleOf(const QStyleOptionViewItem& option) {
  return option.widget != nullptr ? option.widget->style() : QApplication::style();
}

}  // namespace

void TextCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  // DrawLine changes the pen and perhaps the font; the restore below keeps that from reaching the
  // next cell.
  painter->save();
  PaintBackground(painter, option);
  const QRectF area = TextArea(option);
  DrawLine(painter, option.font, area, area.left(), index.data(Qt::DisplayRole).toString(),
           TextColor(option));
  PaintFocus(painter, option);
  painter->restore();
}

void TextCellDelegate::PaintBackground(QPainter* painter, const QStyleOptionViewItem& option) {
  StyleOf(option)->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, option.widget);
}

void TextCellDelegate::PaintFocus(QPainter* painter, const QStyleOptionViewItem& option) {
  if ((option.state & QStyle::State_HasFocus) == 0) {
    return;
  }
  QStyleOptionFocusRect focus;
  // Copies only the base part of the item option, such as its rectangle, state and palette.
  focus.QStyleOption::operator=(option);
  // Some styles hide the focus frame until the keyboard has been used; this state flag makes them
  // draw it.
  focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
  const QPalette::ColorGroup group =
      (option.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
  focus.backgroundColor = option.palette.color(
      group, (option.state & QStyle::State_Selected) != 0 ? QPalette::Highlight : QPalette::Window);
  StyleOf(option)->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
}

QRectF TextCellDelegate::TextArea(const QStyleOptionViewItem& option) {
  // With a style metric of 2 the margin is 3, so a cell 100 pixels wide leaves 94 for text.
  const int margin =
      StyleOf(option)->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
  return {option.rect.adjusted(margin, 0, -margin, 0)};
}

QColor TextCellDelegate::TextColor(const QStyleOptionViewItem& option) {
  QPalette::ColorGroup group =
      (option.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
  // An enabled cell in a window that is not active takes the inactive colours, so a selection
  // there reads as the style means it to.
  if (group == QPalette::Normal && (option.state & QStyle::State_Active) == 0) {
    group = QPalette::Inactive;
  }
  return option.palette.color(group, (option.state & QStyle::State_Selected) != 0
                                         ? QPalette::HighlightedText
                                         : QPalette::Text);
}

bool TextCellDelegate::Plain(const QString& text) {
  // Empty text counts as plain. Characters outside the basic plane come as surrogates, which lie
  // above kLast and so fail the test.
  for (const QChar c : text) {
    if (c.unicode() < kFirst || c.unicode() > kLast) {
      return false;
    }
  }
  return true;
}

const TextCellDelegate::Glyphs& TextCellDelegate::GlyphsFor(const QFont& font) const {
  if (glyphs_.made && glyphs_.font == font) {
    return glyphs_;
  }
  glyphs_ = Glyphs{};
  // Marked as made before the checks below, so a font that fails one of them is remembered as
  // unusable and not looked up again at every cell. The returned reference changes content with
  // the next call for another font.
  glyphs_.made = true;
  glyphs_.font = font;
  glyphs_.raw = QRawFont::fromFont(font);
  if (!glyphs_.raw.isValid()) {
    return glyphs_;
  }
  QString all;
  for (char16_t c = kFirst; c <= kLast; ++c) {
    all.append(QChar(c));
  }
  all.append(QChar(0x2026));  // the ellipsis
  const QList<quint32> indexes = glyphs_.raw.glyphIndexesForString(all);
  // The table relies on one glyph per character: 95 from space to tilde plus the ellipsis, 96 in
  // all.
  if (indexes.size() != static_cast<qsizetype>(kCount) + 1) {
    return glyphs_;
  }
  const QList<QPointF> advances = glyphs_.raw.advancesForGlyphIndexes(indexes);
  for (qsizetype i = 0; i < indexes.size(); ++i) {
    // Glyph 0 is the font's "missing" box: such text takes the ordinary path.
    if (indexes[i] == 0 && all[i] != QLatin1Char(' ')) {
      return glyphs_;
    }
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    glyphs_.index[i] = indexes[static_cast<qsizetype>(i)];
    glyphs_.advance[i] = advances[static_cast<qsizetype>(i)].x();
  }
  glyphs_.ellipsis = indexes.back();
  glyphs_.ellipsisAdvance = advances.back().x();
  glyphs_.ascent = glyphs_.raw.ascent();
  glyphs_.descent = glyphs_.raw.descent();
  glyphs_.usable = true;
  return glyphs_;
}

qreal TextCellDelegate::TextWidth(const QFont& font, const QString& text) const {
  const Glyphs& glyphs = GlyphsFor(font);
  if (!glyphs.usable || !Plain(text)) {
    return QFontMetricsF(font).horizontalAdvance(text);
  }
  qreal width = 0;
  for (const QChar c : text) {
    // Plain has made sure the subtraction stays within the table. DrawLine places its glyphs by
    // the same advances, so measured and drawn widths agree.
    width += glyphs.advance[c.unicode() - kFirst];
  }
  return width;
}

void TextCellDelegate::DrawLine(QPainter* painter, const QFont& font, const QRectF& area,
                                qreal left, const QString& text, const QColor& color) const {
  const qreal room = area.right() - left;
  if (text.isEmpty() || room <= 0) {
    return;
  }
  painter->setPen(color);
  const Glyphs& glyphs = GlyphsFor(font);
  if (!glyphs.usable || !Plain(text)) {
    const QRectF line(left, area.top(), room, area.height());
    painter->setFont(font);
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetricsF(font).elidedText(text, Qt::ElideRight, room));
    return;
  }
  QList<quint32> indexes;
  QList<QPointF> positions;
  indexes.reserve(text.size() + 1);
  positions.reserve(text.size() + 1);
  const bool cut = TextWidth(font, text) > room;
  qreal x = 0;
  for (const QChar c : text) {
    const std::size_t at = c.unicode() - kFirst;
    // Room is kept for the ellipsis before each character. With all advances 8 and 40 pixels of
    // room, six characters need 48 and are cut: the fourth ends at 32, a fifth would leave no
    // space, and the ellipsis fills 32 to 40.
    if (cut && x + glyphs.advance[at] + glyphs.ellipsisAdvance > room) {
      break;
    }
    indexes.append(glyphs.index[at]);
    positions.append(QPointF(x, 0));
    x += glyphs.advance[at];
  }
  if (cut) {
    indexes.append(glyphs.ellipsis);
    positions.append(QPointF(x, 0));
  }
  QGlyphRun run;
  run.setRawFont(glyphs.raw);
  run.setGlyphIndexes(indexes);
  run.setPositions(positions);
  // On the line the style's layout puts it: the text's height centred in the
  // area, on whole pixels.
  const qreal baseline =
      std::round(area.top() + (area.height() - (glyphs.ascent + glyphs.descent)) / 2) +
      std::round(glyphs.ascent);
  // The point given is the start of the baseline, not the top left corner. A cell at top 0 and 20
  // high, with ascent 11 and descent 3, gets round(3) + 11 = 14.
  painter->drawGlyphRun(QPointF(std::round(left), baseline), run);
}

}  // namespace tarvik::qt
