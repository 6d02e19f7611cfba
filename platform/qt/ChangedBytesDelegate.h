// Draws a data cell ("01 A2 03", two hex digits a byte, one space between)
// with the bytes that changed lately on a highlight, as a sniffer does; the
// other columns are drawn as usual.
#pragma once

#include <QStyledItemDelegate>

namespace tarvik::qt {

class ChangedBytesDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace tarvik::qt
