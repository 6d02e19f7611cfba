// A table model over one of the trace's portable views. The view decides the
// rows and the texts of their cells (both hosts show the same texts); this
// model only tells the table what changed, so a table over a million rows
// asks only for the rows it shows.
//
// Rows the view drops from its front (the store is full and its oldest
// entries go) are not taken out of the table at once: Qt's header does work
// in proportion to all its rows for every removal, which at the bus's ceiling
// and 30 updates a second took most of the GUI thread. They stay as blank
// rows at the top and go in one removal once kRemovalBatch of them have
// gathered, or as soon as one of them would be in sight.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvik::qt {

class TraceTableModel final : public QAbstractTableModel {
public:
  // A bit mask of the data bytes (bit 0 = byte 0) to show highlighted.
  static constexpr int kChangedBytesRole = Qt::UserRole + 1;
  // About a second and a half of the bus's ceiling.
  static constexpr std::size_t kRemovalBatch = 32768;

  struct Source {
    std::function<std::size_t()> rows;
    std::function<std::wstring(std::size_t row, int column)> text;
    // Optional: the changed bytes of a row.
    std::function<std::uint8_t(std::size_t row)> changedBytes;
  };

  TraceTableModel(QStringList headers, Source source, QObject* parent = nullptr);

  // What changed in the source since the last update: `removed` rows went
  // from the front, then rows came at the end; `reset`: start over (a filter
  // change, a clear); `inPlace`: the texts of existing rows changed too (the
  // by-identifier view counts and ages in place).
  struct Change {
    std::size_t removed = 0;
    bool reset = false;
    bool inPlace = false;
  };
  // Brings the table up to date with the source. `firstInSight`: the first
  // row the table shows; blank rows are removed before they come into sight.
  void Update(const Change& change, std::size_t firstInSight = SIZE_MAX);
  // Rows the table has, blank ones included.
  [[nodiscard]] std::size_t ShownRows() const { return shown_; }
  // The source's row of a table row; nothing for a blank row.
  [[nodiscard]] std::optional<std::size_t> SourceRow(int row) const;

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                    int role) const override;

private:
  QStringList headers_;
  Source source_;
  // What the table has been told: it must never see a row before it is announced.
  std::size_t shown_ = 0;
  // Blank rows at the top: gone from the source, not yet removed from the table.
  std::size_t blank_ = 0;
};

}  // namespace tarvik::qt
