// The plot room: signal values over time taken from the trace store, reduced
// to what a window's width can show, with the axes, zoom, cursor and exports
// both plot windows share. Portable: the standard library, the signals and
// trace rooms and compress/ only; the hosts paint what PlotModel lays out.
//
// This file: one series of (time, value) points and its reduction. Drawing a
// million points on 1,600 pixel columns needs only each column's first,
// lowest, highest and last value, so every 64 points and every 4,096 points
// keep their lowest and highest: a column's range is read from at most a few
// hundred entries, whatever the number of points.
//
//   points (0 s, 1) (1 s, 5) (2 s, 3) (3 s, 2), window [0 s, 4 s) on 2 columns
//     -> column 0: first 1, min 1, max 5, last 5; column 1: first 3, min 2, max 3, last 2
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvik::plot {

struct Point {
  double t = 0;  // seconds from the plot's origin
  double v = 0;
  // The trace record it was decoded from.
  std::uint64_t seq = 0;
};

struct MinMax {
  double min = 0;
  double max = 0;
};

// What one pixel column of a window holds.
struct ColumnValues {
  int column = 0;
  double first = 0;
  double min = 0;
  double max = 0;
  double last = 0;
};

struct Reduction {
  // Only the columns that hold a point, left to right.
  std::vector<ColumnValues> columns;
  // The last point before the window and the first one after it, for the
  // line that runs out of the window's edges.
  std::optional<Point> before;
  std::optional<Point> after;
};

// Where column `column` of `columns` over [t0, t1) starts: a point at t
// belongs to column c when ColumnEdge(c) <= t < ColumnEdge(c + 1).
[[nodiscard]] double ColumnEdge(double t0, double t1, int columns, int column);

class Series {
public:
  static constexpr std::size_t kBlock = 64;
  static constexpr std::size_t kBigBlock = kBlock * kBlock;

  // Times never go back: a point earlier than the last one is put at the
  // last one's time (a clock set back, records of two sources), so the
  // series stays sorted. A value that is not finite is left out.
  void Append(double t, double v, std::uint64_t seq);
  // Forgets the points of records before `seq`: they have left the store.
  void DropBefore(std::uint64_t seq);
  void Clear();

  [[nodiscard]] std::size_t Size() const { return end_ - head_; }
  [[nodiscard]] bool Empty() const { return end_ == head_; }
  // `i` from 0, the oldest point held.
  [[nodiscard]] const Point& At(std::size_t i) const { return points_[head_ + i - offset_]; }
  // The first point at or after `t` (Size() when none).
  [[nodiscard]] std::size_t LowerBound(double t) const;
  // The first point after `t` (Size() when none).
  [[nodiscard]] std::size_t UpperBound(double t) const;
  // The lowest and highest value of points [i, j), i < j.
  [[nodiscard]] MinMax Range(std::size_t i, std::size_t j) const;
  // The points of [t0, t1) reduced to `columns` pixel columns.
  void Reduce(double t0, double t1, int columns, Reduction& out) const;
  // The last point at or before `t`.
  [[nodiscard]] std::optional<Point> ValueAt(double t) const;

private:
  // Absolute indices (counted from the first point ever appended) keep the
  // blocks aligned while points go from the front.
  void Take(std::size_t absolute, MinMax& range) const;
  void Compact();

  std::vector<Point> points_;
  std::vector<MinMax> blocks_;     // every kBlock points (absolute index / kBlock)
  std::vector<MinMax> bigBlocks_;  // every kBigBlock points
  // The absolute index of points_[0] (a multiple of kBigBlock), of the
  // oldest point held, and one past the newest.
  std::size_t offset_ = 0;
  std::size_t head_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tarvik::plot
