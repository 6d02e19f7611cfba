// Where a window read from the settings file goes on the screens there are,
// and where the trace window opens beside the main window the first time.
#include "ui/WindowPlace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace tarvik {
namespace {

// Passed as the least size to both functions. A wanted rectangle smaller than this grows to the
// right and down from its top left corner: {10, 10, 98, 22} becomes {10, 10, 490, 270}.
constexpr WindowSize kLeast{480, 260};
// One monitor of 1920 x 1080 with a task bar of 40 at the bottom, and a second
// one of 1280 x 1024 on its right, its top 100 lower.
std::vector<WindowRect> One() {
  return {{0, 0, 1920, 1040}};
}
// The second area is 984 high, since its own task bar takes 40 as well. The strip above y = 100
// and right of x = 1920 belongs to no area.
std::vector<WindowRect> Two() {
  return {{0, 0, 1920, 1040}, {1920, 100, 3200, 1084}};
}

// Checks each edge without stopping, so a wrong rectangle reports all its wrong edges and the
// remaining rows still run.
void ExpectRect(const WindowRect& got, const WindowRect& want, const char* what) {
  EXPECT_EQ(got.left, want.left) << what;
  EXPECT_EQ(got.top, want.top) << what;
  EXPECT_EQ(got.right, want.right) << what;
  EXPECT_EQ(got.bottom, want.bottom) << what;
}

TEST(WindowPlaceTest, KeepOnScreen) {
  const std::vector<WindowRect> kOne = One();
  const std::vector<WindowRect> kTwo = Two();
  // A rectangle from kMin to kMax is 2^32 - 1 wide, more than an int32 holds, so the size has to
  // be worked out in a wider type.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* what;
    std::vector<WindowRect> areas;
    WindowRect wanted;
    WindowRect placed;
  };
  // Right and bottom edges are exclusive: a window starting at x = 1920 shows nothing, so its 900
  // pixels move to 1020..1920. The nearest area counts both directions: from {2000, -2000, 2900,
  // -1480} the first is 80 across and 1480 down, the second 1580 down, so the first wins.
  const std::vector<Case> cases{
      {"in sight: as written", kOne, {100, 50, 1000, 570}, {100, 50, 1000, 570}},
      {"partly off the left edge: as written", kOne, {-300, 40, 600, 560}, {-300, 40, 600, 560}},
      {"one pixel in sight: as written", kOne, {1919, 1039, 2819, 1559}, {1919, 1039, 2819, 1559}},
      {"touching the edge only: moved in", kOne, {1920, 10, 2820, 530}, {1020, 10, 1920, 530}},
      {"far off (an unplugged monitor): onto the nearest corner",
       kOne,
       {-30000, 30000, -29100, 30520},
       {0, 520, 900, 1040}},
      {"on the second monitor: as written", kTwo, {2000, 200, 2900, 720}, {2000, 200, 2900, 720}},
      {"right of the second monitor: onto it",
       kTwo,
       {5000, 300, 5900, 820},
       {2300, 300, 3200, 820}},
      {"above both monitors: onto the nearest, the first",
       kTwo,
       {2000, -2000, 2900, -1480},
       {1020, 0, 1920, 520}},
      {"a sheet wider and higher than the screen: clamped to it",
       kOne,
       {0, 0, 32767, 32767},
       {0, 0, 1920, 1040}},
      {"a sheet far off: clamped, then moved in",
       kOne,
       {-40000, 0, -7233, 32767},
       {0, 0, 1920, 1040}},
      {"smaller than the window's least: the least", kOne, {10, 10, 98, 22}, {10, 10, 490, 270}},
      {"the least larger than the screen: the screen's size",
       {{0, 0, 400, 200}},
       {50, 50, 150, 100},
       {50, 50, 450, 250}},
      {"the edges of the int32 range", kOne, {kMin, kMax - 10, kMax, kMax}, {0, 780, 1920, 1040}},
      {"no screen known: as written, the least kept",
       {},
       {kMax - 5, 0, kMax - 4, 1},
       {kMax - 480, 0, kMax, 260}},
  };
  for (const Case& c : cases) {
    ExpectRect(KeepOnScreen(c.wanted, c.areas, kLeast), c.placed, c.what);
  }
}

TEST(WindowPlaceTest, PlaceBesideTheMainWindow) {
  const std::vector<WindowRect> kOne = One();
  const std::vector<WindowRect> kTwo = Two();
  constexpr WindowSize kTrace{900, 520};
  struct Case {
    const char* what;
    std::vector<WindowRect> areas;
    WindowRect main;
    WindowRect placed;
  };
  // The rows follow the order of preference: right, left, below, above, then a narrower window. At
  // the right of {0, 0, 420, 480} with a gap of 8, a screen 1024 wide leaves 596, enough for
  // kLeast; one 800 wide leaves only 372, so the window has to cover part of the main one.
  const std::vector<Case> cases{
      {"room on the right: tops in line", kOne, {0, 0, 420, 480}, {428, 0, 1328, 520}},
      {"no room on the right: on the left", kOne, {1400, 100, 1820, 580}, {492, 100, 1392, 620}},
      {"neither side: below", {{0, 0, 1200, 1100}}, {300, 0, 720, 480}, {300, 488, 1200, 1008}},
      {"only above", {{0, 0, 1200, 1100}}, {300, 600, 720, 1080}, {300, 72, 1200, 592}},
      {"room on the right for a narrower one",
       {{0, 0, 1024, 768}},
       {0, 0, 420, 480},
       {428, 0, 1024, 520}},
      {"no room anywhere: over as little as may be",
       {{0, 0, 800, 600}},
       {0, 0, 420, 480},
       {0, 80, 800, 600}},
      {"on the second monitor: beside it there",
       kTwo,
       {1950, 150, 2370, 630},
       {2378, 150, 3200, 670}},
  };
  for (const Case& c : cases) {
    ExpectRect(PlaceBeside(c.main, kTrace, c.areas, kLeast, 8), c.placed, c.what);
  }
}

}  // namespace
}  // namespace tarvik
