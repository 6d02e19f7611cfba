#include "trace/TraceView.h"

#include <algorithm>
#include <array>

#include "trace/CellText.h"

namespace tarvik::trace {
namespace {

// Records are copied out of the store this many at a time.
constexpr std::size_t kBatch = 1024;

}  // namespace

const char* TraceColumnTitle(TraceColumn column) {
  switch (column) {
    case TraceColumn::Time:
      return "Time";
    case TraceColumn::Delta:
      return "\xCE\x94t";  // delta-t, UTF-8
    case TraceColumn::AdapterTime:
      return "Adapter Time";
    case TraceColumn::Direction:
      return "Dir";
    case TraceColumn::Id:
      return "ID";
    case TraceColumn::Type:
      return "Type";
    case TraceColumn::Length:
      return "Len";
    case TraceColumn::Data:
      return "Data";
    case TraceColumn::Ascii:
      return "ASCII";
  }
  return "";
}

const char* TraceColumnTip(TraceColumn column) {
  switch (column) {
    case TraceColumn::Time:
      return "The computer's clock (local time, \xC2\xB5s) when the frame was read from the "
             "adapter: the time recordings carry. Use it to line the trace up with other "
             "programs and files.";
    case TraceColumn::Delta:
      return "Since the row before, by the computer's clock. Frames read together share one "
             "time: for their spacing on the bus see Adapter Time.";
    case TraceColumn::AdapterTime:
      return "The adapter's clock (ms) when the frame came on the bus, set to the computer's "
             "local time at each Init: the main window's Arrival Time. Use it for the spacing "
             "of frames; it runs a steady few hundred ms from Time.";
    case TraceColumn::Direction:
      return "Rx: received from the bus. Tx: the adapter's report of a frame this program sent.";
    default:
      return "";
  }
}

// Starts with no rows, as both bounds sit at the oldest record; the first Refresh takes in what
// the store already holds. The store is kept by reference and must outlive the view.
TraceView::TraceView(const TraceStore& store, std::int32_t utcOffsetSeconds)
    : store_(store), utcOffset_(utcOffsetSeconds) {
  base_ = scanned_ = store_.FirstSeq();
}

std::size_t TraceView::RowCount() const {
  if (filter_.PassesAll()) {
    return static_cast<std::size_t>(scanned_ - base_);
  }
  return seqs_.size() - head_;
}

std::optional<std::uint64_t> TraceView::Seq(std::size_t row) const {
  if (row >= RowCount()) {
    return std::nullopt;
  }
  return filter_.PassesAll() ? base_ + row : seqs_[head_ + row];
}

std::optional<TraceRecord> TraceView::Record(std::size_t row) const {
  const auto seq = Seq(row);
  if (!seq) {
    return std::nullopt;
  }
  return store_.Get(*seq);
}

std::optional<std::size_t> TraceView::RowOfSeq(std::uint64_t seq) const {
  if (RowCount() == 0) {
    return std::nullopt;
  }
  if (filter_.PassesAll()) {
    if (seq < base_) {
      return std::nullopt;
    }
    // A seq past the end lands on the last row: with base_ 100 and scanned_ 200, seq 250 gives row
    // 99. At least one row exists here, so scanned_ - 1 cannot wrap.
    return static_cast<std::size_t>(std::min(seq, scanned_ - 1) - base_);
  }
  const auto begin = seqs_.begin() + static_cast<std::ptrdiff_t>(head_);
  // Needs seqs_ ascending, which Scan keeps by appending in order. For rows 10, 14, 20 and seq 17
  // the search stops at 20, and the row before it, 1, is the answer.
  const auto after = std::upper_bound(begin, seqs_.end(), seq);
  if (after == begin) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(after - begin - 1);
}

void TraceView::DropGone() {
  const std::uint64_t first = store_.FirstSeq();
  if (filter_.PassesAll()) {
    // Capped at scanned_ so that RowCount cannot wrap: with rows 100 to 199 and first at 500,
    // base_ stops at 200 and no rows remain.
    base_ = std::clamp(first, base_, scanned_);
    return;
  }
  while (head_ < seqs_.size() && seqs_[head_] < first) {
    ++head_;
  }
  // Compact once the dead front outweighs the rows, so the vector stays
  // within twice the rows and the cost per row stays constant.
  if (head_ > 4096 && head_ > seqs_.size() / 2) {
    seqs_.erase(seqs_.begin(), seqs_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void TraceView::Scan(std::uint64_t from, std::uint64_t to) {
  std::array<TraceRecord, kBatch> batch{};
  std::uint64_t seq = from;
  store_.ReadOn(seq, to, batch, [this](const TraceRecord& record, std::uint64_t at) {
    if (filter_.Matches(record)) {
      seqs_.push_back(at);
    }
  });
}

TraceView::Change TraceView::Refresh() {
  Change change;
  const std::size_t before = RowCount();
  DropGone();
  change.removed = before - RowCount();
  // Read once, so Scan's limit and the new scanned_ agree; records appended during the scan wait
  // for the next Refresh.
  const std::uint64_t end = store_.EndSeq();
  const std::size_t kept = RowCount();
  if (filter_.PassesAll()) {
    scanned_ = std::max(scanned_, end);
    // Skips records that came and went unseen: base_ left at 200 by DropGone moves to 500 if the
    // store now holds 500 to 899, which adds 400 rows.
    base_ = std::clamp(store_.FirstSeq(), base_, scanned_);
  } else if (end > scanned_) {
    Scan(std::max(scanned_, store_.FirstSeq()), end);
    scanned_ = end;
    DropGone();
  }
  const std::size_t now = RowCount();
  if (now < kept) {
    // More went from the front while reading than arrived: start over.
    change.reset = true;
  } else {
    change.added = now - kept;
  }
  if (before > 0 && change.removed == before && change.added == 0) {
    change.reset = true;
  }
  return change;
}

TraceView::Change TraceView::SetFilter(Filter filter) {
  filter_ = std::move(filter);
  return Reset();
}

TraceView::Change TraceView::Reset() {
  seqs_.clear();
  seqs_.shrink_to_fit();
  head_ = 0;
  const std::uint64_t first = store_.FirstSeq();
  const std::uint64_t end = store_.EndSeq();
  base_ = first;
  scanned_ = first;
  if (filter_.PassesAll()) {
    scanned_ = end;
  } else {
    Scan(first, end);
    scanned_ = end;
  }
  // Records may have been overwritten while Scan was reading.
  DropGone();
  Change change;
  change.reset = true;
  return change;
}

std::string TraceView::CellText(std::size_t row, TraceColumn column) const {
  const auto record = Record(row);
  if (!record) {
    return {};
  }
  switch (column) {
    case TraceColumn::Time:
      return FormatHostTime(record->hostTimeUs, utcOffset_);
    case TraceColumn::Delta: {
      if (row == 0) {
        return {};
      }
      const auto previous = Record(row - 1);
      // The older neighbour can be overwritten after this row's record was fetched; the cell is
      // then blank.
      return previous ? FormatDelta(record->hostTimeUs - previous->hostTimeUs) : std::string();
    }
    case TraceColumn::AdapterTime:
      return FormatAdapterTime(*record);
    case TraceColumn::Direction:
      return FormatDirection(*record);
    case TraceColumn::Id:
      return FormatId(*record);
    case TraceColumn::Type:
      return FormatType(*record);
    case TraceColumn::Length:
      return FormatLength(*record);
    case TraceColumn::Data:
      return FormatData(*record);
    case TraceColumn::Ascii:
      return FormatAscii(*record);
  }
  return {};
}

}  // namespace tarvik::trace
