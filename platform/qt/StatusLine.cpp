#include "platform/qt/StatusLine.h"

#include <QEvent>
#include <QPainter>

namespace tarvik::qt {

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Every pixel is painted: nothing beneath it is drawn again for a new text.
  setAttribute(Qt::WA_OpaquePaintEvent);
  glyphs_.SetFont(font());
}

void StatusLine::setText(const QString& text) {
  if (text == text_) {
    return;
  }
  text_ = text;
  // The line is cut at the window's edge; the whole of it (a write error's
  // reason, the lines a replay skipped) is in the tip.
  setToolTip(text);
  const QByteArray utf8 = text.toUtf8();
  ascii_.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  update();
}

QSize StatusLine::sizeHint() const {
  return {fontMetrics().averageCharWidth() * 60, fontMetrics().height() + 4};
}

QSize StatusLine::minimumSizeHint() const {
  return {0, fontMetrics().height() + 4};
}

void StatusLine::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  const QRectF area(rect().adjusted(1, 0, -1, 0));
  const QColor color = palette().color(QPalette::WindowText);
  GlyphText::Batch batch;
  if (glyphs_.Add(batch, area, area.left(), ascii_)) {
    glyphs_.Draw(painter, batch, color);
  } else {
    glyphs_.DrawOther(painter, area, ascii_, color);
  }
}

void StatusLine::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    glyphs_.SetFont(font());
    updateGeometry();
  }
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
    update();
  }
}

}  // namespace tarvik::qt
