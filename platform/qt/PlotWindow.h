// The signal plot window on Qt widgets: the database's signals to tick on
// the left, the plot on the right, Follow, Reset Zoom and the two exports
// above it. The plot model lays everything out; the canvas paints it and
// hands the mouse over: the wheel zooms at the pointer, a drag pans, a drag
// with the right button (or Ctrl) draws a box to zoom to, a double click
// goes back to the first view, and the pointer is the cursor whose time and
// values the legend reads out.
//
// It polls the trace controller on a timer of its own while it is shown, on
// the GUI thread, as the trace window does.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/qt/PlotPainter.h"
#include "plot/PlotModel.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;

namespace tarvik {
class TraceController;
}

namespace tarvik::qt {

class PlotCanvas final : public QWidget {
public:
  PlotCanvas(plot::PlotModel& model, QWidget* parent);
  [[nodiscard]] std::uint64_t Paints() const { return paints_; }

  // After the mouse changed the view (a pan, a box, a zoom).
  void SetViewChanged(std::function<void()> changed) { viewChanged_ = std::move(changed); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  enum class Drag { None, Pan, Box };
  void Changed();

  plot::PlotModel& model_;
  Drag drag_ = Drag::None;
  QPoint pressed_;
  QPoint last_;
  std::function<void()> viewChanged_;
  std::uint64_t paints_ = 0;
  PlotTextCache texts_;
};

class PlotWindow final : public QWidget {
public:
  static constexpr int kPollMs = 33;

  PlotWindow(TraceController& controller, QWidget* owner);
  ~PlotWindow() override;
  PlotWindow(const PlotWindow&) = delete;
  PlotWindow& operator=(const PlotWindow&) = delete;

  // Takes in what the store has now and repaints (the timer calls it).
  void Poll();
  // Ticks `name` in the list and plots it; false when the database has no
  // such signal.
  bool ShowSignal(const plot::SignalName& name);
  // Writes the shown series, or the picture at the canvas's size; the error
  // text, or nothing when written.
  std::optional<QString> ExportCsv(const QString& file) const;
  std::optional<QString> ExportPng(const QString& file);

  [[nodiscard]] plot::PlotModel& Model() { return model_; }
  [[nodiscard]] PlotCanvas* Canvas() const { return canvas_; }
  [[nodiscard]] QListWidget* SignalList() const { return list_; }
  [[nodiscard]] QCheckBox* Follow() const { return follow_; }
  // How many times the canvas was painted (for the tests of idle windows).
  [[nodiscard]] std::uint64_t Paints() const;

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void FillList();
  void FilterList();
  void Ticked(QListWidgetItem* item);
  void AskExport(bool png);
  void SyncFollow();

  TraceController& controller_;
  plot::PlotModel model_;
  // The database generation the list was filled from.
  std::optional<std::uint64_t> listed_;
  QLineEdit* filter_ = nullptr;
  QListWidget* list_ = nullptr;
  QCheckBox* follow_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* csv_ = nullptr;
  QPushButton* png_ = nullptr;
  PlotCanvas* canvas_ = nullptr;
  QLabel* help_ = nullptr;
  QTimer* timer_ = nullptr;
  // The outer rectangle asked from the settings, until the window is framed.
  std::optional<QRect> pendingPlace_;
  bool filling_ = false;
};

}  // namespace tarvik::qt
