// The signal plot both plot windows show: the chosen signals as series taken
// from the trace store, on one time axis, each with its own value axis, laid
// out in the window's own pixels. The hosts measure their font, paint what
// LayOut gives and hand their mouse over; they choose nothing.
//
// Fed on the window's thread from the store (Update): the records appended
// since the last call are decoded, only those of the chosen signals'
// messages; points of records the store dropped go too, so the plot never
// holds more than the store does.
//
//   EEC1.EngineSpeed, store of 5 frames of EEC1 at 0, 0.1, ... 0.4 s
//     -> one series of 5 points, time axis 0 .. 0.4 s, following the newest
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plot/PlotAxes.h"
#include "plot/PlotSeries.h"
#include "signals/Codec.h"
#include "signals/Database.h"
#include "trace/TraceRecord.h"
#include "trace/TraceStore.h"

namespace tarvik::plot {

// A signal named as the database names it.
struct SignalName {
  std::string message;
  std::string signal;
  friend bool operator==(const SignalName&, const SignalName&) = default;
};

// Every signal of `database`, in the file's order.
[[nodiscard]] std::vector<SignalName> AllSignals(const signals::Database& database);

// Right and bottom are just outside.
struct PlotRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  [[nodiscard]] int Width() const { return right - left; }
  [[nodiscard]] int Height() const { return bottom - top; }
  [[nodiscard]] bool Contains(int x, int y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  friend bool operator==(const PlotRect&, const PlotRect&) = default;
};

struct PlotPixel {
  int x = 0;
  int y = 0;
  friend bool operator==(const PlotPixel&, const PlotPixel&) = default;
};

// 0xRRGGBB of series i: kSeriesColors[i % size].
inline constexpr std::array<std::uint32_t, 8> kSeriesColors = {
    0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2, 0x17becf};

struct PlotLabel {
  enum class Anchor { Left, Centre, Right };
  std::string text;
  // The label goes against the box's side of `anchor` (or in its middle),
  // centred from top to bottom.
  PlotRect box;
  Anchor anchor = Anchor::Centre;
};

struct PlotTick {
  int at = 0;  // an x on the time axis, a y on a value axis
  PlotLabel label;
};

struct SeriesLayout {
  std::uint32_t color = 0;
  // The line through each pixel column's first, lowest, highest and last
  // value, from the plot's left edge to its right one where the series goes
  // on beyond them; the painter clips to the plot.
  std::vector<PlotPixel> line;
  // The value axis: its line's x, its ticks (label boxes beside it), and its
  // title above it.
  int axisX = 0;
  std::vector<PlotTick> ticks;
  PlotLabel title;
  // The legend's entry: "EngineSpeed [rpm]", with the value at the cursor
  // while there is one ("EngineSpeed = 1000 rpm").
  PlotLabel legend;
  PlotRect swatch;
};

struct PlotLayout {
  PlotRect plot;
  // Their labels read "12.5 s".
  std::vector<PlotTick> timeTicks;
  std::vector<SeriesLayout> series;
  // The cursor's x and its time label under the axis.
  std::optional<int> cursorX;
  PlotLabel cursorLabel;
  // The box being drawn for a zoom.
  std::optional<PlotRect> box;
  // A line telling what to do, while nothing is plotted.
  PlotLabel hint;
};

// A value axis runs from its low on the plot's last row but one to its high
// on its second row: a line at either end stays clear of the plot's frame.
[[nodiscard]] inline int ValueRowsBottom(const PlotRect& plot) {
  return plot.bottom - 2;
}
[[nodiscard]] inline int ValueRows(const PlotRect& plot) {
  return std::max(1, plot.Height() - 3);
}

// What the host measures of its font.
struct TextMetrics {
  std::function<int(std::string_view)> width;
  int height = 12;
};

class PlotModel {
public:
  static constexpr double kDefaultSpan = 10.0;  // seconds shown at first
  static constexpr double kLeastSpan = 1e-6;
  static constexpr std::size_t kCopyChunk = 4096;

  // A full store of 50,000,000 records would hold the window's thread for
  // seconds when a signal is added (the store is read again for it): each
  // Update reads at most this many records, and the next ones go on.
  static constexpr std::size_t kRecordsPerUpdate = 2'000'000;

  explicit PlotModel(std::size_t recordsPerUpdate = kRecordsPerUpdate);

  // ---- the signals shown ----
  // Binds the series to `database` (null: none), by name. A new database
  // (another generation of the trace's) reads the store again from its
  // oldest record.
  void SetDatabase(const signals::Database* database, std::uint64_t generation);
  // False when the database has no such signal or it is shown already.
  bool Add(const SignalName& name);
  void Remove(const SignalName& name);
  [[nodiscard]] bool Has(const SignalName& name) const;
  [[nodiscard]] std::vector<SignalName> Shown() const;
  [[nodiscard]] std::size_t SeriesCount() const { return series_.size(); }
  [[nodiscard]] const Series& SeriesAt(std::size_t i) const { return series_[i].points; }
  // Series i's value axis as the last layout drew it.
  [[nodiscard]] const AxisTicks& ValueAxis(std::size_t i) const { return series_[i].axis; }

  // ---- feeding ----
  // Takes in what the store holds beyond the last call (at most
  // recordsPerUpdate records), and lets go of the points of records the
  // store no longer holds. True when anything changed.
  bool Update(const trace::TraceStore& store);
  // The newest record's time read so far (seconds from the origin).
  [[nodiscard]] std::optional<double> Newest() const { return newest_; }

  // ---- the view ----
  [[nodiscard]] bool Following() const { return following_; }
  // Following keeps the newest time at the right edge.
  void SetFollowing(bool following);
  [[nodiscard]] double ShownStart() const;
  [[nodiscard]] double ShownEnd() const;
  void SetShownTime(double start, double end);
  // A wheel's step over pixel `x` of the last layout: `factor` < 1 zooms in,
  // the time under `x` stays where it is (the right edge while following).
  void ZoomAt(int x, double factor);
  // A box drawn from (x0, y0) to (x1, y1): its times, and each value axis
  // to its values; too small a box (under 3 pixels a side) is no zoom.
  bool ZoomBox(int x0, int y0, int x1, int y1);
  // A drag by (dx, dy) pixels: the time, and the value axes a box zoom set.
  // Stops following.
  void Pan(int dx, int dy);
  // Back to the first view: every value axis on its own, following.
  void ResetZoom();
  // The box being drawn, until ZoomBox or ClearBox.
  void SetBox(int x0, int y0, int x1, int y1);
  void ClearBox() { box_.reset(); }

  // ---- the cursor ----
  // At pixel `x` of the last layout's plot (outside it: none).
  void SetCursorAt(int x);
  void ClearCursor() { cursor_.reset(); }
  [[nodiscard]] std::optional<double> CursorTime() const { return cursor_; }
  struct Reading {
    SignalName name;
    std::string unit;
    std::optional<double> value;  // the last point at or before the time
    // The value table's text for that value, or empty.
    std::string text;
  };
  [[nodiscard]] std::vector<Reading> ReadAt(double t) const;
  // "t = 1.250 s  EngineSpeed = 1000 rpm  Gear = 'First'  Load = -": the
  // read-out as a line (a value-table text in quotes, as the decoder writes
  // it).
  [[nodiscard]] std::string ReadoutText(double t) const;

  // ---- drawing ----
  [[nodiscard]] PlotLayout LayOut(int width, int height, const TextMetrics& metrics);

  // ---- exports ----
  // The points of the shown time (its end included), one row a trace record: "time", then a
  // column a series (empty where the record had no value of it).
  //   time,EngineSpeed,Load
  //   0.100000,1000,
  //   0.150000,,55.5
  [[nodiscard]] std::string Csv() const;
  // The series' column names: the signal's name, or Message.Signal where
  // two series share a signal name.
  [[nodiscard]] std::vector<std::string> ColumnNames() const;

private:
  struct Entry {
    SignalName name;
    std::string unit;
    // Only compared, never read: the database may go before the next
    // SetDatabase. What the read-out needs of the signal is copied.
    const signals::Signal* signal = nullptr;
    std::vector<signals::ValueText> texts;
    double factor = 1;
    double offset = 0;
    Series points;
    // A box zoom or a drag set the value axis; otherwise it follows the
    // shown points.
    std::optional<MinMax> manual;
    // As the last layout drew it.
    AxisTicks axis;
  };
  struct Binding {
    const signals::Message* message = nullptr;
    std::vector<std::size_t> series;
  };

  void Bind();
  void Restart();
  [[nodiscard]] double TimeOfX(double x) const;
  [[nodiscard]] double ValueOfY(const Entry& shown, double y) const;
  void Take(const trace::TraceRecord& record, std::uint64_t seq);

  const signals::Database* database_ = nullptr;
  std::uint64_t generation_ = 0;
  std::vector<Entry> series_;
  std::vector<Binding> bindings_;
  std::vector<signals::DecodedSignal> decoded_;
  std::vector<trace::TraceRecord> chunk_;
  std::size_t recordsPerUpdate_;

  // The store's records from here on are still to be read.
  std::uint64_t next_ = 0;
  std::uint64_t appended_ = 0;
  // Microseconds of the record at time 0.
  std::optional<std::int64_t> originUs_;
  std::optional<double> newest_;

  bool following_ = true;
  double span_ = kDefaultSpan;
  double start_ = 0;  // while not following
  std::optional<double> cursor_;
  std::optional<PlotRect> box_;
  // The last layout's plot, for the mouse.
  PlotRect plot_{0, 0, 1, 1};
  Reduction reduction_;
};

}  // namespace tarvik::plot
