/*
 * Runs the dialog in a real Qt window and stands in for its user by clicking buttons and
 * triggering menu actions from code. RunDialog connects the window's messages to the dialog and
 * starts the modal run, in which the body executes; RunUntil and RunFor then spin nested event
 * loops, so the window stays served while the body waits. The trace functions reach the trace and
 * plot windows through the attached trace host and fall back to false, zero or no action when
 * there is none. The window has to exist before the dialog runs or a trace is attached.
 */
#include "e2e/QtHost.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QPixmap>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/PlotWindow.h"
#include "platform/qt/QtDialog.h"
#include "platform/qt/QtTraceHost.h"
#include "platform/qt/TraceTable.h"
#include "platform/qt/TraceWindow.h"
#include "trace/TraceView.h"
#include "ui/CDlgMain.h"
#include "ui/Messages.h"

namespace tarvik::bench {
namespace {

// The offscreen platform says on every window that it cannot pass size hints
// on; the figures are easier to read without it.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QStringLiteral("propagateSizeHints"))) {
    return;
  }
  // This handler replaces Qt's own, so whatever is not printed here is lost.
  std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
}

class QtHost final : public Host {
public:
  QtHost(int& argc, char** argv) {
    // No display is needed; a caller may still choose another platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(QuietHandler);
    // Comes last because Qt chooses its platform while the application object is constructed, and
    // messages from that start should already pass the filter.
    application_ = std::make_unique<QApplication>(argc, argv);
  }

  std::string Name() const override {
    return "Qt window (" + QApplication::platformName().toStdString() + ")";
  }

  Window& NewWindow() override {
    // A window left from an earlier session is destroyed by this assignment, which ends references
    // to it.
    window_ = std::make_unique<qt::QtDialog>();
    return *window_;
  }

  void RunDialog(CDlgMain& dialog, const std::function<void()>& body) override {
    // The handler keeps a reference to the dialog, so the dialog must outlive the window's use of
    // it.
    window_->SetDispatch([&dialog](std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam, std::intptr_t& result) {
      return dialog.ProcessWindowMessage(message, wParam, lParam, result);
    });
    // The body runs as the first task of the dialog's modal run, after the
    // window has been shown.
    QTimer start;
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, window_.get(), [&body] { body(); });
    // A zero timeout fires only once an event loop runs, here the one inside RunModal. The timer
    // and the captured reference to body stay valid because RunModal blocks until the dialog ends.
    start.start(0);
    window_->RunModal();
  }

  void RunUntil(const std::function<bool()>& done, std::chrono::milliseconds poll) override {
    // A condition already met returns at once and does not cost a poll interval. There is no time
    // limit here, so done() must become true eventually, for instance by checking a deadline
    // itself.
    if (done()) {
      return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(static_cast<int>(poll.count()));
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
      if (done()) {
        loop.quit();
      }
    });
    timer.start();
    loop.exec();
  }

  void RunFor(std::chrono::nanoseconds duration) override {
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The cast drops fractions of a millisecond: 1,900,000 ns waits 1 ms, and less than 1 ms only
    // lets the loop turn briefly.
    end.start(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
    loop.exec();
  }

  void Click(CDlgMain& /*dialog*/, int controlId) override {
    // The cast gives null for a control that is not a button, and the click is then ignored.
    if (auto* button = qobject_cast<QAbstractButton*>(window_->Control(controlId))) {
      button->click();
    }
  }

  void CloseBox(CDlgMain& /*dialog*/) override { window_->SendMessageToDispatch(kWmClose, 0, 0); }

  void PickMenu(CDlgMain& /*dialog*/, int commandId) override {
    // The menu's actions are named after their command ids.
    if (auto* action = window_->findChild<QAction*>(QStringLiteral("m%1").arg(commandId))) {
      action->trigger();
    }
  }

  void EndWindow() override {
    // The trace host was built on the window, so it has to go first.
    trace_.reset();
    window_.reset();
  }

  void AttachTrace(CDlgMain& dialog) override {
    trace_ = std::make_unique<qt::QtTraceHost>(*window_);
    trace_->SetController(&dialog.Trace());
    // The controller learns of the host only after the host has its controller, so neither can
    // call into a half-connected partner. DetachTrace clears this pointer before it destroys the
    // host, which would otherwise leave it dangling.
    dialog.Trace().SetHost(trace_.get());
  }

  void DetachTrace(CDlgMain& dialog) override {
    dialog.Trace().SetHost(nullptr);
    trace_.reset();
  }

  bool TraceWindowShown() const override { return TraceWindow() && TraceWindow()->isVisible(); }

  void ShowTraceView(int index) override {
    if (TraceWindow()) {
      if (auto* tabs = TraceWindow()->findChild<QTabWidget*>(QStringLiteral("views"))) {
        tabs->setCurrentIndex(index);
      }
    }
  }

  bool TraceFollowsNewest() const override {
    if (!TraceWindow()) {
      return false;
    }
    const QScrollBar* bar = TraceWindow()->Chronological()->verticalScrollBar();
    // When all rows fit, value and maximum are equal, so a short or empty table counts as
    // following.
    return bar->value() == bar->maximum();
  }

  void SizeTraceWindow(int width, int height) override {
    if (TraceWindow()) {
      TraceWindow()->resize(width, height);
    }
  }

  int TraceSignalsColumnInSight() const override {
    if (!TraceWindow() || !TraceWindow()->isVisible()) {
      return 0;
    }
    const qt::TraceTable* table = TraceWindow()->Chronological();
    const QHeaderView* header = table->Header();
    const int column = trace::kTraceColumnCount + 1;
    if (!table->isVisible() || header->isSectionHidden(column)) {
      return 0;
    }
    const int left = header->sectionViewportPosition(column);
    const int right = std::min(left + header->sectionSize(column), table->viewport()->width());
    // Clips the column to the viewport. With a viewport of 1800, a column at 1700 of size 300
    // gives 1800 - 1700 = 100; scrolled to -50 it gives 250 - 0 = 250; at 1900 the difference is
    // -100, reported as 0.
    return std::max(0, right - std::max(left, 0));
  }

  std::size_t PlotSignals(const std::vector<std::pair<std::string, std::string>>& names) override {
    if (!trace_) {
      return 0;
    }
    trace_->ShowPlotWindow();
    qt::PlotWindow* plot = trace_->Plot();
    if (plot == nullptr) {
      return 0;
    }
    std::size_t shown = 0;
    for (const auto& [message, signal] : names) {
      // Only signals the plot accepts are counted, so the caller can compare the result with the
      // number it asked for.
      shown += plot->ShowSignal({message, signal}) ? 1U : 0U;
    }
    return shown;
  }

  bool PlotFollows() const override {
    const qt::PlotWindow* plot = trace_ ? trace_->Plot() : nullptr;
    return plot != nullptr && plot->isVisible() && plot->Follow()->isChecked();
  }

  std::size_t PlotPoints() const override {
    qt::PlotWindow* plot = trace_ ? trace_->Plot() : nullptr;
    if (plot == nullptr) {
      return 0;
    }
    std::size_t points = 0;
    for (std::size_t i = 0; i < plot->Model().SeriesCount(); ++i) {
      points += plot->Model().SeriesAt(i).Size();
    }
    return points;
  }

  void SaveTracePictures(const std::string& stem) override {
    if (TraceWindow()) {
      // grab() renders the widget itself and not the screen, so it works on the offscreen platform
      // as well.
      TraceWindow()->grab().save(QString::fromStdString(stem + "-trace.png"));
    }
    if (trace_ && trace_->Plot()) {
      trace_->Plot()->grab().save(QString::fromStdString(stem + "-plot.png"));
    }
  }

private:
  // Null before AttachTrace, after DetachTrace, and whenever the host has no window to give;
  // callers check each time.
  [[nodiscard]] qt::TraceWindow* TraceWindow() const { return trace_ ? trace_->Window() : nullptr; }

  // Members are destroyed in reverse order: trace host, window, then application. Keep this order,
  // since Qt widgets must not outlive the QApplication.
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<qt::QtDialog> window_;
  std::unique_ptr<qt::QtTraceHost> trace_;
};

}  // namespace

std::unique_ptr<Host> MakeQtHost(int& argc, char** argv) {
  return std::make_unique<QtHost>(argc, argv);
}

}  // namespace tarvik::bench
