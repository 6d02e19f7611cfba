#include "platform/qt/ChangedBytesDelegate.h"

#include <QApplication>
#include <QPainter>

#include "platform/qt/TraceTableModel.h"

namespace tarvik::qt {
namespace {

constexpr int kCharsPerByte = 3;  // "XX "
constexpr int kMaxBytes = 8;

}  // namespace

void ChangedBytesDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const auto changed = index.data(TraceTableModel::kChangedBytesRole).toUInt();
  if (changed == 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem plain = option;
  initStyleOption(&plain, index);
  const QString text = plain.text;
  plain.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, widget);

  const QRect area =
      style->subElementRect(QStyle::SE_ItemViewItemText, &plain, widget).adjusted(2, 0, -2, 0);
  const QFontMetrics metrics(plain.font);
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  painter->save();
  painter->setFont(plain.font);
  int x = area.left();
  for (int byte = 0; byte < kMaxBytes; ++byte) {
    const int at = byte * kCharsPerByte;
    if (at >= text.size()) {
      break;
    }
    const QString digits = text.mid(at, 2);
    const int width = metrics.horizontalAdvance(digits);
    const QRect cell(x, area.top(), width, area.height());
    if ((changed & (1U << static_cast<unsigned>(byte))) != 0) {
      painter->fillRect(cell.adjusted(-1, 1, 1, -1), QColor(255, 200, 60));
      painter->setPen(Qt::black);
    } else {
      painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    }
    painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, digits);
    x += metrics.horizontalAdvance(text.mid(at, kCharsPerByte));
  }
  painter->restore();
}

}  // namespace tarvik::qt
