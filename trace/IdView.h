// The by-identifier view of the trace: one row per identifier, frame type
// (11/29-bit, data/remote) and direction (received, or the echo of a frame
// sent), and one for error reports, with the count, the last period, the last
// data and which of its bytes changed within the last second (as cansniffer
// marks them). Rows are sorted by identifier, 11-bit before 29-bit, received
// before sent, or by any column (SetSort); the filter hides rows, it does not
// forget them.
//
// It reads the store's new records on Refresh, which does its work at most
// kMaxRefreshPerSecond times a second (by the time it is given), so a window
// polling faster costs nothing more. Owner's thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "trace/Filter.h"
#include "trace/TraceStore.h"

namespace tarvik::trace {

enum class IdColumn { Id, Direction, Type, Count, Period, Length, Data, Ascii };
inline constexpr int kIdColumnCount = 8;
const char* IdColumnTitle(IdColumn column);
// What a heading's tip says of its column (UTF-8; empty for none).
const char* IdColumnTip(IdColumn column);

class IdView {
public:
  static constexpr int kMaxRefreshPerSecond = 30;
  static constexpr std::int64_t kChangedForUs = 1'000'000;

  struct Row {
    std::uint32_t id = 0;
    // kExtended, kRemote, kTx, kError of the records counted here.
    std::uint8_t kind = 0;
    std::uint64_t count = 0;
    // Between the last two records; -1 until there are two.
    std::int64_t periodUs = -1;
    // The last record (its data, length and time).
    TraceRecord last;
    // When each data byte last took a new value (0: never changed).
    std::array<std::int64_t, 8> changedUs{};
  };

  explicit IdView(const TraceStore& store);

  // Takes in the new records when at least 1/30 s has passed since the last
  // time it did (by `nowUs`, wall-clock microseconds), or when `force`. True
  // when it did.
  bool Refresh(std::int64_t nowUs, bool force = false);
  void SetFilter(Filter filter);
  // The rows in the order of `column` (ties by identifier), the largest
  // first when `descending`; by identifier ascending at first.
  void SetSort(IdColumn column, bool descending);
  [[nodiscard]] IdColumn SortColumn() const { return sortColumn_; }
  [[nodiscard]] bool SortDescending() const { return descending_; }
  // Forgets every row; records already in the store are not read again.
  void Clear();

  [[nodiscard]] std::size_t RowCount() const { return visible_.size(); }
  [[nodiscard]] const Row& RowAt(std::size_t row) const { return rows_[visible_[row]]; }
  // Bit i set: data byte i changed within kChangedForUs before the last refresh.
  [[nodiscard]] std::uint8_t ChangedMask(std::size_t row) const;
  [[nodiscard]] std::string CellText(std::size_t row, IdColumn column) const;
  // Rows seen in all (also those the filter hides).
  [[nodiscard]] std::size_t IdentifierCount() const { return rows_.size(); }

private:
  void Take(const TraceRecord& record);
  void Rebuild();
  void Sort();

  const TraceStore& store_;
  Filter filter_;
  std::vector<Row> rows_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
  // Indexes into rows_ of the rows shown, in display order.
  std::vector<std::size_t> visible_;
  bool orderDirty_ = false;
  IdColumn sortColumn_ = IdColumn::Id;
  bool descending_ = false;
  std::uint64_t next_ = 0;
  std::int64_t lastRefreshUs_ = 0;
  bool refreshed_ = false;
};

}  // namespace tarvik::trace
