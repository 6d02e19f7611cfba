/*
 * Shows the controller's signal panel as a title above a table with one row per signal. Sync
 * carries data in: it passes on the selected identifier row, reads the panel back and touches only
 * what differs. A double click or the row's menu carries a row number out to the controller for
 * plotting. Table rows serve directly as panel indices, so the table must keep the panel's order
 * and must not be sorted by itself.
 */
#include "platform/qt/SignalPanelView.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "ui/SignalPanel.h"
#include "ui/SignalPanelTitle.h"
#include "ui/TraceController.h"

namespace tarvik::qt {
namespace {

// The colour of a changed byte in the by-identifier view.
const QColor kChanged(255, 200, 60);

}  // namespace

SignalPanelView::SignalPanelView(TraceController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("signalPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("signalPanelTitle"));
  // Starts without rows; Sync sets their number. Columns follow the numeric order of SignalColumn.
  table_ = new QTableWidget(0, kSignalColumnCount, this);
  table_->setObjectName(QStringLiteral("signalPanelTable"));
  QStringList headers;
  for (int column = 0; column < kSignalColumnCount; ++column) {
    headers << QString::fromLatin1(SignalColumnTitle(static_cast<SignalColumn>(column)));
  }
  table_->setHorizontalHeaderLabels(headers);
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setWordWrap(false);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
  table_->horizontalHeader()->setStretchLastSection(true);
  const int digit = table_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  // Widths in digits, plus two for padding: with a digit 7 pixels wide, the first column gets (20
  // + 2) * 7 = 154 pixels.
  const std::vector<int> widths{20, 14, 8, 12, 14, 14};
  for (std::size_t column = 0; column < widths.size(); ++column) {
    table_->setColumnWidth(static_cast<int>(column), (widths[column] + 2) * digit);
  }
  layout->addWidget(title_);
  layout->addWidget(table_, 1);

  // A signal into the signal plot: a double click, or the row's menu.
  const auto plotRow = [this](int row) {
    if (row >= 0) {
      controller_.PlotPanelSignal(static_cast<std::size_t>(row));
    }
  };
  connect(table_, &QTableWidget::cellDoubleClicked, this,
          [plotRow](int row, int /*column*/) { plotRow(row); });
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position is relative to the table's viewport, which suits rowAt and is why the viewport
  // maps it to the screen.
  connect(table_, &QWidget::customContextMenuRequested, this, [this, plotRow](const QPoint& at) {
    const int row = table_->rowAt(at.y());
    if (row < 0) {
      return;
    }
    QMenu menu(table_);
    QAction* plot = menu.addAction(QStringLiteral("&Plot This Signal"));
    plot->setObjectName(QStringLiteral("plotThisSignal"));
    // exec() returns null when the menu is dismissed, so nothing is plotted then.
    if (menu.exec(table_->viewport()->mapToGlobal(at)) == plot) {
      plotRow(row);
    }
  });
}

// The selection must come first, because the panel read next depends on it.
void SignalPanelView::Sync(std::optional<std::size_t> idRow) {
  controller_.SelectIdRow(idRow);
  const SignalPanel& panel = controller_.Panel();
  const QString title = QString::fromUtf8(SignalPanelTitle(panel));
  if (title_->text() != title) {
    title_->setText(title);
  }
  const auto rows = static_cast<int>(panel.RowCount());
  // Shrinking deletes the items of the dropped rows; added rows have null items until the loop
  // below fills them.
  if (table_->rowCount() != rows) {
    table_->setRowCount(rows);
  }
  for (int row = 0; row < rows; ++row) {
    const auto at = static_cast<std::size_t>(row);
    const bool changed = panel.Changed(at);
    for (int column = 0; column < kSignalColumnCount; ++column) {
      const QString text = QString::fromUtf8(panel.CellText(at, static_cast<SignalColumn>(column)));
      QTableWidgetItem* item = table_->item(row, column);
      // Made once per cell and then reused; setItem hands ownership to the table. Columns other
      // than name, unit and text are aligned right.
      if (item == nullptr) {
        item = new QTableWidgetItem;
        if (column != static_cast<int>(SignalColumn::Name) &&
            column != static_cast<int>(SignalColumn::Unit) &&
            column != static_cast<int>(SignalColumn::Text)) {
          item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        table_->setItem(row, column, item);
      }
      // Skipping equal text spares a repaint when Sync runs repeatedly.
      if (item->text() != text) {
        item->setText(text);
      }
      // Both brushes are set together, so comparing the background covers the text colour too.
      // Black stays readable on the highlight under a dark theme, and empty brushes bring back the
      // style's own colours.
      if (column == static_cast<int>(SignalColumn::Value)) {
        const QBrush background = changed ? QBrush(kChanged) : QBrush();
        if (item->background() != background) {
          item->setBackground(background);
          item->setForeground(changed ? QBrush(Qt::black) : QBrush());
        }
      }
    }
  }
}

}  // namespace tarvik::qt
