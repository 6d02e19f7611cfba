/*
 * Converts between the outer rectangle that is saved and the inner size Qt's resize takes. A
 * window is first placed with a guessed frame, corrected once its real frame is known, and from
 * then on its rectangle is recorded as it moves.
 */
#include "platform/qt/KeptPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace tarvik::qt {

std::vector<WindowRect> ScreenWorkAreas() {
  std::vector<WindowRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    // Right and bottom lie one past the last pixel, unlike QRect::right(): x 0 and width 1920 give
    // 1920, not 1919.
    areas.push_back({area.x(), area.y(), area.x() + area.width(), area.y() + area.height()});
  }
  return areas;
}

std::optional<QRect> OpenAtPlace(QWidget& window, const SavedPlace& place, WindowSize least) {
  if (place.width <= 0 || place.height <= 0) {
    return std::nullopt;
  }
  const WindowRect outer = place.OpenAt({}, ScreenWorkAreas(), least);
  QMargins guess;
  if (const QWidget* owner = window.parentWidget(); owner != nullptr && owner->isVisible()) {
    const QRect frame = owner->frameGeometry();
    const QRect inner = owner->geometry();
    // Both right() values are one short, so the difference is exact.
    guess = {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
             frame.bottom() - inner.bottom()};
  }
  window.resize(std::max(1, outer.right - outer.left - guess.left() - guess.right()),
                std::max(1, outer.bottom - outer.top - guess.top() - guess.bottom()));
  window.move(outer.left, outer.top);
  return QRect(outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top);
}

void SettlePlace(QWidget& window, std::optional<QRect>& pending) {
  const QWindow* native = window.windowHandle();
  // With no native window yet, `pending` is kept for a later call.
  if (!pending || native == nullptr) {
    return;
  }
  const QMargins margins = native->frameMargins();
  window.resize(std::max(1, pending->width() - margins.left() - margins.right()),
                std::max(1, pending->height() - margins.top() - margins.bottom()));
  window.move(pending->topLeft());
  pending.reset();
}

void RememberPlace(const QWidget& window, SavedPlace& place) {
  // Events before the window is shown are ignored too, so placing it does not overwrite the saved
  // place.
  if (!window.isVisible() || window.isMinimized() || window.isMaximized() ||
      window.isFullScreen()) {
    return;
  }
  const QRect frame = window.frameGeometry();
  place.Remember(
      {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()});
}

}  // namespace tarvik::qt
