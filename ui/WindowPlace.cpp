#include "ui/WindowPlace.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tarvik {
namespace {

// In 64 bits: a place read from a file may be anywhere an int32 reaches, and
// its right edge further.
struct Box {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;

  [[nodiscard]] std::int64_t Width() const { return right - left; }
  [[nodiscard]] std::int64_t Height() const { return bottom - top; }
};

Box BoxOf(const WindowRect& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

Box At(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height) {
  return {left, top, left + width, top + height};
}

std::int32_t To32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The box as the window layer's rectangle, moved in where its far edges
// would pass the int32 range.
WindowRect RectOf(const Box& box) {
  const std::int32_t width = To32(box.Width());
  const std::int32_t height = To32(box.Height());
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t left = std::min(box.left, kMax - width);
  const std::int64_t top = std::min(box.top, kMax - height);
  return {To32(left), To32(top), To32(left + width), To32(top + height)};
}

std::int64_t Overlap(const Box& a, const Box& b) {
  const std::int64_t width = std::min(a.right, b.right) - std::max(a.left, b.left);
  const std::int64_t height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

// How far apart two boxes are (0 when they touch or overlap), squared. Each
// gap is held to 2^30 (far past any screen), so the sum stays in range.
std::int64_t Distance(const Box& a, const Box& b) {
  constexpr std::int64_t kFar = std::int64_t{1} << 30;
  const std::int64_t dx = std::clamp<std::int64_t>(
      std::max<std::int64_t>({0, b.left - a.right, a.left - b.right}), 0, kFar);
  const std::int64_t dy = std::clamp<std::int64_t>(
      std::max<std::int64_t>({0, b.top - a.bottom, a.top - b.bottom}), 0, kFar);
  return dx * dx + dy * dy;
}

// The work area `box` lies in most, else the nearest one.
const Box& AreaFor(const Box& box, const std::vector<Box>& areas) {
  const Box* best = &areas.front();
  std::int64_t bestOverlap = -1;
  for (const Box& area : areas) {
    const std::int64_t overlap = Overlap(box, area);
    if (overlap > bestOverlap) {
      best = &area;
      bestOverlap = overlap;
    }
  }
  if (bestOverlap > 0) {
    return *best;
  }
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (const Box& area : areas) {
    const std::int64_t distance = Distance(box, area);
    if (distance < bestDistance) {
      best = &area;
      bestDistance = distance;
    }
  }
  return *best;
}

std::int64_t Fit(std::int64_t wanted, std::int64_t least, std::int64_t room) {
  return std::clamp(wanted, std::min(least, room), room);
}

// Moved the least way into `area` (its size already fits).
Box MovedInto(const Box& box, const Box& area) {
  const std::int64_t left = std::clamp(box.left, area.left, area.right - box.Width());
  const std::int64_t top = std::clamp(box.top, area.top, area.bottom - box.Height());
  return At(left, top, box.Width(), box.Height());
}

std::vector<Box> Areas(const std::vector<WindowRect>& workAreas) {
  std::vector<Box> areas;
  for (const WindowRect& rect : workAreas) {
    const Box area = BoxOf(rect);
    if (area.Width() > 0 && area.Height() > 0) {
      areas.push_back(area);
    }
  }
  return areas;
}

}  // namespace

WindowRect RectAt(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  return RectOf(At(left, top, width, height));
}

WindowRect KeepOnScreen(const WindowRect& wanted, const std::vector<WindowRect>& workAreas,
                        WindowSize least) {
  const Box box = BoxOf(wanted);
  const std::int64_t width = std::max<std::int64_t>(box.Width(), least.width);
  const std::int64_t height = std::max<std::int64_t>(box.Height(), least.height);
  const std::vector<Box> areas = Areas(workAreas);
  if (areas.empty()) {
    return RectOf(At(box.left, box.top, width, height));
  }
  const Box& area = AreaFor(At(box.left, box.top, width, height), areas);
  const Box sized = At(box.left, box.top, Fit(width, least.width, area.Width()),
                       Fit(height, least.height, area.Height()));
  for (const Box& each : areas) {
    if (Overlap(sized, each) > 0) {
      return RectOf(sized);
    }
  }
  return RectOf(MovedInto(sized, AreaFor(sized, areas)));
}

WindowRect PlaceBeside(const WindowRect& main, WindowSize size,
                       const std::vector<WindowRect>& workAreas, WindowSize least,
                       std::int32_t gap) {
  const Box owner = BoxOf(main);
  const std::vector<Box> areas = Areas(workAreas);
  std::int64_t width = std::max<std::int64_t>(size.width, least.width);
  std::int64_t height = std::max<std::int64_t>(size.height, least.height);
  if (areas.empty()) {
    return RectOf(At(owner.right + gap, owner.top, width, height));
  }
  const Box& area = AreaFor(owner, areas);
  width = Fit(width, least.width, area.Width());
  height = Fit(height, least.height, area.Height());
  const std::array<Box, 4> sides{
      At(owner.right + gap, owner.top, width, height),
      At(owner.left - gap - width, owner.top, width, height),
      At(owner.left, owner.bottom + gap, width, height),
      At(owner.left, owner.top - gap - height, width, height),
  };
  // The room each side has in the work area, for a window made narrower or
  // lower to fit there (no less than its least).
  const std::array<Box, 4> narrowed{
      At(owner.right + gap, owner.top, area.right - (owner.right + gap), height),
      At(area.left, owner.top, owner.left - gap - area.left, height),
      At(owner.left, owner.bottom + gap, width, area.bottom - (owner.bottom + gap)),
      At(owner.left, area.top, width, owner.top - gap - area.top),
  };
  for (const auto& candidates : {sides, narrowed}) {
    for (const Box& side : candidates) {
      if (side.Width() < std::min<std::int64_t>(least.width, width) ||
          side.Height() < std::min<std::int64_t>(least.height, height)) {
        continue;
      }
      const Box placed = MovedInto(side, area);
      if (Overlap(placed, owner) == 0) {
        return KeepOnScreen(RectOf(placed), workAreas, least);
      }
    }
  }
  // No room beside it: the side or the corner of the work area that covers
  // least of the main window.
  const std::array<Box, 4> corners{
      At(area.left, area.top, width, height),
      At(area.right - width, area.top, width, height),
      At(area.left, area.bottom - height, width, height),
      At(area.right - width, area.bottom - height, width, height),
  };
  Box best = MovedInto(sides.front(), area);
  std::int64_t bestOverlap = std::numeric_limits<std::int64_t>::max();
  for (const auto& candidates : {sides, corners}) {
    for (const Box& side : candidates) {
      const Box placed = MovedInto(side, area);
      const std::int64_t overlap = Overlap(placed, owner);
      if (overlap < bestOverlap) {
        best = placed;
        bestOverlap = overlap;
      }
    }
  }
  return KeepOnScreen(RectOf(best), workAreas, least);
}

}  // namespace tarvik
