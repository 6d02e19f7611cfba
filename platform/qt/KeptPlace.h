// Where the Qt program's own windows open and what place they keep
// (ui/SavedPlace.h): the outer rectangle, the frame included, as the Windows
// program keeps it.
#pragma once

#include <QRect>
#include <QWidget>

#include <optional>
#include <vector>

#include "ui/SavedPlace.h"
#include "ui/WindowPlace.h"

namespace tarvik::qt {

// Each screen's work area: the screen less the panels.
[[nodiscard]] std::vector<WindowRect> ScreenWorkAreas();

// `window`, not shown yet, put at `place` moved onto the screens; left as it
// is where no place is known. Until it is framed, the frame of the window
// that owns it is the best guess of the one it will get: the outer
// rectangle asked is given back for SettlePlace.
[[nodiscard]] std::optional<QRect> OpenAtPlace(QWidget& window, const SavedPlace& place,
                                               WindowSize least);

// Once shown and framed: the inner size set again for the outer rectangle
// `pending` asked, its corner where it was asked, and `pending` done with.
void SettlePlace(QWidget& window, std::optional<QRect>& pending);

// `window`'s outer rectangle into `place`; shown and neither minimised nor
// maximised only, so that the place kept is the one it goes back to.
void RememberPlace(const QWidget& window, SavedPlace& place);

}  // namespace tarvik::qt
