/*
 * Turns source rows into pixels in two steps: Collect copies the texts of the rows in sight into
 * sight_ and digests what they would be drawn with, and paintEvent draws from that copy. Updates,
 * scrolling, input, focus and resizing lead to RepaintIfChanged, which asks for a paint when the
 * new digest differs from drawn_, the digest of the last paint. The row count is read from the
 * source in Update alone, so the source must report its changes there before other calls use the
 * new rows. Clicks, drags and movement keys meet in MoveTo, which records keys rather than row
 * indexes; LowerBound turns a key back into a row.
 */
#include "platform/qt/TraceTable.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvik::qt {
namespace {

constexpr int kCharsPerByte = 3;  // "XX "
// One byte for each bit of the changed mask.
constexpr int kMaxBytes = 8;

// FNV-1a, enough to tell one screenful from the next.
class Digester {
public:
  void Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash_ = (hash_ ^ bytes[i]) * 0x100000001B3ULL;
    }
  }
  // Hashes the object's own bytes, so T must be a plain value without padding or pointers; text
  // needs the overload below.
  template <typename T>
  void Add(const T& value) {
    Add(&value, sizeof value);
  }
  void Add(const std::string& text) {
    Add(text.data(), text.size());
    // The length goes in too, so that "ab" then "c" does not hash the same bytes as "a" then "bc".
    Add(text.size());
  }
  // Never 0: that stands for "nothing drawn".
  [[nodiscard]] std::uint64_t Value() const { return hash_ | 1U; }

private:
  std::uint64_t hash_ = 0xCBF29CE484222325ULL;
};

// Adds [first, last] to sorted ranges apart, merging those it touches.
void AddRange(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges, std::uint64_t first,
              std::uint64_t last) {
  // Skips the ranges that end more than one before `first`; one that ends right before it is
  // merged. The test against the maximum keeps second + 1 from wrapping to 0.
  auto it = std::lower_bound(
      ranges.begin(), ranges.end(), first, [](const auto& range, std::uint64_t key) {
        return range.second != std::numeric_limits<std::uint64_t>::max() && range.second + 1 < key;
      });
  // Swallows every range that overlaps or adjoins the growing one. With {2,4} and {8,9}, adding 5
  // to 6 gives {2,6} and {8,9}; adding 5 to 7 closes the gap and gives {2,9}.
  while (it != ranges.end() &&
         (last == std::numeric_limits<std::uint64_t>::max() || it->first <= last + 1)) {
    first = std::min(first, it->first);
    last = std::max(last, it->second);
    it = ranges.erase(it);
  }
  ranges.insert(it, {first, last});
}

}  // namespace

TraceTable::TraceTable(const QStringList& headers, Source source, QWidget* parent)
    : QAbstractScrollArea(parent), source_(std::move(source)) {
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setFocusPolicy(Qt::StrongFocus);
  // Every pixel of the viewport is painted.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  headerModel_ = new QStandardItemModel(0, static_cast<int>(headers.size()), this);
  headerModel_->setHorizontalHeaderLabels(headers);
  header_ = new QHeaderView(Qt::Horizontal, this);
  header_->setModel(headerModel_);
  header_->setStretchLastSection(true);
  header_->setHighlightSections(false);
  header_->setSectionsClickable(false);
  header_->setFocusPolicy(Qt::NoFocus);
  // A new section width changes the header's length, and with it how far the horizontal bar
  // reaches.
  connect(header_, &QHeaderView::sectionResized, this, [this] {
    UpdateBars();
    RepaintIfChanged();
  });
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(fontMetrics().horizontalAdvance(QLatin1Char('0')));
  // changeEvent ignores a font change that comes before the header exists, so the row height and
  // the glyphs are set here by hand.
  rowHeight_ = fontMetrics().height() + 4;
  glyphs_.SetFont(font());
  LayOutHeader();
}

TraceTable::~TraceTable() = default;

void TraceTable::Update(const Change& change, bool toNewest, bool repaint) {
  rows_ = source_.rows();
  // Marks sight_ as stale. Even when no repaint is asked for here, a paint that comes for another
  // reason sees the different stamp and collects again.
  ++stamp_;
  // Keeps scrollContentsBy from checking for a repaint while the bars are only half adjusted; one
  // check follows at the end.
  adjusting_ = true;
  // Read before UpdateBars, which may clamp the bar's value when there are fewer rows.
  std::size_t top = TopRow();
  if (change.reset) {
    // Where the current row now is, if it is still a row.
    if (current_) {
      // When keys are in order and the current one is gone, this is the next row after it, so the
      // view stays near the same place.
      const std::size_t row = LowerBound(*current_);
      if (row < rows_ && (row < top || row >= top + PageRows())) {
        top = row;
      }
    }
  } else {
    // Follows the same records: with row 500 on top and 100 rows gone from the front, the top
    // becomes 400. If the top row itself was dropped, the view starts at row 0.
    top = change.removed > top ? 0 : top - change.removed;
  }
  UpdateBars();
  // Set once: a scroll bar moved and moved back is drawn twice.
  const auto bottom = static_cast<std::size_t>(verticalScrollBar()->maximum());
  verticalScrollBar()->setValue(static_cast<int>(toNewest ? bottom : std::min(top, bottom)));
  adjusting_ = false;
  if (repaint) {
    RepaintIfChanged();
  }
}

QString TraceTable::CellText(std::size_t row, int column) const {
  if (row >= rows_) {
    return {};
  }
  const std::string text = source_.text(row, column);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Gives 0, no byte marked, for a row out of range or a source without the callback.
std::uint8_t TraceTable::ChangedBytes(std::size_t row) const {
  return row < rows_ && source_.changedBytes ? source_.changedBytes(row) : 0;
}

void TraceTable::SetColumnTip(int column, const QString& tip) {
  headerModel_->setHeaderData(column, Qt::Horizontal, tip, Qt::ToolTipRole);
}

void TraceTable::SetColumnWidth(int column, int width) {
  header_->resizeSection(column, width);
}

void TraceTable::SetColumnHidden(int column, bool hidden) {
  header_->setSectionHidden(column, hidden);
  viewport()->update();
}

std::size_t TraceTable::TopRow() const {
  return static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
}

// At least 1, even in a viewport lower than one row, so that the page keys still move. A height of
// 205 with rows of 20 gives 10; the row cut off at the bottom is not counted.
std::size_t TraceTable::PageRows() const {
  return static_cast<std::size_t>(std::max(1, viewport()->height() / std::max(1, rowHeight_)));
}

void TraceTable::ScrollToBottom() {
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

std::optional<std::size_t> TraceTable::RowAt(int y) const {
  if (y < 0 || y >= viewport()->height()) {
    return std::nullopt;
  }
  const std::size_t row = TopRow() + static_cast<std::size_t>(y / rowHeight_);
  return row < rows_ ? std::optional(row) : std::nullopt;
}

QRect TraceTable::CellRect(std::size_t row, int column) const {
  // Signed, because a row above the top one has a negative offset and so a negative y.
  const auto offset = static_cast<long long>(row) - static_cast<long long>(TopRow());
  return {header_->sectionViewportPosition(column), static_cast<int>(offset * rowHeight_),
          header_->sectionSize(column), rowHeight_};
}

std::vector<std::size_t> TraceTable::SelectedRows() const {
  std::vector<std::size_t> rows;
  // Without key order a range of keys is no run of rows, so each row is asked in turn.
  if (!source_.keysInOrder) {
    for (std::size_t row = 0; row < rows_ && !selection_.empty(); ++row) {
      if (IsSelected(row)) {
        rows.push_back(row);
      }
    }
    return rows;
  }
  // Finds the first row of each range and walks on while the keys stay inside it. Selected keys
  // that no longer have a row give nothing, and since the ranges are apart and sorted, the rows
  // come out in order and once each.
  for (const auto& [first, last] : selection_) {
    for (std::size_t row = LowerBound(first); row < rows_ && Key(row) <= last; ++row) {
      rows.push_back(row);
    }
  }
  return rows;
}

bool TraceTable::IsSelected(std::size_t row) const {
  if (row >= rows_ || selection_.empty()) {
    return false;
  }
  const std::uint64_t key = Key(row);
  // The first range that starts after the key; only the one before it can hold the key. With {2,4}
  // and {8,9}, key 5 lands on {8,9}, and {2,4} ends too early, so it is not selected.
  const auto after =
      std::upper_bound(selection_.begin(), selection_.end(), key,
                       [](std::uint64_t k, const auto& range) { return k < range.first; });
  return after != selection_.begin() && std::prev(after)->second >= key;
}

std::optional<std::size_t> TraceTable::CurrentRow() const {
  if (!current_) {
    return std::nullopt;
  }
  const std::size_t row = LowerBound(*current_);
  // LowerBound may give a later row when the key is gone, hence the comparison. current_ itself is
  // kept, so the row is current again if its key comes back.
  return row < rows_ && Key(row) == *current_ ? std::optional(row) : std::nullopt;
}

void TraceTable::SelectRow(std::size_t row) {
  if (row < rows_) {
    MoveTo(row, Qt::NoModifier, false);
  }
}

void TraceTable::ClearSelection() {
  selection_.clear();
  base_.clear();
  current_.reset();
  // With no anchor left, the next Shift move selects a single row instead of extending from a
  // forgotten place.
  anchor_.reset();
  RepaintIfChanged();
}

// With ordered keys this is a binary search that gives the next greater key's row when the key is
// missing. Callers that need the exact row must compare the key themselves, as CurrentRow does.
std::size_t TraceTable::LowerBound(std::uint64_t key) const {
  if (!source_.keysInOrder) {
    // Only the row of that very key.
    for (std::size_t row = 0; row < rows_; ++row) {
      if (Key(row) == key) {
        return row;
      }
    }
    return rows_;
  }
  std::size_t low = 0;
  std::size_t high = rows_;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (Key(middle) < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// `row` must be below rows_. Shift leaves anchor_ and base_ as they are; every other way of moving
// sets both anew, so that a later Shift move starts from here.
void TraceTable::MoveTo(std::size_t row, Qt::KeyboardModifiers modifiers, bool toggle) {
  const std::uint64_t key = Key(row);
  if ((modifiers & Qt::ShiftModifier) != 0 && anchor_) {
    // Rebuilt from scratch at each step, so a Shift range can shrink: from anchor key 10, going to
    // 14 and back to 12 leaves 10 to 12. With Ctrl as well, the selection held in base_ stays
    // underneath.
    selection_ = (modifiers & Qt::ControlModifier) != 0 ? base_ : Ranges{};
    if (source_.keysInOrder) {
      AddRange(selection_, std::min(*anchor_, key), std::max(*anchor_, key));
    } else {
      // The rows between the two in sight, whatever their keys.
      std::size_t from = LowerBound(*anchor_);
      // If the anchor's row is gone, only the target row is taken.
      from = from < rows_ ? from : row;
      for (std::size_t at = std::min(from, row); at <= std::max(from, row); ++at) {
        AddRange(selection_, Key(at), Key(at));
      }
    }
  } else if (toggle) {
    if (IsSelected(row)) {
      // Cuts the one key out of its range: {3,9} without 5 becomes {3,4} and {6,9}. The
      // comparisons with first and last also keep key - 1 and key + 1 from wrapping.
      Ranges kept;
      for (const auto& [first, last] : selection_) {
        if (key < first || key > last) {
          kept.emplace_back(first, last);
          continue;
        }
        if (first < key) {
          kept.emplace_back(first, key - 1);
        }
        if (key < last) {
          kept.emplace_back(key + 1, last);
        }
      }
      selection_ = std::move(kept);
    } else {
      AddRange(selection_, key, key);
    }
    anchor_ = key;
    base_ = selection_;
  } else if ((modifiers & Qt::ControlModifier) != 0) {
    // Ctrl with a key moves the current row alone.
    anchor_ = key;
    base_ = selection_;
  } else {
    selection_ = {{key, key}};
    anchor_ = key;
    base_ = selection_;
  }
  // Set before the two calls below, because the digest they lead to includes the current row.
  current_ = key;
  EnsureVisible(row);
  // Needed even after EnsureVisible, which does nothing when the row is already in sight.
  RepaintIfChanged();
}

void TraceTable::EnsureVisible(std::size_t row) {
  const std::size_t top = TopRow();
  const std::size_t page = PageRows();
  if (row < top) {
    verticalScrollBar()->setValue(static_cast<int>(row));
  } else if (row >= top + page) {
    // Scrolls just far enough to make the row the last whole one: with a page of 5, row 17 puts
    // row 13 on top. The subtraction cannot wrap, since row is at least top + page here.
    verticalScrollBar()->setValue(static_cast<int>(row + 1 - page));
  }
}

void TraceTable::UpdateBars() {
  const std::size_t page = PageRows();
  QScrollBar* vertical = verticalScrollBar();
  // The highest top row that still fills the page: 100 rows with a page of 10 give 90. When all
  // rows fit it is 0.
  const std::size_t most = rows_ > page ? rows_ - page : 0;
  const int maximum = static_cast<int>(
      std::min<std::size_t>(most, static_cast<std::size_t>(std::numeric_limits<int>::max())));
  if (vertical->maximum() != maximum) {
    vertical->setRange(0, maximum);
  }
  if (vertical->pageStep() != static_cast<int>(page)) {
    vertical->setPageStep(static_cast<int>(page));
  }
  QScrollBar* horizontal = horizontalScrollBar();
  const int width = viewport()->width();
  horizontal->setRange(0, std::max(0, header_->length() - width));
  horizontal->setPageStep(std::max(1, width));
}

void TraceTable::LayOutHeader() {
  const int height = header_->sizeHint().height();
  // Frees a strip above the viewport for the header. This moves the viewport, so its geometry is
  // read only afterwards.
  setViewportMargins(0, height, 0, 0);
  const QRect area = viewport()->geometry();
  header_->setGeometry(area.left(), area.top() - height, area.width(), height);
}

// Whatever paintEvent draws with must enter this digest, or a change to it will not repaint; the
// font and the palette are left out, and changeEvent clears drawn_ for them. The top row must not
// be past rows_, or the row count below would wrap, so the bars have to be updated whenever rows_
// changes.
std::uint64_t TraceTable::Collect() {
  const std::size_t top = TopRow();
  // One row more than the page, for the row partly visible at the bottom.
  const std::size_t end = std::min(rows_, top + PageRows() + 1);
  const auto columns = static_cast<std::size_t>(header_->count());
  sight_.top = top;
  sight_.rows = end - top;
  sight_.stamp = stamp_;
  sight_.texts.resize(sight_.rows * columns);
  sight_.changed.assign(sight_.rows, 0);
  Digester digest;
  // The rows are told apart by their keys; the index matters only to the
  // alternating row colours.
  digest.Add(top % 2);
  digest.Add(header_->offset());
  digest.Add(viewport()->size());
  digest.Add(hasFocus());
  digest.Add(isActiveWindow());
  digest.Add(isEnabled());
  for (std::size_t column = 0; column < columns; ++column) {
    // A hidden section has size 0, so hiding a column changes the digest too.
    digest.Add(header_->sectionSize(static_cast<int>(column)));
  }
  for (std::size_t at = 0; at < sight_.rows; ++at) {
    const std::size_t row = top + at;
    const std::uint64_t key = Key(row);
    digest.Add(key);
    digest.Add(IsSelected(row));
    digest.Add(current_ && *current_ == key);
    for (std::size_t column = 0; column < columns; ++column) {
      // Hidden columns keep their slot, so that a cell's place is simply row times columns plus
      // column.
      std::string& text = sight_.texts[at * columns + column];
      text = source_.text(row, static_cast<int>(column));
      digest.Add(text);
    }
    if (source_.changedBytes) {
      sight_.changed[at] = source_.changedBytes(row);
      digest.Add(sight_.changed[at]);
    }
  }
  digest.Add(sight_.rows);
  sight_.digest = digest.Value();
  return sight_.digest;
}

void TraceTable::RepaintIfChanged() {
  if (!viewport()->isVisible()) {
    drawn_ = 0;  // drawn anew when shown
    return;
  }
  // drawn_ is set by the paint, not here, so checks made before a pending paint still compare with
  // what is on the screen.
  if (Collect() != drawn_) {
    viewport()->update();
  }
}

void TraceTable::paintEvent(QPaintEvent* /*event*/) {
  ++paints_;
  const std::size_t top = TopRow();
  // The copy made by the last check is used again if no update or scroll came since and the same
  // number of rows fits. A paint that no check came before, such as one after an update without
  // repaint, collects here.
  if (sight_.stamp != stamp_ || sight_.top != top ||
      sight_.rows != std::min(rows_ - std::min(rows_, top), PageRows() + 1) || sight_.digest == 0) {
    Collect();
  }
  drawn_ = sight_.digest;
  QPainter painter(viewport());
  const QPalette::ColorGroup group = !isEnabled()       ? QPalette::Disabled
                                     : isActiveWindow() ? QPalette::Active
                                                        : QPalette::Inactive;
  const QPalette& colors = palette();
  const QColor base = colors.color(group, QPalette::Base);
  const QColor alternate = colors.color(group, QPalette::AlternateBase);
  const QColor highlight = colors.color(group, QPalette::Highlight);
  const QColor text = colors.color(group, QPalette::Text);
  const QColor highlightedText = colors.color(group, QPalette::HighlightedText);
  const int width = viewport()->width();
  const int height = viewport()->height();
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const auto columns = static_cast<std::size_t>(header_->count());
  // The glyphs of every cell in sight go out in one run a colour.
  GlyphText::Batch plain;
  GlyphText::Batch selected;
  GlyphText::Batch marked;
  std::optional<std::pair<QRect, bool>> focus;
  int y = 0;
  for (std::size_t at = 0; at < sight_.rows && y < height; ++at, y += rowHeight_) {
    const std::size_t row = top + at;
    const QRect line(0, y, width, rowHeight_);
    const bool isSelected = IsSelected(row);
    // Striped by the row's own index, not by its place on the screen, so the stripes move with the
    // rows; this is why the digest takes the parity of the top row.
    painter.fillRect(line, isSelected ? highlight : (row % 2 == 1 ? alternate : base));
    GlyphText::Batch& batch = isSelected ? selected : plain;
    for (std::size_t column = 0; column < columns; ++column) {
      if (header_->isSectionHidden(static_cast<int>(column))) {
        continue;
      }
      const int left = header_->sectionViewportPosition(static_cast<int>(column));
      const int size = header_->sectionSize(static_cast<int>(column));
      if (left >= width || left + size <= 0) {
        continue;
      }
      const QRectF area(QRect(left + margin, y, size - 2 * margin, rowHeight_));
      const std::string& cell = sight_.texts[at * columns + column];
      // The default changedColumn of -1 matches no column, so nothing is marked then.
      const std::uint8_t changed =
          static_cast<int>(column) == source_.changedColumn ? sight_.changed[at] : 0;
      // Marking works by character position and needs every glyph in the table; other text is
      // drawn whole, without marks.
      if (changed != 0 && glyphs_.Plain(cell)) {
        AddChangedBytes(painter, batch, marked, area, cell, changed);
      } else if (!glyphs_.Add(batch, area, area.left(), cell)) {
        glyphs_.DrawOther(painter, area, cell, isSelected ? highlightedText : text);
      }
    }
    if (hasFocus() && current_ && *current_ == Key(row)) {
      // Only remembered here: the next row's background and the glyphs are drawn later and could
      // cover the frame.
      focus = {line, isSelected};
    }
  }
  // The viewport is declared opaque, so nobody else clears the part below the last row.
  if (y < height) {
    painter.fillRect(QRect(0, y, width, height - y), base);
  }
  // The glyphs go out after all the backgrounds and byte marks are filled, so that no fill covers
  // them.
  glyphs_.Draw(painter, plain, text);
  glyphs_.Draw(painter, selected, highlightedText);
  // Black whatever the palette or the selection, because the mark beneath has a fixed colour too.
  glyphs_.Draw(painter, marked, Qt::black);
  if (focus) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = focus->first;
    // Some styles draw the focus frame only when the keyboard focus flag is set.
    option.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item | QStyle::State_HasFocus;
    option.backgroundColor = focus->second ? highlight : base;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
}

void TraceTable::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  LayOutHeader();
  adjusting_ = true;
  // Asked before UpdateBars changes the range. With 100 rows and a page shrinking from 20 to 15,
  // the maximum goes from 80 to 85; a view at 80 follows to 85 and keeps the last row in sight.
  const bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
  UpdateBars();
  if (atBottom) {
    ScrollToBottom();
  }
  adjusting_ = false;
  RepaintIfChanged();
}

// Moves no pixels: the rows are drawn again at their new places. The header's offset is set first,
// because both the digest and the column positions depend on it.
void TraceTable::scrollContentsBy(int dx, int /*dy*/) {
  if (dx != 0) {
    header_->setOffset(horizontalScrollBar()->value());
  }
  if (!adjusting_) {
    RepaintIfChanged();
  }
}

void TraceTable::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) {
    return;
  }
  const std::optional<std::size_t> row = RowAt(event->position().toPoint().y());
  // A click below the last row leaves the selection as it was.
  if (!row) {
    return;
  }
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  // Ctrl alone toggles the row; Ctrl with Shift adds the range from the anchor instead.
  MoveTo(*row, modifiers,
         (modifiers & Qt::ControlModifier) != 0 && (modifiers & Qt::ShiftModifier) == 0);
}

void TraceTable::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) == 0 || rows_ == 0 || !anchor_) {
    return;
  }
  const int y = event->position().toPoint().y();
  const std::size_t top = TopRow();
  std::size_t row = 0;
  // Above the viewport each move event goes up one row. A negative y must not reach the division
  // below, whose result is cast to an unsigned type.
  if (y < 0) {
    row = top > 0 ? top - 1 : 0;
  } else {
    // Below the viewport this gives a row past the page, and MoveTo scrolls to it.
    row = std::min(rows_ - 1, top + static_cast<std::size_t>(y / rowHeight_));
  }
  // A drag is a Shift move from the pressed row; Ctrl held on keeps what was selected before.
  MoveTo(row, Qt::ShiftModifier | (event->modifiers() & Qt::ControlModifier), false);
}

void TraceTable::keyPressEvent(QKeyEvent* event) {
  if (rows_ == 0) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  // Leaves the current row and the anchor alone; base_ takes the whole selection, so a later Ctrl
  // and Shift range adds to it.
  if (event->matches(QKeySequence::SelectAll)) {
    if (source_.keysInOrder) {
      selection_ = {{Key(0), Key(rows_ - 1)}};
    } else {
      selection_.clear();
      for (std::size_t row = 0; row < rows_; ++row) {
        AddRange(selection_, Key(row), Key(row));
      }
    }
    base_ = selection_;
    RepaintIfChanged();
    return;
  }
  const std::optional<std::size_t> current = CurrentRow();
  // Without a current row, or when its key has no row now, movement counts from the top row in
  // sight.
  const std::size_t from = current ? *current : TopRow();
  const std::size_t page = PageRows();
  std::size_t to = 0;
  switch (event->key()) {
    case Qt::Key_Up:
      to = from > 0 ? from - 1 : 0;
      break;
    case Qt::Key_Down:
      to = std::min(rows_ - 1, from + 1);
      break;
    case Qt::Key_PageUp:
      to = from > page ? from - page : 0;
      break;
    case Qt::Key_PageDown:
      to = std::min(rows_ - 1, from + page);
      break;
    case Qt::Key_Home:
      to = 0;
      break;
    case Qt::Key_End:
      to = rows_ - 1;
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  if (!current && event->key() != Qt::Key_Home && event->key() != Qt::Key_End) {
    to = from;  // the first key picks the top row
  }
  MoveTo(to, event->modifiers(), false);
}

void TraceTable::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The focus is part of the digest, so the ordinary check is enough to show or remove the frame.
  RepaintIfChanged();
}

void TraceTable::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  RepaintIfChanged();
}

void TraceTable::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (header_ == nullptr) {
    return;  // still being made
  }
  switch (event->type()) {
    case QEvent::FontChange:
      // The row height decides how many rows make a page, so the bars are worked out again after
      // it.
      rowHeight_ = fontMetrics().height() + 4;
      glyphs_.SetFont(font());
      LayOutHeader();
      UpdateBars();
      drawn_ = 0;
      RepaintIfChanged();
      break;
    case QEvent::ActivationChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::StyleChange:
      // The digest holds no colours or style, so it could come out equal; 0 matches no digest and
      // forces the paint.
      drawn_ = 0;
      RepaintIfChanged();
      break;
    default:
      break;
  }
}

void TraceTable::AddChangedBytes(QPainter& painter, GlyphText::Batch& batch,
                                 GlyphText::Batch& marked, const QRectF& area,
                                 const std::string& text, std::uint8_t changed) const {
  qreal x = area.left();
  for (int byte = 0; byte < kMaxBytes; ++byte) {
    // The text must be laid out as two digits and a space for each byte, so byte 2 starts at
    // character 6. A mask of 5 (bits 0 and 2) marks characters 0 to 1 and 6 to 7.
    const std::size_t at = static_cast<std::size_t>(byte) * kCharsPerByte;
    if (at >= text.size() || x >= area.right()) {
      break;
    }
    const std::string digits = text.substr(at, 2);
    if ((changed & (1U << static_cast<unsigned>(byte))) != 0) {
      const QRectF cell(x, area.top(), glyphs_.Width(digits), area.height());
      painter.fillRect(cell.adjusted(-1, 1, 1, -1), QColor(255, 200, 60));
      glyphs_.Add(marked, area, x, digits);
    } else {
      glyphs_.Add(batch, area, x, digits);
    }
    // Steps over the digits and the space, marked or not, so each byte stays where the plain text
    // would have it.
    x += glyphs_.Width(text.substr(at, kCharsPerByte));
  }
}

}  // namespace tarvik::qt
