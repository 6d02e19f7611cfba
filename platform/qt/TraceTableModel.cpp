/*
 * Keeps a Qt table in step with a source that loses rows at the front and gains them at the end.
 * Update turns each change into the matching Qt notifications, and shown_ and blank_ record what
 * the table has been told so far. A table row is a source row shifted down by blank_, and
 * SourceRow undoes that shift for data and for callers. Cell texts are not stored but fetched from
 * the source when asked for.
 */
#include "platform/qt/TraceTableModel.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tarvik::qt {
namespace {

// A table holds at most what an int counts.
std::size_t Clamped(std::size_t rows) {
  return std::min<std::size_t>(rows, static_cast<std::size_t>(std::numeric_limits<int>::max()));
}

}  // namespace

TraceTableModel::TraceTableModel(QStringList headers, Source source, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)), source_(std::move(source)) {}

void TraceTableModel::Update(const Change& change, std::size_t firstInSight) {
  const std::size_t rows = source_.rows();
  // The source's rows the table holds, before this change's removal.
  const std::size_t held = shown_ - blank_;
  // Starts over when the change cannot be a removal in front plus new rows at the end, or when the
  // rows would no longer fit an int. If the table held 100 and 10 went, a source with only 80 left
  // does not add up, as 90 were expected at least.
  if (change.reset || change.removed > held || rows + change.removed < held ||
      Clamped(blank_ + change.removed + rows) < blank_ + change.removed + rows) {
    beginResetModel();
    shown_ = Clamped(rows);
    blank_ = 0;
    endResetModel();
    return;
  }
  blank_ += change.removed;
  // Qt wants the row count to change between the begin and end calls, so shown_ moves there and
  // nowhere earlier.
  if (blank_ > 0 && (blank_ >= kRemovalBatch || firstInSight < blank_)) {
    beginRemoveRows({}, 0, static_cast<int>(blank_) - 1);
    shown_ -= blank_;
    blank_ = 0;
    endRemoveRows();
  }
  const std::size_t before = shown_;
  if (change.inPlace && before > 0) {
    Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(before) - 1, columnCount() - 1));
  }
  // Example: 100 rows shown, 10 removed out of sight, 95 now in the source. The 10 stay as blanks,
  // 10 + 95 = 105, and rows 100 to 104 are announced as new.
  if (blank_ + rows > before) {
    beginInsertRows({}, static_cast<int>(before), static_cast<int>(blank_ + rows) - 1);
    shown_ = blank_ + rows;
    endInsertRows();
  }
}

std::optional<std::size_t> TraceTableModel::SourceRow(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) < blank_ ||
      static_cast<std::size_t>(row) >= shown_) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(row) - blank_;
}

int TraceTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

int TraceTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant TraceTableModel::data(const QModelIndex& index, int role) const {
  const std::optional<std::size_t> source = index.isValid() ? SourceRow(index.row()) : std::nullopt;
  // Blank rows have no source row and answer every role with nothing.
  if (!source) {
    return {};
  }
  const std::size_t row = *source;
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdWString(source_.text(row, index.column()));
    case kChangedBytesRole:
      return source_.changedBytes ? source_.changedBytes(row) : 0;
    default:
      return {};
  }
}

QVariant TraceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= headers_.size()) {
    return {};
  }
  return headers_.at(section);
}

}  // namespace tarvik::qt
