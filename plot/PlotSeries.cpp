#include "plot/PlotSeries.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvik::plot {
namespace {

void Widen(MinMax& range, const MinMax& by) {
  range.min = std::min(range.min, by.min);
  range.max = std::max(range.max, by.max);
}

}  // namespace

double ColumnEdge(double t0, double t1, int columns, int column) {
  if (column <= 0) {
    return t0;
  }
  if (column >= columns) {
    return t1;
  }
  return t0 + (t1 - t0) * static_cast<double>(column) / static_cast<double>(columns);
}

void Series::Append(double t, double v, std::uint64_t seq) {
  if (!std::isfinite(v) || std::isnan(t)) {
    return;
  }
  if (end_ > head_) {
    t = std::max(t, points_.back().t);
  }
  const std::size_t index = end_;
  points_.push_back({t, v, seq});
  ++end_;
  const MinMax one{v, v};
  const std::size_t block = index / kBlock - offset_ / kBlock;
  if (block == blocks_.size()) {
    blocks_.push_back(one);
  } else {
    Widen(blocks_[block], one);
  }
  const std::size_t big = index / kBigBlock - offset_ / kBigBlock;
  if (big == bigBlocks_.size()) {
    bigBlocks_.push_back(one);
  } else {
    Widen(bigBlocks_[big], one);
  }
}

void Series::DropBefore(std::uint64_t seq) {
  while (head_ < end_ && points_[head_ - offset_].seq < seq) {
    ++head_;
  }
  Compact();
}

// The points of whole big blocks before the oldest point held go once they
// are half the vector: each point is moved a bounded number of times.
void Series::Compact() {
  if (head_ == end_) {
    Clear();
    return;
  }
  const std::size_t dead = (head_ - offset_) / kBigBlock * kBigBlock;
  if (dead == 0 || dead * 2 < points_.size()) {
    return;
  }
  points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(dead));
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(dead / kBlock));
  bigBlocks_.erase(bigBlocks_.begin(),
                   bigBlocks_.begin() + static_cast<std::ptrdiff_t>(dead / kBigBlock));
  offset_ += dead;
}

void Series::Clear() {
  points_.clear();
  blocks_.clear();
  bigBlocks_.clear();
  // Absolute indices start again at a multiple of the big block.
  offset_ = head_ = end_ = 0;
}

std::size_t Series::LowerBound(double t) const {
  const auto first = points_.begin() + static_cast<std::ptrdiff_t>(head_ - offset_);
  const auto found =
      std::lower_bound(first, points_.end(), t, [](const Point& p, double at) { return p.t < at; });
  return static_cast<std::size_t>(found - first);
}

std::size_t Series::UpperBound(double t) const {
  const auto first = points_.begin() + static_cast<std::ptrdiff_t>(head_ - offset_);
  const auto found =
      std::upper_bound(first, points_.end(), t, [](double at, const Point& p) { return at < p.t; });
  return static_cast<std::size_t>(found - first);
}

void Series::Take(std::size_t absolute, MinMax& range) const {
  const double v = points_[absolute - offset_].v;
  range.min = std::min(range.min, v);
  range.max = std::max(range.max, v);
}

// Single points up to a block's edge, blocks up to a big block's edge, big
// blocks, then back down: only blocks wholly inside [i, j) are used, so a
// block whose first points were dropped, or the newest one still filling,
// is read point by point.
MinMax Series::Range(std::size_t i, std::size_t j) const {
  MinMax range{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  std::size_t a = head_ + i;
  const std::size_t b = head_ + j;
  while (a < b && a % kBlock != 0) {
    Take(a++, range);
  }
  while (a + kBlock <= b && a % kBigBlock != 0) {
    Widen(range, blocks_[a / kBlock - offset_ / kBlock]);
    a += kBlock;
  }
  while (a + kBigBlock <= b) {
    Widen(range, bigBlocks_[a / kBigBlock - offset_ / kBigBlock]);
    a += kBigBlock;
  }
  while (a + kBlock <= b) {
    Widen(range, blocks_[a / kBlock - offset_ / kBlock]);
    a += kBlock;
  }
  while (a < b) {
    Take(a++, range);
  }
  return range;
}

void Series::Reduce(double t0, double t1, int columns, Reduction& out) const {
  out.columns.clear();
  out.before.reset();
  out.after.reset();
  if (Empty() || columns <= 0 || !(t1 > t0)) {
    return;
  }
  std::size_t i = LowerBound(t0);
  if (i > 0) {
    out.before = At(i - 1);
  }
  for (int c = 0; c < columns && i < Size(); ++c) {
    const double edge = ColumnEdge(t0, t1, columns, c + 1);
    if (At(i).t >= edge) {
      // Skip the empty columns at once: the next point's column.
      continue;
    }
    // Points of a column are few when zoomed in: look at the next ones
    // before searching the rest.
    std::size_t j = i + 1;
    while (j < Size() && j < i + 8 && At(j).t < edge) {
      ++j;
    }
    if (j < Size() && j == i + 8 && At(j).t < edge) {
      const auto first = points_.begin() + static_cast<std::ptrdiff_t>(head_ - offset_);
      j = static_cast<std::size_t>(
          std::lower_bound(first + static_cast<std::ptrdiff_t>(j), points_.end(), edge,
                           [](const Point& p, double at) { return p.t < at; }) -
          first);
    }
    const MinMax range = Range(i, j);
    out.columns.push_back({c, At(i).v, range.min, range.max, At(j - 1).v});
    i = j;
  }
  if (i < Size()) {
    out.after = At(i);
  }
}

std::optional<Point> Series::ValueAt(double t) const {
  const std::size_t after = UpperBound(t);
  if (after == 0) {
    return std::nullopt;
  }
  return At(after - 1);
}

}  // namespace tarvik::plot
