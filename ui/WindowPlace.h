// Where a window of ours goes on the screens there are: what both hosts do
// with a place and a size read from the settings file before they open a
// window there, and where the trace window opens the first time.
//
// A place is kept as written while any part of the window lies in a
// monitor's work area (the screen less the task bar); a window that would lie
// wholly outside every work area, as one saved on a monitor since unplugged
// does, is moved onto the nearest one. A size is kept between the window's
// least and the work area it goes to.
//
//   work area {0, 0, 1920, 1040}, 900 x 520 wanted at (-30000, 30000)
//     -> {0, 520, 900, 1040}: the nearest corner, the whole window in sight
//   the same at (-100, 40) -> {-100, 40, 800, 560}: partly in sight, kept
#pragma once

#include <cstdint>
#include <vector>

#include "ui/Window.h"

namespace tarvik {

struct WindowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The rectangle of a window at (left, top) of that size, its far edges held
// in the int32 range (the four numbers may come from a file).
[[nodiscard]] WindowRect RectAt(std::int32_t left, std::int32_t top, std::int32_t width,
                                std::int32_t height);

// `wanted` placed on the monitors' work areas (none known: kept as it is,
// its size no less than `least`).
[[nodiscard]] WindowRect KeepOnScreen(const WindowRect& wanted,
                                      const std::vector<WindowRect>& workAreas, WindowSize least);

// A window of `size` opened for the first time beside `main` (the window that
// owns it), not over it: on its right, else on its left, below, above, with
// the tops or the left edges in line; where none has room for the whole
// window, the first that has room for it made narrower or lower (not below
// `least`); else where it covers least of `main`. Then KeepOnScreen.
[[nodiscard]] WindowRect PlaceBeside(const WindowRect& main, WindowSize size,
                                     const std::vector<WindowRect>& workAreas, WindowSize least,
                                     std::int32_t gap);

}  // namespace tarvik
