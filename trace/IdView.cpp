#include "trace/IdView.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "trace/CellText.h"

namespace tarvik::trace {
namespace {

constexpr std::size_t kBatch = 1024;
constexpr std::int64_t kMinRefreshUs = 1'000'000 / IdView::kMaxRefreshPerSecond;

std::uint8_t KindOf(const TraceRecord& record) {
  if (record.Is(kError) || record.Is(kNoIdentifier)) {
    return kError;
  }
  return record.flags & (kExtended | kRemote);
}

std::uint64_t KeyOf(std::uint32_t id, std::uint8_t kind) {
  return (std::uint64_t{kind} << 32U) | id;
}

}  // namespace

const char* IdColumnTitle(IdColumn column) {
  switch (column) {
    case IdColumn::Id:
      return "ID";
    case IdColumn::Type:
      return "Type";
    case IdColumn::Count:
      return "Count";
    case IdColumn::Period:
      return "Period [ms]";
    case IdColumn::Length:
      return "Len";
    case IdColumn::Data:
      return "Data";
    case IdColumn::Ascii:
      return "ASCII";
  }
  return "";
}

IdView::IdView(const TraceStore& store) : store_(store), next_(store.EndSeq()) {}

void IdView::Take(const TraceRecord& record) {
  const std::uint8_t kind = KindOf(record);
  const std::uint32_t id = kind == kError ? 0 : record.id;
  const auto [it, inserted] = index_.try_emplace(KeyOf(id, kind), rows_.size());
  if (inserted) {
    Row row;
    row.id = id;
    row.kind = kind;
    row.count = 1;
    row.last = record;
    rows_.push_back(row);
    if (filter_.MatchesId(id, kind != kError, kind)) {
      visible_.push_back(rows_.size() - 1);
      orderDirty_ = true;
    }
    return;
  }
  Row& row = rows_[it->second];
  ++row.count;
  row.periodUs = record.hostTimeUs - row.last.hostTimeUs;
  const std::size_t present = std::min<std::size_t>(record.present, 8);
  for (std::size_t i = 0; i < present; ++i) {
    if (i >= row.last.present || row.last.data[i] != record.data[i]) {
      row.changedUs[i] = record.hostTimeUs;
    }
  }
  row.last = record;
}

bool IdView::Refresh(std::int64_t nowUs, bool force) {
  if (!force && refreshed_ && nowUs - lastRefreshUs_ < kMinRefreshUs && nowUs >= lastRefreshUs_) {
    return false;
  }
  refreshed_ = true;
  lastRefreshUs_ = nowUs;
  std::array<TraceRecord, kBatch> batch{};
  const std::uint64_t end = store_.EndSeq();
  while (next_ < end) {
    std::uint64_t first = 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, end - next_));
    const std::size_t got = store_.Copy(next_, std::span(batch.data(), want), first);
    if (got == 0) {
      if (first <= next_) {
        break;
      }
      next_ = first;
      continue;
    }
    for (std::size_t i = 0; i < got; ++i) {
      Take(batch[i]);
    }
    next_ = first + got;
  }
  if (orderDirty_) {
    std::sort(visible_.begin(), visible_.end(), [this](std::size_t a, std::size_t b) {
      const Row& x = rows_[a];
      const Row& y = rows_[b];
      return std::make_tuple(x.kind == kError, (x.kind & kExtended) != 0, x.id, x.kind) <
             std::make_tuple(y.kind == kError, (y.kind & kExtended) != 0, y.id, y.kind);
    });
    orderDirty_ = false;
  }
  return true;
}

void IdView::Rebuild() {
  visible_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (filter_.MatchesId(rows_[i].id, rows_[i].kind != kError, rows_[i].kind)) {
      visible_.push_back(i);
    }
  }
  orderDirty_ = true;
  // Sorted now rather than at the next refresh: the window redraws at once.
  Refresh(lastRefreshUs_, true);
}

void IdView::SetFilter(Filter filter) {
  filter_ = std::move(filter);
  Rebuild();
}

void IdView::Clear() {
  rows_.clear();
  index_.clear();
  visible_.clear();
  next_ = store_.EndSeq();
}

std::uint8_t IdView::ChangedMask(std::size_t row) const {
  const Row& r = RowAt(row);
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (r.changedUs[i] != 0 && lastRefreshUs_ - r.changedUs[i] < kChangedForUs) {
      mask = static_cast<std::uint8_t>(mask | (1U << i));
    }
  }
  return mask;
}

std::string IdView::CellText(std::size_t row, IdColumn column) const {
  if (row >= visible_.size()) {
    return {};
  }
  const Row& r = RowAt(row);
  switch (column) {
    case IdColumn::Id:
      return FormatId(r.last);
    case IdColumn::Type:
      return FormatType(r.last);
    case IdColumn::Count:
      return std::to_string(r.count);
    case IdColumn::Period:
      return r.periodUs < 0 ? std::string() : FormatPeriodMs(r.periodUs);
    case IdColumn::Length:
      return FormatLength(r.last);
    case IdColumn::Data:
      return FormatData(r.last);
    case IdColumn::Ascii:
      return FormatAscii(r.last);
  }
  return {};
}

}  // namespace tarvik::trace
