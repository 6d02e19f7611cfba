// Draws a trace table's cells as one line of text each, the way the style
// draws them (its row background, selection, focus frame, text margin and
// elision), but without the style's text layout: the glyphs of the printable
// ASCII characters are looked up once per font and a cell's text is drawn as
// a run of them. A table that follows the bus repaints every visible cell up
// to 30 times a second; laying out and shaping each cell's text anew made
// that most of the GUI thread's work. Text with other characters is drawn
// through the ordinary text path.
#pragma once

#include <QFont>
#include <QRawFont>
#include <QStyledItemDelegate>

#include <array>

class QColor;
class QPainter;
class QRectF;

namespace tarvik::qt {

class TextCellDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

protected:
  // The cell's background as the style draws it for its row, and the focus
  // frame when the cell has the focus.
  static void PaintBackground(QPainter* painter, const QStyleOptionViewItem& option);
  static void PaintFocus(QPainter* painter, const QStyleOptionViewItem& option);
  // Where the style puts a cell's text: the cell less its text margins.
  [[nodiscard]] static QRectF TextArea(const QStyleOptionViewItem& option);
  [[nodiscard]] static QColor TextColor(const QStyleOptionViewItem& option);

  // The width of `text` in `font`, as it is drawn.
  [[nodiscard]] qreal TextWidth(const QFont& font, const QString& text) const;
  // Draws `text` from `left`, on the line of `area`'s vertical middle, cut
  // with an ellipsis where it would pass `area`'s right edge.
  void DrawLine(QPainter* painter, const QFont& font, const QRectF& area, qreal left,
                const QString& text, const QColor& color) const;

private:
  static constexpr char16_t kFirst = 0x20;  // ' '
  static constexpr char16_t kLast = 0x7E;   // '~'
  static constexpr std::size_t kCount = kLast - kFirst + 1;

  // The glyphs of one font; `usable` is false when the font lacks any of them.
  struct Glyphs {
    QFont font;
    QRawFont raw;
    std::array<quint32, kCount> index{};
    std::array<qreal, kCount> advance{};
    quint32 ellipsis = 0;
    qreal ellipsisAdvance = 0;
    qreal ascent = 0, descent = 0;
    bool usable = false;
    bool made = false;
  };
  const Glyphs& GlyphsFor(const QFont& font) const;
  [[nodiscard]] static bool Plain(const QString& text);

  mutable Glyphs glyphs_;
};

}  // namespace tarvik::qt
