/*
 * Folds the store's new records into rows and keeps a sorted, filtered list of the ones to show.
 * Refresh reads on from next_ and hands each record to Take, which finds its row through index_ or
 * appends one, then sorts only if something could have moved. rows_ stays in order of first
 * appearance and only grows until Clear, so the positions held in index_ and visible_ stay valid.
 * The row numbers callers pass are positions in visible_ and may mean another row after a refresh,
 * sort or filter change.
 */
#include "trace/IdView.h"

#include <algorithm>
#include <array>
#include <span>
#include <tuple>

#include "trace/CellText.h"

namespace tarvik::trace {
namespace {

constexpr std::size_t kBatch = 1024;
// Whole-number division: 33,333 us between refreshes.
constexpr std::int64_t kMinRefreshUs = 1'000'000 / IdView::kMaxRefreshPerSecond;

// Drops the direction and frame-type bits of error reports and of records without an identifier,
// so that they all land in one row.
std::uint8_t KindOf(const TraceRecord& record) {
  if (record.Is(kError) || record.Is(kNoIdentifier)) {
    return kError;
  }
  return record.flags & (kExtended | kRemote | kTx);
}

// The kind sits above the 32 identifier bits, so 11-bit 123 and 29-bit 123 get different keys and
// never share a row.
std::uint64_t KeyOf(std::uint32_t id, std::uint8_t kind) {
  return (std::uint64_t{kind} << 32U) | id;
}

}  // namespace

const char* IdColumnTitle(IdColumn column) {
  switch (column) {
    case IdColumn::Id:
      return "ID";
    case IdColumn::Direction:
      return "Dir";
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

const char* IdColumnTip(IdColumn column) {
  switch (column) {
    case IdColumn::Direction:
      return "Rx: received from the bus. Tx: the adapter's report of a frame this program sent. "
             "Each has a row of its own.";
    case IdColumn::Period:
      return "Between the last two frames of the row, by the computer's clock (the trace's "
             "Time).";
    case IdColumn::Data:
      return "The last frame's bytes; those that changed within the last second on a highlight.";
    default:
      return "Click to sort by this column; again for the other way round.";
  }
}

// Starting at the store's end leaves out the records already there: counts begin at 0 when the
// view is made.
IdView::IdView(const TraceStore& store) : store_(store), next_(store.EndSeq()) {}

void IdView::Take(const TraceRecord& record) {
  const std::uint8_t kind = KindOf(record);
  const std::uint32_t id = kind == kError ? 0 : record.id;
  // rows_.size() is the position the new row is about to get; for a known key try_emplace leaves
  // the stored position alone.
  const auto [it, inserted] = index_.try_emplace(KeyOf(id, kind), rows_.size());
  if (inserted) {
    Row row;
    row.id = id;
    row.kind = kind;
    row.count = 1;
    row.last = record;
    rows_.push_back(row);
    // A row the filter hides is still kept and counted, so it has its full count when a later
    // filter shows it.
    if (filter_.MatchesId(id, kind != kError, kind)) {
      visible_.push_back(rows_.size() - 1);
      orderDirty_ = true;
    }
    return;
  }
  Row& row = rows_[it->second];
  ++row.count;
  // Can be negative when the host clock was set back between the two records; CellText leaves the
  // cell blank then.
  row.periodUs = record.hostTimeUs - row.last.hostTimeUs;
  const std::size_t present = std::min<std::size_t>(record.present, 8);
  for (std::size_t i = 0; i < present; ++i) {
    // A byte the previous record lacked counts as changed: after 01 02, a record 01 03 04 stamps
    // bytes 1 and 2. Bytes that disappear are not stamped, nor are those of a row's first record.
    if (i >= row.last.present || row.last.data[i] != record.data[i]) {
      row.changedUs[i] = record.hostTimeUs;
    }
  }
  // Must come after the period and the byte comparison, which both need the previous record.
  row.last = record;
  // Counts, periods and data move the rows sorted by them.
  orderDirty_ = orderDirty_ || sortColumn_ != IdColumn::Id;
}

bool IdView::Refresh(std::int64_t nowUs, bool force) {
  // The last condition lets a refresh through when the clock was set back; without it the view
  // would stand still until the old time came round again.
  if (!force && refreshed_ && nowUs - lastRefreshUs_ < kMinRefreshUs && nowUs >= lastRefreshUs_) {
    return false;
  }
  refreshed_ = true;
  lastRefreshUs_ = nowUs;
  std::array<TraceRecord, kBatch> batch{};
  store_.ReadOn(next_, store_.EndSeq(), batch,
                [this](const TraceRecord& record, std::uint64_t /*seq*/) { Take(record); });
  if (orderDirty_) {
    Sort();
    orderDirty_ = false;
  }
  return true;
}

void IdView::Sort() {
  // Errors go last, then 11-bit before 29-bit, identifier, and data before remote. No two rows
  // share both id and kind, so this settles every tie.
  const auto byId = [](const Row& x) {
    // Received before sent: kTx is the lowest of the kind's bits.
    return std::make_tuple(x.kind == kError, (x.kind & kExtended) != 0, x.id,
                           x.kind & ~std::uint8_t{kTx}, x.kind & kTx);
  };
  const auto data = [](const Row& x) {
    const std::size_t present = x.kind == kError ? 0 : std::min<std::size_t>(x.last.present, 8);
    return std::span<const std::uint8_t>(x.last.data.data(), present);
  };
  // <0, 0, >0 by the sort column alone.
  const auto compare = [&](const Row& x, const Row& y) -> int {
    const auto order = [](const auto& a, const auto& b) { return a < b ? -1 : (b < a ? 1 : 0); };
    switch (sortColumn_) {
      case IdColumn::Id:
        return 0;
      case IdColumn::Direction:
        return order(x.kind & kTx, y.kind & kTx);
      case IdColumn::Type:
        return order(FormatType(x.last), FormatType(y.last));
      case IdColumn::Count:
        return order(x.count, y.count);
      case IdColumn::Period:
        return order(x.periodUs, y.periodUs);
      case IdColumn::Length:
        // -1 puts the error row below frames of length 0.
        return order(x.kind == kError ? -1 : int{x.last.length},
                     y.kind == kError ? -1 : int{y.last.length});
      case IdColumn::Data:
      case IdColumn::Ascii: {
        const auto a = data(x);
        const auto b = data(y);
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())   ? -1
               : std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end()) ? 1
                                                                                      : 0;
      }
    }
    return 0;
  };
  std::stable_sort(visible_.begin(), visible_.end(), [&](std::size_t a, std::size_t b) {
    const Row& x = rows_[a];
    const Row& y = rows_[b];
    const int by = compare(x, y);
    if (by != 0) {
      return descending_ ? by > 0 : by < 0;
    }
    // Only the Id column turns this order round; under other columns, ties stay ascending by
    // identifier even when descending.
    return descending_ && sortColumn_ == IdColumn::Id ? byId(y) < byId(x) : byId(x) < byId(y);
  });
}

void IdView::SetSort(IdColumn column, bool descending) {
  sortColumn_ = column;
  descending_ = descending;
  Sort();
  orderDirty_ = false;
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

// The three containers must be emptied together, as two of them hold positions in the first. The
// filter and the sort order stay.
void IdView::Clear() {
  rows_.clear();
  index_.clear();
  visible_.clear();
  next_ = store_.EndSeq();
}

// `row` must be below RowCount(). Age is measured from the last refresh, so marks fade only as
// Refresh runs: at 5,000,000 us, a byte 2 changed at 4,200,000 gives mask 0x04, and from 5,200,000
// on it gives 0.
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
    case IdColumn::Direction:
      return r.kind == kError ? std::string() : FormatDirection(r.last);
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
