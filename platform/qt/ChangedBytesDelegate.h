// Draws a data cell ("01 A2 03", two hex digits a byte, one space between)
// with the bytes that changed lately on a highlight, as a sniffer does; a
// cell without such bytes is drawn as every other cell.
#pragma once

#include "platform/qt/TextCellDelegate.h"

namespace tarvik::qt {

class ChangedBytesDelegate final : public TextCellDelegate {
public:
  using TextCellDelegate::TextCellDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace tarvik::qt
