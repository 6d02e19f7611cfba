/*
 * Turns trace records into points for the chosen signals, and those points into pixels, labels and
 * CSV text. Update copies new records from the store and Take decodes them into the series that
 * Bind tied to their message. LayOut then works out the axes and lines, and leaves the plot's
 * rectangle and the axes behind for the mouse functions, which turn pixels back into times and
 * values; they therefore refer to the last layout. Bindings hold indexes into the series and
 * pointers into the database, so Bind has to follow a change to either.
 */
#include "plot/PlotModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "signals/DecodedText.h"

namespace tarvik::plot {
namespace {

// Distances in pixels, used by LayOut.
constexpr int kTickLength = 4;
constexpr int kLabelGap = 3;
constexpr int kAxisGap = 6;
constexpr int kMargin = 4;
constexpr int kSwatch = 10;
// In seconds, the widest time span a zoom can reach.
constexpr double kLongestSpan = 1e9;

std::string ValueText(double value, const std::string& unit) {
  std::string text;
  signals::AppendNumber(text, value);
  if (!unit.empty()) {
    text += ' ';
    text += unit;
  }
  return text;
}

// A dash where the series has no value at that time; a value's text, in quotes, goes before its
// number and unit.
std::string ReadingText(const PlotModel::Reading& reading) {
  if (!reading.value) {
    return "-";
  }
  if (!reading.text.empty()) {
    return "'" + reading.text + "'";
  }
  return ValueText(*reading.value, reading.unit);
}

// Quotes a field that holds a comma, a quote or a line break, and doubles the quotes inside it:
// a"b becomes "a""b". Other fields go out as they are.
void AppendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
}

// Six decimals show the microseconds the records are timed in.
std::string TimeText(double t) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6f", t);
  return text;
}

}  // namespace

std::vector<SignalName> AllSignals(const signals::Database& database) {
  std::vector<SignalName> names;
  for (const signals::Message& message : database.messages) {
    for (const signals::Signal& signal : message.signals) {
      names.push_back({message.name, signal.name});
    }
  }
  return names;
}

PlotModel::PlotModel(std::size_t recordsPerUpdate)
    : recordsPerUpdate_(std::max<std::size_t>(recordsPerUpdate, 1)) {
  chunk_.resize(kCopyChunk);
}

void PlotModel::SetDatabase(const signals::Database* database, std::uint64_t generation) {
  // The same pointer with another generation still goes on: the signals it led to may have
  // changed, so the bindings and the decoded points are made anew.
  if (database == database_ && generation == generation_) {
    return;
  }
  database_ = database;
  generation_ = generation;
  Bind();
  Restart();
}

// Takes a name the database knows and that is not shown yet. The store is then read again from the
// start, so that the new series also gets the points of records already passed; Restart empties
// the other series first, which keeps their points from being added twice.
bool PlotModel::Add(const SignalName& name) {
  if (database_ == nullptr || Has(name)) {
    return false;
  }
  const signals::Message* message = database_->FindByName(name.message);
  const signals::Signal* signal = message == nullptr ? nullptr : message->FindSignal(name.signal);
  if (signal == nullptr) {
    return false;
  }
  Entry shown;
  shown.name = name;
  series_.push_back(std::move(shown));
  Bind();
  Restart();
  return true;
}

void PlotModel::Remove(const SignalName& name) {
  const auto found = std::find_if(series_.begin(), series_.end(),
                                  [&](const Entry& shown) { return shown.name == name; });
  if (found == series_.end()) {
    return;
  }
  series_.erase(found);
  // Erasing moves the later series down by one, so the indexes in the bindings must be made again.
  // The points of the remaining series are still right, and no Restart is needed.
  Bind();
}

bool PlotModel::Has(const SignalName& name) const {
  return std::any_of(series_.begin(), series_.end(),
                     [&](const Entry& shown) { return shown.name == name; });
}

std::vector<SignalName> PlotModel::Shown() const {
  std::vector<SignalName> names;
  for (const Entry& shown : series_) {
    names.push_back(shown.name);
  }
  return names;
}

// Series keep their names across databases; a name the database lacks
// stays in the legend without points.
void PlotModel::Bind() {
  bindings_.clear();
  for (std::size_t i = 0; i < series_.size(); ++i) {
    Entry& shown = series_[i];
    shown.signal = nullptr;
    const signals::Message* message =
        database_ == nullptr ? nullptr : database_->FindByName(shown.name.message);
    if (message == nullptr) {
      continue;
    }
    shown.signal = message->FindSignal(shown.name.signal);
    if (shown.signal == nullptr) {
      continue;
    }
    // Reached when the signal was found; otherwise the series keeps the unit, texts and scaling it
    // had before.
    shown.unit = shown.signal->unit;
    shown.texts = shown.signal->values;
    shown.factor = shown.signal->factor;
    shown.offset = shown.signal->offset;
    // ReadAt finds a text by rounding back to a whole raw value, which has no meaning for other
    // kinds.
    if (shown.signal->kind != signals::ValueKind::Integer) {
      shown.texts.clear();
    }
    // One binding a message, shared by its series, so that a record is decoded once however many
    // of its signals are shown.
    auto binding = std::find_if(bindings_.begin(), bindings_.end(),
                                [&](const Binding& b) { return b.message == message; });
    if (binding == bindings_.end()) {
      bindings_.push_back({message, {}});
      // Taken afresh, because push_back may have moved the bindings and left the old iterator
      // dangling.
      binding = bindings_.end() - 1;
    }
    binding->series.push_back(i);
  }
}

// The store is read again from its oldest record, on the same time origin.
void PlotModel::Restart() {
  for (Entry& shown : series_) {
    shown.points.Clear();
  }
  // Update raises this to the oldest record the store still has.
  next_ = 0;
}

// Reads at most recordsPerUpdate_ records, so a long backlog is spread over several calls. Returns
// true when records were read, points were dropped or the trace was cleared, that is, when the
// plot may look different.
bool PlotModel::Update(const trace::TraceStore& store) {
  bool changed = false;
  const std::uint64_t appended = store.Appended();
  if (appended < appended_) {
    // Cleared: a new trace, a new origin.
    Restart();
    originUs_.reset();
    newest_.reset();
    changed = true;
  }
  appended_ = appended;
  const std::uint64_t first = store.FirstSeq();
  // Records the store dropped before they were read are passed over.
  next_ = std::max(next_, first);
  for (Entry& shown : series_) {
    const std::size_t before = shown.points.Size();
    // Points live no longer than the records they came from.
    shown.points.DropBefore(first);
    changed = changed || shown.points.Size() != before;
  }
  std::size_t budget = recordsPerUpdate_;
  while (budget > 0) {
    std::uint64_t at = 0;
    const std::size_t room = std::min(chunk_.size(), budget);
    // `at` is the number of the first record copied, so record i has number at + i. With at = 100
    // and n = 50, the next read begins at 150.
    const std::size_t n = store.Copy(next_, std::span(chunk_.data(), room), at);
    if (n == 0) {
      break;
    }
    for (std::size_t i = 0; i < n; ++i) {
      Take(chunk_[i], at + i);
    }
    next_ = at + n;
    budget -= n;
    changed = true;
    // Less than was asked for: the store has no more for now.
    if (n < room) {
      break;
    }
  }
  return changed;
}

void PlotModel::Take(const trace::TraceRecord& record, std::uint64_t seq) {
  // The first record of whatever kind sets time zero, even one without signals.
  if (!originUs_) {
    originUs_ = record.hostTimeUs;
  }
  // Divided, not multiplied by 1e-6: 16,000,000 us reads 16 s exactly.
  const double t = static_cast<double>(record.hostTimeUs - *originUs_) / 1e6;
  // Moved on before the record is filtered, so that a following plot keeps scrolling through
  // records that hold none of its signals. An earlier time does not pull it back.
  newest_ = newest_ ? std::max(*newest_, t) : t;
  if (bindings_.empty() || record.Is(trace::kError) || record.Is(trace::kNoIdentifier) ||
      record.Is(trace::kRemote)) {
    return;
  }
  const signals::Message* message = database_->Find(record.id, record.Is(trace::kExtended));
  if (message == nullptr) {
    return;
  }
  // At most one binding has this message, hence the return after it. Messages and signals are
  // compared by address, which works because the bindings point into the same database.
  for (const Binding& binding : bindings_) {
    if (binding.message != message) {
      continue;
    }
    // Only the bytes the record holds, whatever length the frame claimed.
    const auto bytes = std::min<std::size_t>({record.present, record.length, record.data.size()});
    signals::Decode(*message, record.data.data(), bytes, decoded_);
    for (const signals::DecodedSignal& decoded : decoded_) {
      for (const std::size_t index : binding.series) {
        if (series_[index].signal == decoded.signal) {
          series_[index].points.Append(t, decoded.value, seq);
        }
      }
    }
    return;
  }
}

void PlotModel::SetFollowing(bool following) {
  // The start is taken while following_ is still true, so the view freezes where it stands instead
  // of jumping to an old start_.
  if (!following && following_) {
    start_ = ShownStart();
  }
  following_ = following;
}

double PlotModel::ShownEnd() const {
  // While following, the newest record is at the right edge: with a span of 10 s and the newest at
  // 25 s, 15 to 25 s is shown. Before the first record the view is 0 to span_.
  return following_ ? newest_.value_or(span_) : start_ + span_;
}

double PlotModel::ShownStart() const {
  return following_ ? ShownEnd() - span_ : start_;
}

// Stops following. The ends may come in either order; when the span has to be clamped, the start
// stays and the end gives way. Ends that are not finite change nothing.
void PlotModel::SetShownTime(double start, double end) {
  if (!std::isfinite(start) || !std::isfinite(end)) {
    return;
  }
  following_ = false;
  start_ = std::min(start, end);
  span_ = std::clamp(std::abs(end - start), kLeastSpan, kLongestSpan);
}

// The inverse of xOf in LayOut. With the plot from x = 100 to 600, a start of 20 s and a span of
// 10 s, x = 350 gives 25 s.
double PlotModel::TimeOfX(double x) const {
  return ShownStart() + (x - plot_.left) * span_ / std::max(1, plot_.Width());
}

// The inverse of yOf in LayOut, on the series' own axis; y grows downwards, so a smaller y is a
// higher value.
double PlotModel::ValueOfY(const Entry& shown, double y) const {
  return shown.axis.low +
         (ValueRowsBottom(plot_) - y) * (shown.axis.high - shown.axis.low) / ValueRows(plot_);
}

// A factor below 1 zooms in. While following, the right edge stays and the span alone changes;
// otherwise the time under x stays under x.
void PlotModel::ZoomAt(int x, double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) {
    return;
  }
  const double span = std::clamp(span_ * factor, kLeastSpan, kLongestSpan);
  if (!following_) {
    const double at = TimeOfX(std::clamp(x, plot_.left, plot_.right));
    // With a start of 10, a span of 10 and the mouse at 15, a factor of 0.5 gives a span of 5 and
    // a start of 15 - 5 * 5 / 10 = 12.5. The clamped span is used, so at the limit the view does
    // not slide.
    start_ = at - (at - start_) * span / span_;
  }
  span_ = span;
}

bool PlotModel::ZoomBox(int x0, int y0, int x1, int y1) {
  box_.reset();
  // A box under 3 pixels in either direction zooms nothing, but it is taken off the plot all the
  // same.
  if (std::abs(x1 - x0) < 3 || std::abs(y1 - y0) < 3) {
    return false;
  }
  const double start = TimeOfX(std::min(x0, x1));
  const double end = TimeOfX(std::max(x0, x1));
  for (Entry& shown : series_) {
    // The larger y is the lower edge and so the minimum. Each series gets the box's range on its
    // own axis.
    shown.manual = MinMax{ValueOfY(shown, std::max(y0, y1)), ValueOfY(shown, std::min(y0, y1))};
  }
  SetShownTime(start, end);
  return true;
}

// Dragging right shows earlier times, dragging down higher values. With a plot 500 wide and a span
// of 10 s, dx = 50 moves the start back by 1 s. The time view stops following even when dx is
// zero.
void PlotModel::Pan(int dx, int dy) {
  const double start = ShownStart() - dx * span_ / std::max(1, plot_.Width());
  SetShownTime(start, start + span_);
  // A purely sideways drag leaves the value axes as they are, so automatic ones keep fitting
  // themselves.
  if (dy == 0) {
    return;
  }
  for (Entry& shown : series_) {
    // Counted from the axis of the last layout, so dy is the movement since then.
    const double dv = dy * (shown.axis.high - shown.axis.low) / ValueRows(plot_);
    shown.manual = MinMax{shown.axis.low + dv, shown.axis.high + dv};
  }
}

void PlotModel::ResetZoom() {
  for (Entry& shown : series_) {
    shown.manual.reset();
  }
  span_ = kDefaultSpan;
  following_ = true;
  box_.reset();
}

void PlotModel::SetBox(int x0, int y0, int x1, int y1) {
  // Right and bottom lie one past the last pixel: corners at 5 and 9 give 5 to 10.
  box_ = PlotRect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
}

void PlotModel::SetCursorAt(int x) {
  if (x < plot_.left || x >= plot_.right) {
    cursor_.reset();
    return;
  }
  // Kept as a time, not a pixel, so the cursor stays on its moment when the view scrolls or zooms.
  cursor_ = TimeOfX(x);
}

// One reading a series, in the order of the series, with or without a value; LayOut relies on that
// order for its legend.
std::vector<PlotModel::Reading> PlotModel::ReadAt(double t) const {
  std::vector<Reading> readings;
  for (const Entry& shown : series_) {
    Reading reading{shown.name, shown.unit, std::nullopt, {}};
    if (const auto point = shown.points.ValueAt(t)) {
      reading.value = point->v;
      // The raw value back from the physical one, for its text.
      if (!shown.texts.empty() && shown.factor != 0) {
        // With a factor of 0.5 and an offset of -40, -38.5 goes back to raw 3. Rounding removes
        // what the floating-point scaling left over.
        const double raw = std::round((point->v - shown.offset) / shown.factor);
        // The binary search needs the texts in ascending order of their raw value.
        const auto found = std::lower_bound(shown.texts.begin(), shown.texts.end(), raw,
                                            [](const signals::ValueText& entry, double at) {
                                              return static_cast<double>(entry.raw) < at;
                                            });
        if (found != shown.texts.end() && static_cast<double>(found->raw) == raw) {
          reading.text = found->text;
        }
      }
    }
    readings.push_back(std::move(reading));
  }
  return readings;
}

std::string PlotModel::ReadoutText(double t) const {
  std::string text = "t = " + TimeText(t) + " s";
  for (const Reading& reading : ReadAt(t)) {
    text += "  " + reading.name.signal + " = ";
    text += ReadingText(reading);
  }
  return text;
}

// Goes from the outside in: text heights fix the plot's top and bottom, these the number of value
// ticks, the tick labels the width of the axes, and the widths the plot's sides. Times and values
// can be turned into pixels only after that.
PlotLayout PlotModel::LayOut(int width, int height, const TextMetrics& metrics) {
  PlotLayout layout;
  const int line = std::max(1, metrics.height);
  const auto measure = [&](std::string_view text) {
    // Without a measuring function a character counts as half a line high: 5 characters at a
    // height of 16 are 40 wide.
    return metrics.width ? metrics.width(text) : static_cast<int>(text.size()) * line / 2;
  };
  const double t0 = ShownStart();
  const double t1 = ShownEnd();

  // The legend's row, the units above the axes, the plot, the time labels.
  const int legendBottom = kMargin + line + 2;
  PlotRect plot;
  plot.top = legendBottom + line + 4;
  plot.bottom = std::max(plot.top + 1, height - kMargin - line - kTickLength - 2);
  // About one step for three lines of text: a plot 300 high with lines of 16 gets 6. Never below
  // two.
  const int most = std::max(2, (plot.bottom - plot.top) / (line * 3));

  // Each axis from what it shows, before the widths of their labels say
  // where the plot's sides are.
  std::vector<int> axisWidths;
  for (Entry& shown : series_) {
    // A zoomed or panned axis keeps its exact range. Otherwise the axis fits the points in view,
    // or failing those the value at the left edge, or 0 to 1 when there is none.
    if (shown.manual) {
      shown.axis = TicksInside(shown.manual->min, shown.manual->max, most);
    } else {
      const std::size_t i = shown.points.LowerBound(t0);
      // The shown time includes its end: the newest point while following.
      const std::size_t j = shown.points.UpperBound(t1);
      if (i < j) {
        const MinMax range = shown.points.Range(i, j);
        shown.axis = NiceAxis(range.min, range.max, most);
      } else if (const auto held = shown.points.ValueAt(t0)) {
        shown.axis = NiceAxis(held->v, held->v, most);
      } else {
        shown.axis = NiceAxis(0, 1, most);
      }
    }
    int widest = measure(shown.unit);
    for (const double value : shown.axis.values) {
      widest = std::max(widest, measure(TickLabel(value, shown.axis.step)));
    }
    axisWidths.push_back(widest + kTickLength + kLabelGap + kAxisGap);
  }
  // A sample at least as long as the usual labels, with a sign and a larger number: an end of 25 s
  // and a span of 10 s give "-1025 s".
  const std::string widestTime = TickLabel(-t1 - 1000, std::max(1e-3, span_ / 10)) + " s";
  const int timeLabel = measure(widestTime);
  // Half a label on either side, so that one centred on the plot's edge still fits.
  int leftRoom = kMargin + timeLabel / 2;
  int rightRoom = kMargin + timeLabel / 2;
  {
    int left = kMargin;
    int right = kMargin;
    // Axes alternate: the first, third and so on stand left, the others right.
    for (std::size_t i = 0; i < series_.size(); ++i) {
      (i % 2 == 0 ? left : right) += axisWidths[i];
    }
    leftRoom = std::max(leftRoom, left);
    rightRoom = std::max(rightRoom, right);
  }
  plot.left = leftRoom;
  plot.right = std::max(plot.left + 1, width - rightRoom);
  layout.plot = plot;
  // Kept for TimeOfX, ValueOfY and the other mouse functions.
  plot_ = plot;

  const auto xOf = [&](double t) { return plot.left + (t - t0) / (t1 - t0) * plot.Width(); };

  // The time axis.
  const AxisTicks times =
      TicksInside(t0, t1, std::max(2, plot.Width() / std::max(1, timeLabel + 24)));
  for (const double t : times.values) {
    const int x = static_cast<int>(std::lround(xOf(t)));
    // The right edge is outside the plot, so a tick exactly there is left out.
    if (x < plot.left || x >= plot.right) {
      continue;
    }
    PlotTick tick;
    tick.at = x;
    tick.label.text = TickLabel(t, times.step) + " s";
    const int w = measure(tick.label.text);
    // Centred on the tick but pushed back into the window. The inner max keeps the upper bound
    // from falling below zero, which std::clamp does not allow.
    const int left = std::clamp(x - w / 2, 0, std::max(0, width - w));
    tick.label.box = {left, plot.bottom + kTickLength, left + w, plot.bottom + kTickLength + line};
    layout.timeTicks.push_back(std::move(tick));
  }

  // Each series: its axis, its legend entry, its line.
  int leftAt = plot.left;
  int rightAt = plot.right - 1;
  int legendAt = plot.left;
  const int rows = ValueRows(plot);
  // Values far outside a zoomed axis are held within this distance of the plot, so that their
  // pixel still fits an int.
  const double yLimit = 2.0 * std::max(height, 1);
  std::optional<std::vector<Reading>> readings;
  if (cursor_) {
    readings = ReadAt(*cursor_);
  }
  for (std::size_t i = 0; i < series_.size(); ++i) {
    Entry& shown = series_[i];
    SeriesLayout out;
    out.color = kSeriesColors[i % kSeriesColors.size()];
    const bool onLeft = i % 2 == 0;
    const int w = axisWidths[i] - kAxisGap;
    out.axisX = onLeft ? leftAt : rightAt;
    const double low = shown.axis.low;
    // Keeps the division in yOf from being by zero.
    const double high = shown.axis.high > low ? shown.axis.high : low + 1;
    const auto yOf = [&](double v) {
      // `low` falls on the bottom row and values grow upwards: on an axis of 0 to 10 over 200
      // rows, 2.5 lies 50 rows above it.
      const double y = ValueRowsBottom(plot) - (v - low) / (high - low) * rows;
      return static_cast<int>(std::lround(std::clamp(y, plot.top - yLimit, plot.bottom + yLimit)));
    };
    for (const double value : shown.axis.values) {
      const int y = yOf(value);
      if (y < plot.top || y >= plot.bottom) {
        continue;
      }
      PlotTick tick;
      tick.at = y;
      tick.label.text = TickLabel(value, shown.axis.step);
      const int top = y - line / 2;
      if (onLeft) {
        tick.label.box = {out.axisX - w, top, out.axisX - kTickLength - kLabelGap + 1, top + line};
        tick.label.anchor = PlotLabel::Anchor::Right;
      } else {
        tick.label.box = {out.axisX + kTickLength + kLabelGap, top, out.axisX + w, top + line};
        tick.label.anchor = PlotLabel::Anchor::Left;
      }
      out.ticks.push_back(std::move(tick));
    }
    out.title.text = shown.unit;
    out.title.box = onLeft ? PlotRect{out.axisX - w, legendBottom, out.axisX + 1, plot.top - 2}
                           : PlotRect{out.axisX, legendBottom, out.axisX + w, plot.top - 2};
    out.title.anchor = onLeft ? PlotLabel::Anchor::Right : PlotLabel::Anchor::Left;
    if (onLeft) {
      leftAt -= axisWidths[i];
    } else {
      rightAt += axisWidths[i];
    }

    std::string legend = shown.name.signal;
    // The legend tells one thing: that the signal is missing, else its reading at the cursor, else
    // its unit.
    if (shown.signal == nullptr) {
      legend += " (not in the database)";
    } else if (readings) {
      const Reading& reading = (*readings)[i];
      legend += " = " + ReadingText(reading);
    } else if (!shown.unit.empty()) {
      legend += " [" + shown.unit + "]";
    }
    const int legendWidth = measure(legend);
    const int legendTop = kMargin;
    out.swatch = {legendAt, legendTop + (line - kSwatch) / 2, legendAt + kSwatch,
                  legendTop + (line - kSwatch) / 2 + kSwatch};
    out.legend.text = std::move(legend);
    out.legend.box = {legendAt + kSwatch + 4, legendTop, legendAt + kSwatch + 4 + legendWidth,
                      legendTop + line};
    out.legend.anchor = PlotLabel::Anchor::Left;
    legendAt = out.legend.box.right + 12;

    // The line: in from the left edge, through every column, out at the
    // right edge.
    shown.points.Reduce(t0, t1, plot.Width(), reduction_);
    // Skips a pixel equal to the last one, so a column with a single value adds one vertex and not
    // four.
    const auto push = [&out](int x, int y) {
      if (out.line.empty() || out.line.back() != PlotPixel{x, y}) {
        out.line.push_back({x, y});
      }
    };
    // The first point in view or, with none in view, the next one after it, so that a line between
    // two points outside still crosses the plot.
    const std::optional<Point> firstIn =
        reduction_.columns.empty()
            ? reduction_.after
            : std::optional<Point>(shown.points.At(shown.points.LowerBound(t0)));
    if (reduction_.before && firstIn && firstIn->t > reduction_.before->t) {
      const Point& p = *reduction_.before;
      // Where the line crosses the left edge: from 10 at 8 s to 30 at 12 s, a view starting at 10
      // s begins at 20. The check above for a later time rules out a division by zero.
      const double v = p.v + (firstIn->v - p.v) * (t0 - p.t) / (firstIn->t - p.t);
      push(plot.left, yOf(v));
    }
    // First and last join the column to its neighbours, minimum and maximum keep short peaks
    // visible however many points share the column.
    for (const ColumnValues& column : reduction_.columns) {
      const int x = plot.left + column.column;
      push(x, yOf(column.first));
      push(x, yOf(column.min));
      push(x, yOf(column.max));
      push(x, yOf(column.last));
    }
    if (reduction_.after) {
      // The last point before the right edge, or the one before the view when no column has any.
      // The line is led on from it towards the next point and cut at the edge.
      std::optional<Point> lastIn = reduction_.before;
      if (!reduction_.columns.empty()) {
        lastIn = shown.points.At(shown.points.LowerBound(t1) - 1);
      }
      if (lastIn && reduction_.after->t > lastIn->t) {
        const Point& q = *reduction_.after;
        const double v = lastIn->v + (q.v - lastIn->v) * (t1 - lastIn->t) / (q.t - lastIn->t);
        push(plot.right, yOf(v));
      }
    }
    layout.series.push_back(std::move(out));
  }

  if (cursor_ && *cursor_ >= t0 && *cursor_ < t1) {
    const int x = static_cast<int>(std::lround(xOf(*cursor_)));
    layout.cursorX = x;
    // As many decimals as a pixel is worth: 10 s over 500 pixels is 0.02 s each, so two.
    layout.cursorLabel.text = TickLabel(*cursor_, span_ / std::max(1, plot.Width())) + " s";
    const int w = measure(layout.cursorLabel.text) + 6;
    const int left = std::clamp(x - w / 2, 0, std::max(0, width - w));
    layout.cursorLabel.box = {left, plot.bottom + kTickLength, left + w,
                              plot.bottom + kTickLength + line};
    // The cursor's time hides the time labels it would overlap.
    for (PlotTick& tick : layout.timeTicks) {
      if (tick.label.box.right > left && tick.label.box.left < left + w) {
        // Just the text goes; the tick mark itself stays.
        tick.label.text.clear();
      }
    }
  }
  layout.box = box_;
  if (database_ == nullptr || series_.empty()) {
    layout.hint.text = database_ == nullptr
                           ? "Load a database from the Trace menu to plot its signals"
                           : "Choose the signals to plot";
    layout.hint.box = plot;
  }
  return layout;
}

std::vector<std::string> PlotModel::ColumnNames() const {
  std::vector<std::string> names;
  for (const Entry& shown : series_) {
    // A signal name shown from two messages gets the message in front: Speed in A and B becomes
    // A.Speed and B.Speed, while a unique name stays short.
    const bool shared = std::count_if(series_.begin(), series_.end(), [&](const Entry& other) {
                          return other.name.signal == shown.name.signal;
                        }) > 1;
    names.push_back(shared ? shown.name.message + "." + shown.name.signal : shown.name.signal);
  }
  return names;
}

// One row a record: the series' points of the shown time merged by the
// record they came from.
std::string PlotModel::Csv() const {
  std::string out = "time";
  for (const std::string& name : ColumnNames()) {
    out += ',';
    AppendCsvField(out, name);
  }
  out += "\r\n";
  const double t0 = ShownStart();
  const double t1 = ShownEnd();
  // For each series, the next point to write and the one past its last in view; a point exactly at
  // the end is included.
  std::vector<std::size_t> at;
  std::vector<std::size_t> end;
  for (const Entry& shown : series_) {
    at.push_back(shown.points.LowerBound(t0));
    end.push_back(shown.points.UpperBound(t1));
  }
  // Each round takes the lowest record number among the next points, writes its row and moves on
  // the series that had it. With A at records 5 and 7 and B at 5 and 6, the rows are 5 with both,
  // 6 with B and 7 with A. This needs the points of a series in record order.
  for (;;) {
    std::optional<std::uint64_t> seq;
    double t = 0;
    for (std::size_t k = 0; k < series_.size(); ++k) {
      if (at[k] == end[k]) {
        continue;
      }
      const Point& p = series_[k].points.At(at[k]);
      if (!seq || p.seq < *seq) {
        seq = p.seq;
        t = p.t;
      }
    }
    if (!seq) {
      break;
    }
    out += TimeText(t);
    for (std::size_t k = 0; k < series_.size(); ++k) {
      out += ',';
      // The comma is already out, so a series without a value here leaves an empty field and the
      // columns stay aligned.
      if (at[k] == end[k]) {
        continue;
      }
      const Point& p = series_[k].points.At(at[k]);
      if (p.seq != *seq) {
        continue;
      }
      signals::AppendNumber(out, p.v);
      ++at[k];
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace tarvik::plot
