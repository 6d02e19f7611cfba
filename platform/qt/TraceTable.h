// A trace table drawn straight from one of the trace's portable views: no item
// model, no row bookkeeping in Qt. The view decides the rows and the texts of
// their cells (both hosts show the same texts); the table draws the rows in
// sight and nothing else, so a million rows cost what a screenful costs.
//
// Qt's own table over a million rows kept the position of every row in its
// header after each insertion and drew every cell through the style's item
// painting; at the bus's ceiling and 30 updates a second that was most of the
// GUI thread. Here the vertical scroll bar counts rows (its value is the top
// row), a row's background is one fill, a cell's text one run of glyphs looked
// up once per font, and the table repaints only when what is in sight changed.
//
// The selection and the current row are kept by the rows' keys (the record's
// sequence number, or the identifier), which grow with the row: they survive
// the oldest rows being dropped, a filter change and scrolling (and a new
// order of the rows, where keys come in no order).
#pragma once

#include <QAbstractScrollArea>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qt/GlyphText.h"

class QHeaderView;
class QStandardItemModel;

namespace tarvik::qt {

class TraceTable final : public QAbstractScrollArea {
public:
  struct Source {
    std::function<std::size_t()> rows;
    std::function<std::string(std::size_t row, int column)> text;
    // The key of a row: unique, and growing with the row.
    std::function<std::uint64_t(std::size_t row)> key;
    // Optional: a bit mask of the data bytes (bit 0 = byte 0) to show
    // highlighted, and the column they are in.
    std::function<std::uint8_t(std::size_t row)> changedBytes;
    int changedColumn = -1;
    // The keys grow with the row. A source sorted by other things (the
    // by-identifier view sorted by count) gives unique keys in no order: the
    // table then finds them row by row, fine for the rows such a view has.
    bool keysInOrder = true;
  };

  TraceTable(const QStringList& headers, Source source, QWidget* parent = nullptr);
  ~TraceTable() override;
  TraceTable(const TraceTable&) = delete;
  TraceTable& operator=(const TraceTable&) = delete;

  // What changed in the source since the last update: `removed` rows went
  // from the front, then rows came at the end; `reset`: start over (a filter
  // change, a clear); `inPlace`: the texts of existing rows may have changed
  // (the by-identifier view counts and ages in place).
  struct Change {
    std::size_t removed = 0;
    bool reset = false;
    bool inPlace = false;
  };
  // Takes in the source's rows. The rows in sight stay the same records
  // unless they are gone, or the newest rows are put in sight with
  // `toNewest`; the table repaints only when what it shows changed, and not
  // at all without `repaint` (the next update, or any move of the user's,
  // draws what came).
  void Update(const Change& change, bool toNewest = false, bool repaint = true);

  [[nodiscard]] std::size_t RowCount() const { return rows_; }
  [[nodiscard]] QString CellText(std::size_t row, int column) const;
  [[nodiscard]] std::uint8_t ChangedBytes(std::size_t row) const;
  [[nodiscard]] QHeaderView* Header() const { return header_; }
  void SetColumnWidth(int column, int width);
  // A hidden column takes no room and is not drawn.
  void SetColumnHidden(int column, bool hidden);
  // The tip of a column's heading.
  void SetColumnTip(int column, const QString& tip);
  [[nodiscard]] int RowHeight() const { return rowHeight_; }

  // The first row in sight (the vertical scroll bar's value).
  [[nodiscard]] std::size_t TopRow() const;
  // Rows that fit the viewport whole.
  [[nodiscard]] std::size_t PageRows() const;
  void ScrollToBottom();
  // The row at `y` of the viewport; nothing below the last row.
  [[nodiscard]] std::optional<std::size_t> RowAt(int y) const;
  // Where a cell is in the viewport (it may be out of sight).
  [[nodiscard]] QRect CellRect(std::size_t row, int column) const;

  // The selected rows, in order; the current row (where the keys move from).
  [[nodiscard]] std::vector<std::size_t> SelectedRows() const;
  [[nodiscard]] bool IsSelected(std::size_t row) const;
  [[nodiscard]] std::optional<std::size_t> CurrentRow() const;
  void SelectRow(std::size_t row);
  void ClearSelection();
  // Paints done so far, for tests of what repaints.
  [[nodiscard]] std::uint64_t Paints() const { return paints_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  // Closed ranges of keys, sorted and apart.
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

  void UpdateBars();
  void LayOutHeader();
  // The first row whose key is at least `key`; RowCount() when none.
  [[nodiscard]] std::size_t LowerBound(std::uint64_t key) const;
  [[nodiscard]] std::uint64_t Key(std::size_t row) const { return source_.key(row); }
  // Moves the current row to `row` the way a click or a key does: alone,
  // extending from the anchor (Shift) or toggled (Ctrl).
  void MoveTo(std::size_t row, Qt::KeyboardModifiers modifiers, bool toggle);
  void EnsureVisible(std::size_t row);
  // Takes the texts of the rows in sight; gives a digest of everything they
  // would be drawn with now.
  std::uint64_t Collect();
  void RepaintIfChanged();

  void AddChangedBytes(QPainter& painter, GlyphText::Batch& batch, GlyphText::Batch& marked,
                       const QRectF& area, const std::string& text, std::uint8_t changed) const;
  void DrawBatch(QPainter& painter, const GlyphText::Batch& batch, const QColor& color) const;
  // Text with characters the glyph table lacks, through the ordinary path.
  void DrawOtherText(QPainter& painter, const QRectF& area, const std::string& text,
                     const QColor& color) const;

  Source source_;
  QStandardItemModel* headerModel_ = nullptr;
  QHeaderView* header_ = nullptr;
  GlyphText glyphs_;
  int rowHeight_ = 0;
  std::size_t rows_ = 0;
  Ranges selection_;
  std::optional<std::uint64_t> current_;
  std::optional<std::uint64_t> anchor_;
  // The selection when the anchor was set, which a Shift range adds to.
  Ranges base_;
  // The rows in sight as last taken from the source: the repaint check takes
  // their texts, the paint that follows draws them.
  struct Sight {
    std::size_t top = 0;
    std::size_t rows = 0;
    std::uint64_t stamp = 0;
    std::uint64_t digest = 0;
    std::vector<std::string> texts;  // rows x columns
    std::vector<std::uint8_t> changed;
  };
  Sight sight_;
  // Counts the updates from the source.
  std::uint64_t stamp_ = 0;
  // Of what was last drawn (0: nothing drawn yet, or something to draw).
  std::uint64_t drawn_ = 0;
  std::uint64_t paints_ = 0;
  // The table's own moves of the scroll bar, which need no repaint check.
  bool adjusting_ = false;
};

}  // namespace tarvik::qt
