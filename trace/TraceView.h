// The chronological view of the trace: the records of the store that pass the
// filter, oldest first, as rows a virtual list shows.
//
// The view keeps only the sequence numbers of its rows (none at all while the
// filter passes everything: row r is then record FirstSeq + r), so a million
// rows cost at most 8 MB beside the store, and a window draws only the rows
// it shows. Refresh takes in what the store gained and lost since the last
// call; SetFilter rebuilds the rows over every record held.
//
// Dialog thread (or whichever thread owns the view); the store may be
// appended to meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trace/Filter.h"
#include "trace/TraceStore.h"

namespace tarvik::trace {

enum class TraceColumn {
  Time,
  Delta,
  AdapterTime,
  Direction,
  Id,
  Type,
  Length,
  Data,
  Ascii,
};
inline constexpr int kTraceColumnCount = 9;
// Column headings, in the order of TraceColumn.
const char* TraceColumnTitle(TraceColumn column);
// What a heading's tip says of its column (UTF-8; empty for none): which of
// the two clocks a time is of, and what each is good for.
const char* TraceColumnTip(TraceColumn column);

class TraceView {
public:
  // What a refresh changed, for the window's model: `removed` rows went from
  // the front, then `added` rows came at the end. `reset` means start over
  // (a Clear, a filter change, or more lost than held).
  struct Change {
    std::size_t removed = 0;
    std::size_t added = 0;
    bool reset = false;
    [[nodiscard]] bool Any() const { return reset || removed != 0 || added != 0; }
  };

  explicit TraceView(const TraceStore& store, std::int32_t utcOffsetSeconds = 0);

  Change Refresh();
  // Rebuilds the rows over every record held (a reset).
  Change SetFilter(Filter filter);
  [[nodiscard]] const Filter& GetFilter() const { return filter_; }
  // Forgets every row (after the store was cleared, or to start anew).
  Change Reset();

  [[nodiscard]] std::size_t RowCount() const;
  // The record of `row`, or nothing when the store has overwritten it since
  // the last Refresh (or the row does not exist).
  [[nodiscard]] std::optional<TraceRecord> Record(std::size_t row) const;
  [[nodiscard]] std::optional<std::uint64_t> Seq(std::size_t row) const;
  // The text of one cell; empty for a row that is gone. Delta-t is to the
  // previous row (the previous record that passes the filter).
  [[nodiscard]] std::string CellText(std::size_t row, TraceColumn column) const;
  // The row of the newest record at or before `seq`, for keeping a selection
  // across a reset; nothing when there is none.
  [[nodiscard]] std::optional<std::size_t> RowOfSeq(std::uint64_t seq) const;

private:
  void DropGone();
  void Scan(std::uint64_t from, std::uint64_t to);

  const TraceStore& store_;
  std::int32_t utcOffset_;
  Filter filter_;
  // Rows are seqs_[head_ ..]; with a filter that passes all, rows are
  // [base_, scanned_) and seqs_ stays empty.
  std::vector<std::uint64_t> seqs_;
  std::size_t head_ = 0;
  std::uint64_t base_ = 0;
  // Records below this have been looked at.
  std::uint64_t scanned_ = 0;
};

}  // namespace tarvik::trace
