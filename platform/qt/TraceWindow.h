// The trace window on Qt widgets: the chronological and the by-identifier
// view of the trace in two tables, the filter field, the status line with its
// strip chart of bus load, and the replay controls (with the choice of
// timing for the next replay).
//
// Everything it shows comes from the trace controller, which it polls on a
// GUI timer about 30 times a second; it never hears from another thread. The
// chronological table follows the newest row while its last row is in sight;
// scrolling away, picking a row (or Pause) holds it where it is.
//
// It is a window of its own that belongs to the main window, so the main
// window's modal run serves it and it goes when the main window goes.
#pragma once

#include <QWidget>

#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace tarvik {
class TraceController;
}

namespace tarvik::qt {

class LoadChart;
class SignalPanelView;
class StatusLine;
class TraceTable;

class TraceWindow final : public QWidget {
public:
  static constexpr int kPollMs = 33;

  TraceWindow(TraceController& controller, QWidget* owner);
  ~TraceWindow() override;
  TraceWindow(const TraceWindow&) = delete;
  TraceWindow& operator=(const TraceWindow&) = delete;

  // Takes in what the controller has now (the timer calls it with `onTimer`,
  // which may hold back a repaint of rows flooding by; tests may call it too).
  void Poll(bool onTimer = false);
  // The selected rows of the table in front, as candump lines, to the clipboard.
  void CopySelection();

  [[nodiscard]] TraceTable* Chronological() const { return chronological_; }
  [[nodiscard]] TraceTable* ByIdentifier() const { return byIdentifier_; }
  [[nodiscard]] QLineEdit* FilterField() const { return filter_; }
  [[nodiscard]] qt::StatusLine* StatusLine() const { return status_; }
  [[nodiscard]] qt::StatusLine* ReplayLine() const { return replayText_; }
  [[nodiscard]] QSpinBox* MaxGap() const { return maxGap_; }
  [[nodiscard]] SignalPanelView* SignalPanel() const { return signalPanel_; }

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void BuildControls();
  void ApplyFilter();
  // The controller's reason why the filter's text is no filter, or none.
  void ShowFilterProblem();
  // The message and signals columns, shown while a database is loaded.
  void ShowDecodedColumns();
  // The signal panel under the identifiers, while they are in front and a
  // database is loaded.
  void ShowSignalPanel();
  void UpdateStatus();
  void UpdateReplay();
  void ApplySettings();
  // The place and size from the settings (kept on a screen there is), or
  // beside the main window the first time.
  void PlaceOnScreen();
  void ApplyPendingPlace();
  void RememberPlace();

  TraceController& controller_;
  QTabWidget* tabs_ = nullptr;
  TraceTable* chronological_ = nullptr;
  TraceTable* byIdentifier_ = nullptr;
  SignalPanelView* signalPanel_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QLabel* filterError_ = nullptr;
  QCheckBox* pause_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* copy_ = nullptr;
  QWidget* replayBar_ = nullptr;
  qt::StatusLine* replayText_ = nullptr;
  QProgressBar* replayProgress_ = nullptr;
  QPushButton* replayPause_ = nullptr;
  QPushButton* replayAbort_ = nullptr;
  QCheckBox* replayFast_ = nullptr;
  QSpinBox* maxGap_ = nullptr;
  qt::StatusLine* status_ = nullptr;
  LoadChart* chart_ = nullptr;
  QTimer* timer_ = nullptr;
  bool follow_ = true;
  // A row was picked (a click, a key) since the last poll: following stops.
  bool pickedRow_ = false;
  // The window's own scrolling, which says nothing about the user's wish.
  bool scrolling_ = false;
  bool resetPending_ = false;
  bool replayPaused_ = false;
  bool decodedShown_ = false;
  // The saved place has been applied; from then on moves are remembered.
  bool placed_ = false;
  // The outer rectangle asked for, until the window manager has framed the
  // window (before, Qt takes a size for the inner one): then the inner size
  // is set again so the outer one is what was asked, not larger by the frame.
  std::optional<QRect> pendingFrame_;
  QSize askedInner_;
  QTimer* placeTimer_ = nullptr;
  int placeTries_ = 0;
};

}  // namespace tarvik::qt
