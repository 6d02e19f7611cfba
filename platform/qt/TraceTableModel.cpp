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

void TraceTableModel::Update(const Change& change) {
  const std::size_t rows = Clamped(source_.rows());
  if (change.reset || change.removed > shown_ || rows + change.removed < shown_) {
    beginResetModel();
    shown_ = rows;
    endResetModel();
    return;
  }
  if (change.removed > 0) {
    beginRemoveRows({}, 0, static_cast<int>(change.removed) - 1);
    shown_ -= change.removed;
    endRemoveRows();
  }
  const std::size_t before = shown_;
  if (change.inPlace && before > 0) {
    Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(before) - 1, columnCount() - 1));
  }
  if (rows > before) {
    beginInsertRows({}, static_cast<int>(before), static_cast<int>(rows) - 1);
    shown_ = rows;
    endInsertRows();
  }
}

int TraceTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

int TraceTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant TraceTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= shown_) {
    return {};
  }
  const auto row = static_cast<std::size_t>(index.row());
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
