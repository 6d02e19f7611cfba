// The signals of the message selected in the by-identifier view: for each
// signal its value, unit, raw value, the lowest and highest value seen, the
// value table's text, and whether it changed within the last second (as the
// view marks changed bytes). A multiplexed message shows the signals its
// multiplexor selects in the newest frame.
//
//   Engine 40 1F 01 F6  -> Speed  1000  rpm   8000  ...  (rows in the decoder's order)
//                          Gear   1           1     ...  First
//
// The lowest and highest come from the store's records of the selected row,
// read without a scan of the whole store on the window's thread at any one
// time: on selection the panel reads back from the newest record to the
// oldest, at most `historyPerRefresh` records a refresh, while it takes every
// new record as it arrives. A full store of 50,000,000 records is read within
// 50 refreshes (under two seconds at the view's 30 a second); until then
// HistoryDone() is false and the figures cover what was read. Records the
// store let go before they were read are not counted.
//
// Owner's thread only; it reads the store as the views do, never waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signals/Codec.h"
#include "signals/Database.h"
#include "trace/TraceRecord.h"
#include "trace/TraceStore.h"

namespace tarvik {

enum class SignalColumn { Name, Value, Unit, Raw, Lowest, Highest, Text };
inline constexpr int kSignalColumnCount = 7;
const char* SignalColumnTitle(SignalColumn column);

class SignalPanel {
public:
  static constexpr std::size_t kHistoryPerRefresh = 1'000'000;
  // As long as the by-identifier view marks a byte that changed.
  static constexpr std::int64_t kChangedForUs = 1'000'000;

  explicit SignalPanel(const trace::TraceStore& store,
                       std::size_t historyPerRefresh = kHistoryPerRefresh);

  // Shows the records of the by-identifier row (`id`, `kind`: its kExtended,
  // kRemote, kTx bits) decoded as `message`; `newest` is what the row shows
  // until the panel has read a record of its own. A null message (none in
  // the database, no database) shows no signal. Reads the first share of the
  // history at once.
  void Select(std::uint32_t id, std::uint8_t kind, const signals::Message* message,
              const trace::TraceRecord& newest, std::int64_t nowUs);
  // The same row decoded with another message (a database loaded or
  // unloaded): read again from the start.
  void SetMessage(const signals::Message* message, std::int64_t nowUs);
  // No row selected: no signal.
  void Deselect();

  // Takes in the records that arrived and the next share of the history;
  // `nowUs` (wall-clock microseconds, as the records' times) dates the
  // changed marks.
  void Refresh(std::int64_t nowUs);

  [[nodiscard]] bool HasSelection() const { return selected_; }
  [[nodiscard]] std::uint32_t SelectedId() const { return id_; }
  [[nodiscard]] std::uint8_t SelectedKind() const { return kind_; }
  [[nodiscard]] const signals::Message* SelectedMessage() const { return message_; }
  // The row's newest record read (its copy until the panel read one).
  [[nodiscard]] const trace::TraceRecord& NewestRecord() const { return newest_; }
  // Every record the store held at selection has been read.
  [[nodiscard]] bool HistoryDone() const { return historyDone_; }

  [[nodiscard]] std::size_t RowCount() const { return rows_.size(); }
  [[nodiscard]] const signals::Signal* SignalAt(std::size_t row) const;
  [[nodiscard]] std::string CellText(std::size_t row, SignalColumn column) const;
  // The row's value changed within kChangedForUs before the last refresh.
  [[nodiscard]] bool Changed(std::size_t row) const;

private:
  // What is known of one signal of the message, by its index there.
  struct Seen {
    double lowest = 0;
    double highest = 0;
    // When the raw value last took a new one (0: not seen to change).
    std::int64_t changedUs = 0;
    // The raw value of the newest record read, and of the oldest new one
    // (the first after selection) with its time.
    std::uint64_t lastRaw = 0;
    std::uint64_t firstNewRaw = 0;
    std::int64_t firstNewUs = 0;
    // Going back through the history: the raw value of the newer record
    // last read, and its time; `settled` once a change was found there.
    std::uint64_t newerRaw = 0;
    std::int64_t newerUs = 0;
    bool any = false;
    bool haveLast = false;
    bool haveFirstNew = false;
    bool haveNewer = false;
    bool settled = false;
  };

  [[nodiscard]] bool Mine(const trace::TraceRecord& record) const;
  // Decodes into decoded_; false when the record gives no signal.
  bool DecodeRecord(const trace::TraceRecord& record);
  void TakeNew(const trace::TraceRecord& record);
  void TakeOld(const trace::TraceRecord& record);
  void Note(const signals::DecodedSignal& d, Seen& seen);
  void ReadNew();
  void ReadHistory();
  void BuildRows();
  [[nodiscard]] std::size_t IndexOf(const signals::DecodedSignal& d) const;

  const trace::TraceStore& store_;
  std::size_t historyPerRefresh_;
  bool selected_ = false;
  std::uint32_t id_ = 0;
  std::uint8_t kind_ = 0;
  const signals::Message* message_ = nullptr;
  std::vector<Seen> seen_;
  // The newest record of the row read, and whether it came from the store
  // (not only the row's own copy).
  trace::TraceRecord newest_{};
  bool haveNewest_ = false;
  bool newestFromStore_ = false;
  // New records from here on.
  std::uint64_t next_ = 0;
  // History: records before `historyEnd_` not yet read, read backwards.
  std::uint64_t historyEnd_ = 0;
  bool historyDone_ = true;
  std::int64_t nowUs_ = 0;
  std::vector<signals::DecodedSignal> decoded_;
  // The signals of the newest record, decoded.
  std::vector<signals::DecodedSignal> rows_;
};

}  // namespace tarvik
