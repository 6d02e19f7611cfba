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
  template <typename T>
  void Add(const T& value) {
    Add(&value, sizeof value);
  }
  void Add(const std::string& text) {
    Add(text.data(), text.size());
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
  auto it = std::lower_bound(ranges.begin(), ranges.end(), first,
                             [](const auto& range, std::uint64_t key) {
                               return range.second != std::numeric_limits<std::uint64_t>::max() &&
                                      range.second + 1 < key;
                             });
  while (it != ranges.end() && (last == std::numeric_limits<std::uint64_t>::max() ||
                                it->first <= last + 1)) {
    first = std::min(first, it->first);
    last = std::max(last, it->second);
    it = ranges.erase(it);
  }
  ranges.insert(it, {first, last});
}

}  // namespace

TraceTable::TraceTable(QStringList headers, Source source, QWidget* parent)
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
  connect(header_, &QHeaderView::sectionResized, this, [this] {
    UpdateBars();
    RepaintIfChanged();
  });
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(fontMetrics().horizontalAdvance(QLatin1Char('0')));
  rowHeight_ = fontMetrics().height() + 4;
  MakeGlyphs();
  LayOutHeader();
}

TraceTable::~TraceTable() = default;

void TraceTable::Update(const Change& change) {
  rows_ = source_.rows();
  adjusting_ = true;
  std::size_t top = TopRow();
  if (change.reset) {
    // Where the current row now is, if it is still a row.
    if (current_) {
      const std::size_t row = LowerBound(*current_);
      if (row < rows_ && (row < top || row >= top + PageRows())) {
        top = row;
      }
    }
  } else {
    top = change.removed > top ? 0 : top - change.removed;
  }
  UpdateBars();
  verticalScrollBar()->setValue(static_cast<int>(std::min<std::size_t>(
      top, static_cast<std::size_t>(verticalScrollBar()->maximum()))));
  adjusting_ = false;
  RepaintIfChanged();
}

QString TraceTable::CellText(std::size_t row, int column) const {
  if (row >= rows_) {
    return {};
  }
  const std::string text = source_.text(row, column);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::uint8_t TraceTable::ChangedBytes(std::size_t row) const {
  return row < rows_ && source_.changedBytes ? source_.changedBytes(row) : 0;
}

void TraceTable::SetColumnWidth(int column, int width) {
  header_->resizeSection(column, width);
}

std::size_t TraceTable::TopRow() const {
  return static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
}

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
  const auto offset = static_cast<long long>(row) - static_cast<long long>(TopRow());
  return {header_->sectionViewportPosition(column), static_cast<int>(offset * rowHeight_),
          header_->sectionSize(column), rowHeight_};
}

std::vector<std::size_t> TraceTable::SelectedRows() const {
  std::vector<std::size_t> rows;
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
  const auto after = std::upper_bound(selection_.begin(), selection_.end(), key,
                                      [](std::uint64_t k, const auto& range) { return k < range.first; });
  return after != selection_.begin() && std::prev(after)->second >= key;
}

std::optional<std::size_t> TraceTable::CurrentRow() const {
  if (!current_) {
    return std::nullopt;
  }
  const std::size_t row = LowerBound(*current_);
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
  anchor_.reset();
  RepaintIfChanged();
}

std::size_t TraceTable::LowerBound(std::uint64_t key) const {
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

void TraceTable::MoveTo(std::size_t row, Qt::KeyboardModifiers modifiers, bool toggle) {
  const std::uint64_t key = Key(row);
  if ((modifiers & Qt::ShiftModifier) != 0 && anchor_) {
    selection_ = (modifiers & Qt::ControlModifier) != 0 ? base_ : Ranges{};
    AddRange(selection_, std::min(*anchor_, key), std::max(*anchor_, key));
  } else if (toggle) {
    if (IsSelected(row)) {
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
  current_ = key;
  EnsureVisible(row);
  RepaintIfChanged();
}

void TraceTable::EnsureVisible(std::size_t row) {
  const std::size_t top = TopRow();
  const std::size_t page = PageRows();
  if (row < top) {
    verticalScrollBar()->setValue(static_cast<int>(row));
  } else if (row >= top + page) {
    verticalScrollBar()->setValue(static_cast<int>(row + 1 - page));
  }
}

void TraceTable::UpdateBars() {
  const std::size_t page = PageRows();
  QScrollBar* vertical = verticalScrollBar();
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
  setViewportMargins(0, height, 0, 0);
  const QRect area = viewport()->geometry();
  header_->setGeometry(area.left(), area.top() - height, area.width(), height);
}

std::uint64_t TraceTable::Digest() const {
  Digester digest;
  const std::size_t top = TopRow();
  // The rows are told apart by their keys; the index matters only to the
  // alternating row colours.
  digest.Add(top % 2);
  digest.Add(header_->offset());
  digest.Add(viewport()->size());
  digest.Add(hasFocus());
  digest.Add(isActiveWindow());
  digest.Add(isEnabled());
  const int columns = header_->count();
  for (int column = 0; column < columns; ++column) {
    digest.Add(header_->sectionSize(column));
  }
  const std::size_t end = std::min(rows_, top + PageRows() + 1);
  for (std::size_t row = top; row < end; ++row) {
    digest.Add(Key(row));
    digest.Add(IsSelected(row));
    digest.Add(current_ && *current_ == Key(row));
    for (int column = 0; column < columns; ++column) {
      digest.Add(source_.text(row, column));
    }
    if (source_.changedBytes) {
      digest.Add(source_.changedBytes(row));
    }
  }
  digest.Add(end - top);
  return digest.Value();
}

void TraceTable::RepaintIfChanged() {
  if (!viewport()->isVisible()) {
    drawn_ = 0;  // drawn anew when shown
    return;
  }
  if (drawn_ == 0 || Digest() != drawn_) {
    viewport()->update();
  }
}

void TraceTable::paintEvent(QPaintEvent* /*event*/) {
  ++paints_;
  drawn_ = Digest();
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
  const int columns = header_->count();
  std::size_t row = TopRow();
  int y = 0;
  for (; y < height && row < rows_; y += rowHeight_, ++row) {
    const QRect line(0, y, width, rowHeight_);
    const bool selected = IsSelected(row);
    painter.fillRect(line, selected ? highlight : (row % 2 == 1 ? alternate : base));
    for (int column = 0; column < columns; ++column) {
      const int left = header_->sectionViewportPosition(column);
      const int size = header_->sectionSize(column);
      if (left >= width || left + size <= 0) {
        continue;
      }
      const QRectF area(QRect(left + margin, y, size - 2 * margin, rowHeight_));
      const std::string cell = source_.text(row, column);
      const std::uint8_t changed =
          column == source_.changedColumn && source_.changedBytes ? source_.changedBytes(row) : 0;
      if (changed != 0) {
        DrawChangedBytes(painter, area, cell, changed, selected ? highlightedText : text);
      } else {
        DrawText(painter, area, area.left(), cell, selected ? highlightedText : text);
      }
    }
    if (hasFocus() && current_ && *current_ == Key(row)) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = line;
      focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item | QStyle::State_HasFocus;
      focus.backgroundColor = selected ? highlight : base;
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
  }
  if (y < height) {
    painter.fillRect(QRect(0, y, width, height - y), base);
  }
}

void TraceTable::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  LayOutHeader();
  adjusting_ = true;
  const bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
  UpdateBars();
  if (atBottom) {
    ScrollToBottom();
  }
  adjusting_ = false;
  RepaintIfChanged();
}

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
  if (!row) {
    return;
  }
  const Qt::KeyboardModifiers modifiers = event->modifiers();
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
  if (y < 0) {
    row = top > 0 ? top - 1 : 0;
  } else {
    row = std::min(rows_ - 1, top + static_cast<std::size_t>(y / rowHeight_));
  }
  MoveTo(row, Qt::ShiftModifier | (event->modifiers() & Qt::ControlModifier), false);
}

void TraceTable::keyPressEvent(QKeyEvent* event) {
  if (rows_ == 0) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    selection_ = {{Key(0), Key(rows_ - 1)}};
    base_ = selection_;
    RepaintIfChanged();
    return;
  }
  const std::optional<std::size_t> current = CurrentRow();
  const std::size_t from = current ? *current : TopRow();
  const std::size_t page = PageRows();
  std::size_t to = from;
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
      rowHeight_ = fontMetrics().height() + 4;
      MakeGlyphs();
      LayOutHeader();
      UpdateBars();
      drawn_ = 0;
      RepaintIfChanged();
      break;
    case QEvent::ActivationChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::StyleChange:
      drawn_ = 0;
      RepaintIfChanged();
      break;
    default:
      break;
  }
}

void TraceTable::MakeGlyphs() {
  glyphs_ = Glyphs{};
  glyphs_.font = font();
  glyphs_.raw = QRawFont::fromFont(glyphs_.font);
  if (!glyphs_.raw.isValid()) {
    return;
  }
  QString all;
  for (char c = Glyphs::kFirst; c <= Glyphs::kLast; ++c) {
    all.append(QLatin1Char(c));
  }
  all.append(QChar(0x2026));  // the ellipsis
  const QList<quint32> indexes = glyphs_.raw.glyphIndexesForString(all);
  if (indexes.size() != static_cast<qsizetype>(Glyphs::kCount) + 1) {
    return;
  }
  const QList<QPointF> advances = glyphs_.raw.advancesForGlyphIndexes(indexes);
  for (qsizetype i = 0; i < indexes.size(); ++i) {
    // Glyph 0 is the font's "missing" box: such text takes the ordinary path.
    if (indexes[i] == 0 && all[i] != QLatin1Char(' ')) {
      return;
    }
  }
  for (std::size_t i = 0; i < Glyphs::kCount; ++i) {
    glyphs_.index[i] = indexes[static_cast<qsizetype>(i)];
    glyphs_.advance[i] = advances[static_cast<qsizetype>(i)].x();
  }
  glyphs_.ellipsis = indexes.back();
  glyphs_.ellipsisAdvance = advances.back().x();
  glyphs_.ascent = glyphs_.raw.ascent();
  glyphs_.descent = glyphs_.raw.descent();
  glyphs_.usable = true;
}

bool TraceTable::Plain(const std::string& text) const {
  return glyphs_.usable && std::all_of(text.begin(), text.end(), [](char c) {
           return c >= Glyphs::kFirst && c <= Glyphs::kLast;
         });
}

qreal TraceTable::TextWidth(const std::string& text) const {
  if (!Plain(text)) {
    return QFontMetricsF(font()).horizontalAdvance(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  qreal width = 0;
  for (const char c : text) {
    width += glyphs_.advance[static_cast<std::size_t>(c - Glyphs::kFirst)];
  }
  return width;
}

void TraceTable::DrawText(QPainter& painter, const QRectF& area, qreal left,
                          const std::string& text, const QColor& color) const {
  const qreal room = area.right() - left;
  if (text.empty() || room <= 0) {
    return;
  }
  painter.setPen(color);
  if (!Plain(text)) {
    const QRectF line(left, area.top(), room, area.height());
    painter.setFont(font());
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(
                         QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                         Qt::ElideRight, room));
    return;
  }
  QList<quint32> indexes;
  QList<QPointF> positions;
  indexes.reserve(static_cast<qsizetype>(text.size()) + 1);
  positions.reserve(static_cast<qsizetype>(text.size()) + 1);
  const bool cut = TextWidth(text) > room;
  qreal x = 0;
  for (const char c : text) {
    const auto at = static_cast<std::size_t>(c - Glyphs::kFirst);
    if (cut && x + glyphs_.advance[at] + glyphs_.ellipsisAdvance > room) {
      break;
    }
    indexes.append(glyphs_.index[at]);
    positions.append(QPointF(x, 0));
    x += glyphs_.advance[at];
  }
  if (cut) {
    indexes.append(glyphs_.ellipsis);
    positions.append(QPointF(x, 0));
  }
  QGlyphRun run;
  run.setRawFont(glyphs_.raw);
  run.setGlyphIndexes(indexes);
  run.setPositions(positions);
  // On the line the style's layout puts it: the text's height centred in the
  // area, on whole pixels.
  const qreal baseline =
      std::round(area.top() + (area.height() - (glyphs_.ascent + glyphs_.descent)) / 2) +
      std::round(glyphs_.ascent);
  painter.drawGlyphRun(QPointF(std::round(left), baseline), run);
}

void TraceTable::DrawChangedBytes(QPainter& painter, const QRectF& area, const std::string& text,
                                  std::uint8_t changed, const QColor& color) const {
  qreal x = area.left();
  for (int byte = 0; byte < kMaxBytes; ++byte) {
    const auto at = static_cast<std::size_t>(byte * kCharsPerByte);
    if (at >= text.size() || x >= area.right()) {
      break;
    }
    const std::string digits = text.substr(at, 2);
    if ((changed & (1U << static_cast<unsigned>(byte))) != 0) {
      const QRectF cell(x, area.top(), TextWidth(digits), area.height());
      painter.fillRect(cell.adjusted(-1, 1, 1, -1), QColor(255, 200, 60));
      DrawText(painter, area, x, digits, Qt::black);
    } else {
      DrawText(painter, area, x, digits, color);
    }
    x += TextWidth(text.substr(at, kCharsPerByte));
  }
}

}  // namespace tarvik::qt
