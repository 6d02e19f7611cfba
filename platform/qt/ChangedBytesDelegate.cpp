/*
 * Paints a cell of hex bytes piece by piece, so that single bytes can have a background of their
 * own. The model supplies the text and a bit mask of changed bytes; an empty mask hands the whole
 * cell to the base class.
 */
#include "platform/qt/ChangedBytesDelegate.h"

#include <QPainter>

#include "platform/qt/TraceTableModel.h"

namespace tarvik::qt {
namespace {

constexpr int kCharsPerByte = 3;  // "XX "
constexpr int kMaxBytes = 8;

}  // namespace

void ChangedBytesDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  // Bit n stands for byte n, counted from the left: mask 5 on "01 A2 03" marks 01 and 03. An index
  // without this data converts to 0.
  const auto changed = index.data(TraceTableModel::kChangedBytesRole).toUInt();
  if (changed == 0) {
    TextCellDelegate::paint(painter, option, index);
    return;
  }
  const QString text = index.data(Qt::DisplayRole).toString();
  painter->save();
  PaintBackground(painter, option);
  const QRectF area = TextArea(option);
  const QColor normal = TextColor(option);
  qreal x = area.left();
  for (int byte = 0; byte < kMaxBytes; ++byte) {
    const int at = byte * kCharsPerByte;
    if (at >= text.size() || x >= area.right()) {
      break;
    }
    const QString digits = text.mid(at, 2);
    if ((changed & (1U << static_cast<unsigned>(byte))) != 0) {
      const QRectF cell(x, area.top(), TextWidth(option.font, digits), area.height());
      // One pixel wider on each side than the digits and one pixel lower at top and bottom.
      painter->fillRect(cell.adjusted(-1, 1, 1, -1), QColor(255, 200, 60));
      DrawLine(painter, option.font, area, x, digits, Qt::black);
    } else {
      DrawLine(painter, option.font, area, x, digits, normal);
    }
    // Advances by the digits and their space together, so the gap is never highlighted.
    x += TextWidth(option.font, text.mid(at, kCharsPerByte));
  }
  PaintFocus(painter, option);
  painter->restore();
}

}  // namespace tarvik::qt
