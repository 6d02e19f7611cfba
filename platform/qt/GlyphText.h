// One line of text drawn as a run of glyphs looked up once per font, without
// the text layout and shaping Qt does for every string it draws. A trace
// table or a status line repainted up to 30 times a second with new texts
// spent most of its time there. Only the printable ASCII characters take
// this path (no kerning, no ligatures, which the fixed fonts of the trace do
// not use); other text is drawn the ordinary way.
#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <cstddef>
#include <string>

class QColor;
class QPainter;
class QRectF;

namespace tarvik::qt {

class GlyphText {
public:
  void SetFont(const QFont& font);
  [[nodiscard]] const QFont& Font() const { return glyphs_.font; }
  // The text can be drawn from the glyph table.
  [[nodiscard]] bool Plain(const std::string& text) const;
  // The width of `text` as it is drawn.
  [[nodiscard]] qreal Width(const std::string& text) const;

  // Glyphs to draw in one colour, at their places on the device.
  struct Batch {
    QList<quint32> indexes;
    QList<QPointF> positions;
  };
  // Adds the glyphs of `text` from `left`, on the line of `area`'s vertical
  // middle, cut with an ellipsis where it would pass `area`'s right edge.
  // False, and nothing added, when the text is not Plain.
  bool Add(Batch& batch, const QRectF& area, qreal left, const std::string& text) const;
  void Draw(QPainter& painter, const Batch& batch, const QColor& color) const;
  // Text that is not Plain, through the ordinary path, cut as Add cuts.
  void DrawOther(QPainter& painter, const QRectF& area, const std::string& text,
                 const QColor& color) const;

private:
  // `usable` is false when the font lacks any of the characters.
  struct Glyphs {
    static constexpr char kFirst = 0x20;  // ' '
    static constexpr char kLast = 0x7E;   // '~'
    static constexpr std::size_t kCount = kLast - kFirst + 1;
    QFont font;
    QRawFont raw;
    std::array<quint32, kCount> index{};
    std::array<qreal, kCount> advance{};
    quint32 ellipsis = 0;
    qreal ellipsisAdvance = 0;
    qreal ascent = 0, descent = 0;
    bool usable = false;
  };
  Glyphs glyphs_;
};

}  // namespace tarvik::qt
