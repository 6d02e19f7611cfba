/*
 * Decodes the store's records of one selected row and keeps figures for each signal in `seen_`,
 * indexed as the message's signals are. Select starts over and splits the store at its end:
 * ReadNew goes forward from there, ReadHistory backward in limited shares. Refresh runs both, then
 * BuildRows makes the rows that the cell methods read. The message must outlive its selection,
 * since the panel keeps a bare pointer to it.
 */
#include "ui/SignalPanel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>

#include "signals/DecodedText.h"

namespace tarvik {
namespace {

constexpr std::size_t kBatch = 1024;

// The row of the by-identifier view a record counts in (see IdView).
std::uint8_t KindOf(const trace::TraceRecord& record) {
  return record.flags & (trace::kExtended | trace::kRemote | trace::kTx);
}

}  // namespace

const char* SignalColumnTitle(SignalColumn column) {
  switch (column) {
    case SignalColumn::Name:
      return "Signal";
    case SignalColumn::Value:
      return "Value";
    case SignalColumn::Unit:
      return "Unit";
    case SignalColumn::Raw:
      return "Raw";
    case SignalColumn::Lowest:
      return "Lowest";
    case SignalColumn::Highest:
      return "Highest";
    case SignalColumn::Text:
      return "Value text";
  }
  return "";
}

// A share of 0 would never enter ReadHistory's loop, and the history would never be done; hence at
// least 1.
SignalPanel::SignalPanel(const trace::TraceStore& store, std::size_t historyPerRefresh)
    : store_(store), historyPerRefresh_(std::max<std::size_t>(historyPerRefresh, 1)) {}

void SignalPanel::Select(std::uint32_t id, std::uint8_t kind, const signals::Message* message,
                         const trace::TraceRecord& newest, std::int64_t nowUs) {
  Deselect();
  selected_ = true;
  id_ = id;
  kind_ = kind & (trace::kExtended | trace::kRemote | trace::kTx);
  message_ = message;
  newest_ = newest;
  haveNewest_ = true;
  newestFromStore_ = false;
  if (message_ != nullptr) {
    seen_.assign(message_->signals.size(), Seen{});
  }
  // Both readers start at the same sequence number. With an end of 5000, new records count from
  // 5000 on, and the first history batch is 3976 to 4999.
  next_ = store_.EndSeq();
  historyEnd_ = next_;
  historyDone_ = message_ == nullptr;
  Refresh(nowUs);
}

void SignalPanel::SetMessage(const signals::Message* message, std::int64_t nowUs) {
  if (selected_) {
    // Select starts over, so the newest record read so far is handed on as the row's copy.
    const trace::TraceRecord newest = newest_;
    Select(id_, kind_, message, newest, nowUs);
  }
}

// id_, kind_ and newest_ keep their old values, so they mean something only while HasSelection()
// is true.
void SignalPanel::Deselect() {
  selected_ = false;
  message_ = nullptr;
  seen_.clear();
  rows_.clear();
  haveNewest_ = false;
  newestFromStore_ = false;
  historyDone_ = true;
}

bool SignalPanel::Mine(const trace::TraceRecord& record) const {
  // KindOf masks out the error and no-identifier flags, so they need their own tests: such a
  // record could otherwise match by its id alone.
  return record.id == id_ && KindOf(record) == kind_ && !record.Is(trace::kError) &&
         !record.Is(trace::kNoIdentifier);
}

bool SignalPanel::DecodeRecord(const trace::TraceRecord& record) {
  if (message_ == nullptr || record.Is(trace::kRemote)) {
    decoded_.clear();
    return false;
  }
  // Only the bytes the record holds, whatever length the frame claimed.
  const auto bytes = std::min<std::size_t>({record.present, record.length, record.data.size()});
  return signals::Decode(*message_, record.data.data(), bytes, decoded_) > 0;
}

// Works only for signals that point into message_->signals, where the distance from the start is
// the index.
std::size_t SignalPanel::IndexOf(const signals::DecodedSignal& d) const {
  return static_cast<std::size_t>(d.signal - message_->signals.data());
}

void SignalPanel::Note(const signals::DecodedSignal& d, Seen& seen) {
  // A NaN taken as the first value would stay for good, since comparisons with it are false.
  if (std::isnan(d.value)) {
    return;
  }
  if (!seen.any) {
    seen.any = true;
    seen.lowest = d.value;
    seen.highest = d.value;
    return;
  }
  seen.lowest = std::min(seen.lowest, d.value);
  seen.highest = std::max(seen.highest, d.value);
}

void SignalPanel::TakeNew(const trace::TraceRecord& record) {
  newest_ = record;
  haveNewest_ = true;
  newestFromStore_ = true;
  if (!DecodeRecord(record)) {
    return;
  }
  for (const signals::DecodedSignal& d : decoded_) {
    Seen& seen = seen_[IndexOf(d)];
    Note(d, seen);
    // lastRaw may come from the history, so the first new record can already count as a change.
    if (seen.haveLast && seen.lastRaw != d.raw) {
      seen.changedUs = record.hostTimeUs;
    }
    // Kept for TakeOld, which compares the history's newest value with it when new records were
    // read first.
    if (!seen.haveFirstNew) {
      seen.haveFirstNew = true;
      seen.firstNewRaw = d.raw;
      seen.firstNewUs = record.hostTimeUs;
    }
    seen.haveLast = true;
    seen.lastRaw = d.raw;
  }
}

// Records come newest first here. The first one of a signal read back meets
// the oldest new one, if any; after that, the first value that differs from
// the newer one marks the newer one as the last change.
void SignalPanel::TakeOld(const trace::TraceRecord& record) {
  // The walk goes from newer to older, so only its first record can be the newest, and only if
  // TakeNew has not taken one.
  if (!newestFromStore_) {
    newest_ = record;
    haveNewest_ = true;
    newestFromStore_ = true;
  }
  if (!DecodeRecord(record)) {
    return;
  }
  for (const signals::DecodedSignal& d : decoded_) {
    Seen& seen = seen_[IndexOf(d)];
    Note(d, seen);
    if (!seen.haveLast) {
      seen.haveLast = true;
      seen.lastRaw = d.raw;
    }
    // Tested after Note, because the lowest and highest still need the older records once the last
    // change is found.
    if (seen.settled) {
      continue;
    }
    if (!seen.haveNewer && seen.haveFirstNew) {
      seen.haveNewer = true;
      seen.newerRaw = seen.firstNewRaw;
      seen.newerUs = seen.firstNewUs;
    }
    // Reading back 7 at time 30, 7 at 20 and 5 at 10, the 5 differs from the 7 of time 20, so the
    // change is dated 20. The maximum keeps a later change that TakeNew found.
    if (seen.haveNewer && seen.newerRaw != d.raw) {
      seen.changedUs = std::max(seen.changedUs, seen.newerUs);
      seen.settled = true;
      continue;
    }
    seen.haveNewer = true;
    seen.newerRaw = d.raw;
    seen.newerUs = record.hostTimeUs;
  }
}

void SignalPanel::ReadNew() {
  std::array<trace::TraceRecord, kBatch> batch{};
  store_.ReadOn(next_, store_.EndSeq(), batch,
                [this](const trace::TraceRecord& record, std::uint64_t /*seq*/) {
                  if (Mine(record)) {
                    TakeNew(record);
                  }
                });
}

void SignalPanel::ReadHistory() {
  std::array<trace::TraceRecord, kBatch> batch{};
  // Counts the records read, not those of the row, so a rare identifier costs a refresh no more
  // than a frequent one.
  std::size_t budget = historyPerRefresh_;
  while (!historyDone_ && budget > 0) {
    const std::uint64_t oldest = store_.FirstSeq();
    if (historyEnd_ <= oldest) {
      historyDone_ = true;
      break;
    }
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>({kBatch, budget, historyEnd_ - oldest}));
    const std::uint64_t from = historyEnd_ - want;
    std::uint64_t first = 0;
    const std::size_t got = store_.Copy(from, std::span(batch.data(), want), first);
    // Records dropped meanwhile: what is left of the asked ones starts later,
    // and may run past them into records already read.
    const std::size_t usable =
        first >= historyEnd_
            ? 0
            : std::min<std::size_t>(got, static_cast<std::size_t>(historyEnd_ - first));
    // Backwards within the batch too, as TakeOld needs the newer record first. If 3976 to 4999
    // were asked for but the copy starts at 4500, at most its first 500 records are used.
    for (std::size_t i = usable; i-- > 0;) {
      if (Mine(batch[i])) {
        TakeOld(batch[i]);
      }
    }
    budget -= want;
    if (first > from || usable == 0) {
      // Everything older than `first` is gone.
      historyDone_ = true;
      break;
    }
    historyEnd_ = from;
  }
}

void SignalPanel::BuildRows() {
  rows_.clear();
  // DecodeRecord leaves its result in decoded_, which becomes the rows. A newest record that is a
  // remote frame leaves the panel without rows.
  if (message_ == nullptr || !haveNewest_ || !DecodeRecord(newest_)) {
    return;
  }
  rows_ = decoded_;
  // The row's own copy may be newer than what the history has reached.
  for (const signals::DecodedSignal& d : rows_) {
    // Noting a record twice does no harm: the lowest and highest stay the same.
    Note(d, seen_[IndexOf(d)]);
  }
}

void SignalPanel::Refresh(std::int64_t nowUs) {
  nowUs_ = nowUs;
  if (!selected_ || message_ == nullptr) {
    return;
  }
  ReadNew();
  ReadHistory();
  // Last, since it decodes whichever newest_ the two reads left.
  BuildRows();
}

const signals::Signal* SignalPanel::SignalAt(std::size_t row) const {
  return row < rows_.size() ? rows_[row].signal : nullptr;
}

bool SignalPanel::Changed(std::size_t row) const {
  if (row >= rows_.size()) {
    return false;
  }
  const Seen& seen = seen_[IndexOf(rows_[row])];
  // Measured from the last Refresh, not from the present: a change at 5,000,000 is marked while
  // nowUs_ is below 6,000,000.
  return seen.changedUs != 0 && nowUs_ - seen.changedUs < kChangedForUs;
}

std::string SignalPanel::CellText(std::size_t row, SignalColumn column) const {
  if (row >= rows_.size()) {
    return {};
  }
  const signals::DecodedSignal& d = rows_[row];
  const signals::Signal& signal = *d.signal;
  const Seen& seen = seen_[IndexOf(d)];
  std::string text;
  switch (column) {
    case SignalColumn::Name:
      return signal.name;
    case SignalColumn::Value:
      signals::AppendNumber(text, d.value);
      return text;
    case SignalColumn::Unit:
      return signal.unit;
    case SignalColumn::Raw: {
      if (signal.kind != signals::ValueKind::Integer) {
        // A float's raw value is its IEEE bits.
        std::array<char, 24> hex{};
        // Padded to the type's full width, so a 32-bit float of 1.0 reads 0x3F800000. The longest
        // text, 18 characters and the end mark, fits in 24.
        std::snprintf(hex.data(), hex.size(), "0x%0*llX",
                      signal.kind == signals::ValueKind::Float32 ? 8 : 16,
                      static_cast<unsigned long long>(d.raw));
        return hex.data();
      }
      // The raw value is held unsigned; for a signed signal the cast reads it as two's complement,
      // so all 64 bits set gives -1.
      return signal.isSigned ? std::to_string(static_cast<std::int64_t>(d.raw))
                             : std::to_string(d.raw);
    }
    case SignalColumn::Lowest:
    case SignalColumn::Highest:
      // Empty until a value other than NaN was noted, rather than a misleading 0.
      if (seen.any) {
        signals::AppendNumber(text, column == SignalColumn::Lowest ? seen.lowest : seen.highest);
      }
      return text;
    case SignalColumn::Text:
      return d.text != nullptr ? *d.text : std::string();
  }
  return {};
}

}  // namespace tarvik
