/*
 * Overrides single hooks of Qt's own widgets and adds no state. For a mouse click Qt first asks
 * hitButton whether the point counts, then calls nextCheckState, where a radio button settles its
 * whole group.
 */
#include "platform/qt/DialogWidgets.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

namespace tarvik::qt {

void DialogPushButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    click();
    // Accepted so that the key does not travel on to the parent widget.
    event->accept();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void DialogGroupBox::paintEvent(QPaintEvent* event) {
  const QFontMetrics metrics(font());
  const int lineY = metrics.height() / 2;  // the frame's top line halves the title
  // The half pixels centre the one-pixel pen on whole pixels: a font height of 13 gives lineY 6
  // and a top line at 6.5.
  const QRectF frame = QRectF(rect()).adjusted(0.5, lineY + 0.5, -0.5, -0.5);
  const int indent = metrics.averageCharWidth();
  const QRect text(indent, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
  // A control inside that repaints (a text the receiver updates many times a
  // second) needs neither the frame nor the title drawn again.
  const QRect inside = rect().adjusted(3, lineY + 3, -3, -3);
  // Skips only repaints clear of both frame and title; with lineY 6 the inner area starts at y 9.
  if (inside.contains(event->rect()) && (title().isEmpty() || !text.intersects(event->rect()))) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(palette().color(QPalette::Window).darker(135));
  painter.drawRoundedRect(frame, 2, 2);
  if (title().isEmpty()) {
    return;
  }
  // Must follow the frame, since it erases the line behind the title.
  painter.fillRect(text, palette().window());
  style()->drawItemText(&painter, text.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                        palette(), isEnabled(), title(), QPalette::WindowText);
}

bool DialogCheckBox::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

bool AutoRadioButton::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

void AutoRadioButton::nextCheckState() {
  // Unchecks the peers itself, so a non-exclusive group also ends with one checked button.
  if (QButtonGroup* peers = group()) {
    for (QAbstractButton* other : peers->buttons()) {
      if (other != this) {
        other->setChecked(false);
      }
    }
  }
  setChecked(true);
}

}  // namespace tarvik::qt
