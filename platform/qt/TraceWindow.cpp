#include "platform/qt/TraceWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qt/KeptPlace.h"
#include "platform/qt/LoadChart.h"
#include "platform/qt/QtTraceHost.h"
#include "platform/qt/SignalPanelView.h"
#include "platform/qt/StatusLine.h"
#include "platform/qt/TraceTable.h"
#include "res/TarvikResources.h"
#include "trace/TraceRecord.h"
#include "ui/TraceController.h"
#include "ui/WindowPlace.h"

namespace tarvik::qt {
namespace {

// How long a placement waits for the window manager's frame: 50 x 20 ms.
constexpr int kFrameWaitPollMs = 20;
constexpr int kFrameWaitTries = 50;
// The window's first size (inside its frame) and the least it is made.
constexpr int kFirstWidth = 900;
constexpr int kFirstHeight = 520;
constexpr WindowSize kLeast{480, 260};
constexpr int kGap = 8;

QMargins FrameMargins(const QWidget& widget) {
  const QRect frame = widget.frameGeometry();
  const QRect inner = widget.geometry();
  return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
          frame.bottom() - inner.bottom()};
}

QString FromAscii(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList Headers(int count, const char* (*title)(int)) {
  QStringList headers;
  for (int column = 0; column < count; ++column) {
    headers << QString::fromUtf8(title(column));  // "Δt" is not ASCII
  }
  return headers;
}

// Sorts as the by-identifier view does: 11-bit before 29-bit, errors last.
std::uint64_t IdKey(const trace::IdView::Row& row) {
  const std::uint64_t error = (row.kind & trace::kError) != 0 ? 1 : 0;
  const std::uint64_t extended = (row.kind & trace::kExtended) != 0 ? 1 : 0;
  return (error << 40U) | (extended << 39U) | (std::uint64_t{row.id} << 8U) | row.kind;
}

}  // namespace

TraceWindow::TraceWindow(TraceController& controller, QWidget* owner)
    : QWidget(owner, Qt::Window), controller_(controller) {
  setObjectName(QStringLiteral("traceWindow"));
  setWindowTitle(QStringLiteral("Tarvik - Trace"));
  BuildControls();
  resize(kFirstWidth, kFirstHeight);
  placeTimer_ = new QTimer(this);
  placeTimer_->setInterval(kFrameWaitPollMs);
  connect(placeTimer_, &QTimer::timeout, this, [this] { ApplyPendingPlace(); });
  timer_ = new QTimer(this);
  timer_->setInterval(kPollMs);
  connect(timer_, &QTimer::timeout, this, [this] { Poll(true); });
}

TraceWindow::~TraceWindow() = default;

void TraceWindow::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);

  // The window's own Trace menu, on a button of its tools: what it decodes
  // with.
  auto* traceButton = new QToolButton(this);
  traceButton->setObjectName(QStringLiteral("traceMenu"));
  traceButton->setText(QStringLiteral("&Trace"));
  traceButton->setPopupMode(QToolButton::InstantPopup);
  auto* traceMenu = new QMenu(traceButton);
  traceButton->setMenu(traceMenu);
  for (const auto& [text, id] : {std::pair{"&Load Database...", IDM_TRACE_LOAD_DATABASE},
                                 std::pair{"&Unload Database", IDM_TRACE_UNLOAD_DATABASE},
                                 std::pair{"Signal &Plot...", IDM_TRACE_SIGNAL_PLOT},
                                 std::pair{"&Message Editor...", IDM_TRACE_MESSAGE_EDITOR}}) {
    QAction* action = traceMenu->addAction(QString::fromLatin1(text));
    action->setObjectName(QStringLiteral("m%1").arg(id));
    connect(action, &QAction::triggered, this, [this, id = id] {
      controller_.OnCommand(id);
      ShowDecodedColumns();
    });
  }
  connect(traceMenu, &QMenu::aboutToShow, this, [this, traceMenu] {
    for (QAction* action : traceMenu->actions()) {
      if (action->objectName() == QStringLiteral("m%1").arg(IDM_TRACE_UNLOAD_DATABASE)) {
        action->setEnabled(controller_.Database() != nullptr);
      }
    }
  });

  auto* tools = new QHBoxLayout;
  auto* filterLabel = new QLabel(QStringLiteral("&Filter:"), this);
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("filter"));
  filter_->setPlaceholderText(QStringLiteral("e.g. 100-1FF, !7DF or 100:700"));
  filter_->setToolTip(
      QStringLiteral("Identifiers, ranges, candump's ID:MASK, and with a database message names "
                     "(EngineData, !Diag*); \"!\" excludes"));
  filter_->setClearButtonEnabled(true);
  filterLabel->setBuddy(filter_);
  filterError_ = new QLabel(this);
  filterError_->setObjectName(QStringLiteral("filterError"));
  filterError_->setStyleSheet(QStringLiteral("color: #b00000"));
  filterError_->setMinimumWidth(1);
  pause_ = new QCheckBox(QStringLiteral("&Pause"), this);
  pause_->setObjectName(QStringLiteral("pause"));
  pause_->setToolTip(QStringLiteral("Hold the chronological view where it is"));
  clear_ = new QPushButton(QStringLiteral("C&lear"), this);
  clear_->setObjectName(QStringLiteral("clear"));
  copy_ = new QPushButton(QStringLiteral("&Copy"), this);
  copy_->setObjectName(QStringLiteral("copy"));
  copy_->setToolTip(QStringLiteral("Copy the selected rows as candump lines (Ctrl+C)"));
  tools->addWidget(filterLabel);
  tools->addWidget(filter_, 1);
  tools->addWidget(filterError_);
  tools->addWidget(pause_);
  tools->addWidget(clear_);
  tools->addWidget(copy_);
  tools->addWidget(traceButton);
  layout->addLayout(tools);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("views"));
  trace::TraceView& view = controller_.View();
  QStringList rowHeaders = Headers(trace::kTraceColumnCount, [](int column) {
    return trace::TraceColumnTitle(static_cast<trace::TraceColumn>(column));
  });
  for (int column = 0; column < TraceController::kDecodedColumnCount; ++column) {
    rowHeaders << QString::fromLatin1(
        TraceController::DecodedColumnTitle(static_cast<TraceController::DecodedColumn>(column)));
  }
  // The tables' cell functions hold the controller, not the window: the
  // tables outlive the window's own members while QWidget deletes its
  // children, and may still be asked for a cell then.
  chronological_ = new TraceTable(
      rowHeaders,
      {[&view] { return view.RowCount(); },
       [&controller = controller_, &view](std::size_t row, int column) {
         if (column >= trace::kTraceColumnCount) {
           return controller.DecodedText(
               row, static_cast<TraceController::DecodedColumn>(column - trace::kTraceColumnCount));
         }
         return view.CellText(row, static_cast<trace::TraceColumn>(column));
       },
       [&view](std::size_t row) { return view.Seq(row).value_or(0); },
       {},
       -1},
      tabs_);
  chronological_->setObjectName(QStringLiteral("chronological"));

  trace::IdView& ids = controller_.Ids();
  QStringList idHeaders = Headers(trace::kIdColumnCount, [](int column) {
    return trace::IdColumnTitle(static_cast<trace::IdColumn>(column));
  });
  idHeaders << QString::fromLatin1(
      TraceController::DecodedColumnTitle(TraceController::DecodedColumn::Message));
  byIdentifier_ = new TraceTable(idHeaders,
                                 {[&ids] { return ids.RowCount(); },
                                  [&controller = controller_, &ids](std::size_t row, int column) {
                                    if (column >= trace::kIdColumnCount) {
                                      return controller.IdMessageName(row);
                                    }
                                    return ids.CellText(row, static_cast<trace::IdColumn>(column));
                                  },
                                  [&ids](std::size_t row) { return IdKey(ids.RowAt(row)); },
                                  [&ids](std::size_t row) { return ids.ChangedMask(row); },
                                  static_cast<int>(trace::IdColumn::Data),
                                  // Sorted by any column, the keys come in no order.
                                  false},
                                 tabs_);
  byIdentifier_->setObjectName(QStringLiteral("byIdentifier"));
  QHeaderView* idHeader = byIdentifier_->Header();
  idHeader->setSectionsClickable(true);
  idHeader->setSortIndicatorShown(true);
  idHeader->setSortIndicator(0, Qt::AscendingOrder);
  connect(idHeader, &QHeaderView::sectionClicked, this, [this, idHeader](int column) {
    if (column >= trace::kIdColumnCount) {
      return;  // the view does not sort by the database's names
    }
    controller_.SortIds(static_cast<trace::IdColumn>(column));
    const trace::IdView& sorted = controller_.Ids();
    idHeader->setSortIndicator(static_cast<int>(sorted.SortColumn()),
                               sorted.SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    byIdentifier_->Update({0, false, true});
  });

  const int digit = chronological_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  const std::vector<int> rowWidths{17, 10, 14, 4, 10, 9, 5, 25, 10, 14, 60};
  for (std::size_t column = 0; column < rowWidths.size(); ++column) {
    chronological_->SetColumnWidth(static_cast<int>(column), (rowWidths[column] + 2) * digit);
  }
  const std::vector<int> idWidths{10, 4, 9, 9, 10, 5, 25, 10, 14};
  for (std::size_t column = 0; column < idWidths.size(); ++column) {
    byIdentifier_->SetColumnWidth(static_cast<int>(column), (idWidths[column] + 2) * digit);
  }
  for (int column = 0; column < trace::kTraceColumnCount; ++column) {
    chronological_->SetColumnTip(
        column, QString::fromUtf8(trace::TraceColumnTip(static_cast<trace::TraceColumn>(column))));
  }
  for (int column = 0; column < trace::kIdColumnCount; ++column) {
    byIdentifier_->SetColumnTip(
        column, QString::fromUtf8(trace::IdColumnTip(static_cast<trace::IdColumn>(column))));
  }
  chronological_->installEventFilter(this);
  chronological_->viewport()->installEventFilter(this);
  byIdentifier_->installEventFilter(this);
  tabs_->addTab(chronological_, QStringLiteral("Chronological"));
  tabs_->addTab(byIdentifier_, QStringLiteral("By identifier"));
  // Under the identifiers: the selected row's signals, while a database is
  // loaded and the by-identifier view is in front.
  auto* split = new QSplitter(Qt::Vertical, this);
  split->setObjectName(QStringLiteral("signalPanelSplit"));
  split->setChildrenCollapsible(false);
  signalPanel_ = new SignalPanelView(controller_, split);
  split->addWidget(tabs_);
  split->addWidget(signalPanel_);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  signalPanel_->hide();
  layout->addWidget(split, 1);

  replayBar_ = new QWidget(this);
  replayBar_->setObjectName(QStringLiteral("replay"));
  auto* replay = new QHBoxLayout(replayBar_);
  replay->setContentsMargins(0, 0, 0, 0);
  // Cut at the bar's width, never widening the window; the whole in its tip.
  replayText_ = new qt::StatusLine(replayBar_);
  replayText_->setObjectName(QStringLiteral("replayText"));
  replayProgress_ = new QProgressBar(replayBar_);
  replayProgress_->setRange(0, 1000);
  replayProgress_->setTextVisible(false);
  replayPause_ = new QPushButton(QStringLiteral("Pause"), replayBar_);
  replayPause_->setObjectName(QStringLiteral("replayPause"));
  replayAbort_ = new QPushButton(QStringLiteral("Abort"), replayBar_);
  replayAbort_->setObjectName(QStringLiteral("replayAbort"));
  // The text first: the bar shows a share, which a short bar does as well.
  replayProgress_->setFixedWidth(fontMetrics().averageCharWidth() * 12);
  replay->addWidget(replayText_, 1);
  replay->addWidget(replayProgress_);
  replay->addWidget(replayPause_);
  replay->addWidget(replayAbort_);
  replayBar_->hide();
  // The timing is the next replay's; the box stays while one runs.
  auto* replayRow = new QHBoxLayout;
  replayFast_ = new QCheckBox(QStringLiteral("&Replay as fast as the bus takes it"), this);
  replayFast_->setObjectName(QStringLiteral("replayFast"));
  replayFast_->setToolTip(
      QStringLiteral("Unchecked, each frame goes at its time in the file (from the next replay)"));
  auto* maxGapLabel = new QLabel(QStringLiteral("Max &gap:"), this);
  maxGap_ = new QSpinBox(this);
  maxGap_->setObjectName(QStringLiteral("maxGap"));
  maxGap_->setRange(0, 1'000'000'000);
  maxGap_->setSuffix(QStringLiteral(" s"));
  maxGap_->setSpecialValueText(QStringLiteral("none"));
  maxGap_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  maxGap_->setToolTip(
      QStringLiteral("With the file's times, a longer gap between two frames is cut to this "
                     "(also the wait going on)"));
  maxGapLabel->setBuddy(maxGap_);
  replayRow->addWidget(replayFast_);
  replayRow->addWidget(maxGapLabel);
  replayRow->addWidget(maxGap_);
  replayRow->addWidget(replayBar_, 1);
  // What the bar leaves while it is hidden.
  replayRow->addStretch();
  layout->addLayout(replayRow);

  auto* bottom = new QHBoxLayout;
  status_ = new qt::StatusLine(this);
  status_->setObjectName(QStringLiteral("status"));
  chart_ = new LoadChart(this);
  // The status line at the top of the chart's height.
  bottom->addWidget(status_, 1, Qt::AlignTop);
  bottom->addWidget(chart_);
  layout->addLayout(bottom);

  connect(filter_, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
  connect(clear_, &QPushButton::clicked, this, [this] {
    controller_.ClearTrace();
    chronological_->ClearSelection();
    byIdentifier_->ClearSelection();
    follow_ = true;
    resetPending_ = true;
    Poll();
  });
  // Scrolled by the user: follow again only once back at the newest row.
  QScrollBar* bar = chronological_->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    if (!scrolling_) {
      follow_ = value >= bar->maximum();
    }
  });
  connect(copy_, &QPushButton::clicked, this, [this] { CopySelection(); });
  connect(pause_, &QCheckBox::toggled, this, [this](bool paused) {
    if (!paused) {
      follow_ = true;
      Poll();
    }
  });
  connect(replayPause_, &QPushButton::clicked, this,
          [this] { controller_.PauseReplay(!replayPaused_); });
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    controller_.Settings().viewMode =
        index == 1 ? TraceViewMode::ById : TraceViewMode::Chronological;
    ShowSignalPanel();
  });
  connect(replayAbort_, &QPushButton::clicked, this, [this] { controller_.AbortReplay(); });
  connect(replayFast_, &QCheckBox::toggled, this,
          [this](bool fast) { controller_.SetReplayFast(fast); });
  connect(maxGap_, &QSpinBox::valueChanged, this,
          [this](int seconds) { controller_.SetReplayMaxGap(seconds); });
}

void TraceWindow::ShowDecodedColumns() {
  decodedShown_ = controller_.Database() != nullptr;
  // Names in the filter were resolved again for the database now in use.
  if (controller_.FilterNamesMessages()) {
    ShowFilterProblem();
    resetPending_ = true;
  }
  const bool hidden = !decodedShown_;
  for (int column = 0; column < TraceController::kDecodedColumnCount; ++column) {
    chronological_->SetColumnHidden(trace::kTraceColumnCount + column, hidden);
  }
  byIdentifier_->SetColumnHidden(trace::kIdColumnCount, hidden);
  // The decoded texts of the rows in sight change with the database.
  chronological_->Update({0, false, true});
  byIdentifier_->Update({0, false, true});
  ShowSignalPanel();
}

void TraceWindow::ShowSignalPanel() {
  const bool shown = decodedShown_ && tabs_->currentWidget() == byIdentifier_;
  signalPanel_->setVisible(shown);
  if (shown) {
    signalPanel_->Sync(byIdentifier_->CurrentRow());
  }
}

void TraceWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowDecodedColumns();
  if (!placed_) {
    ApplySettings();
    placed_ = true;
    RememberPlace();
    // Keys go to the rows first (Ctrl+C copies at once).
    (tabs_->currentWidget() == byIdentifier_ ? byIdentifier_ : chronological_)->setFocus();
  }
  Poll();
  timer_->start();
}

void TraceWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_->stop();
}

bool TraceWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    CopySelection();
    return true;
  }
  // A row picked in a following list stops the following, as a scroll does,
  // so the rows stay put for the Shift+click that ends the selection. Held
  // from the next poll on: the table's own move to the row picked (which
  // may reach the last row) says nothing of the user's wish. End goes back.
  if (watched == chronological_->viewport() && event->type() == QEvent::MouseButtonPress) {
    pickedRow_ = true;
  } else if (watched == chronological_ && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_End:
        pickedRow_ = false;
        follow_ = true;
        break;
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Home:
        pickedRow_ = true;
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TraceWindow::Poll(bool onTimer) {
  // A database loaded or unloaded elsewhere (the command line, the settings).
  if ((controller_.Database() != nullptr) != decodedShown_) {
    ShowDecodedColumns();
  }
  if (pickedRow_) {
    pickedRow_ = false;
    follow_ = false;
  }
  const bool paused = pause_->isChecked();
  const bool toNewest = follow_ && !paused;
  TraceController::RowsInSight sight;
  if (onTimer && !resetPending_) {
    sight = {chronological_->PageRows(), toNewest && chronological_->isVisible()};
  }
  const TraceController::PollResult result = controller_.Poll(sight);
  // Dropped rows move the rows in sight up: the window's own doing, not the
  // user's, so following goes on.
  scrolling_ = true;
  chronological_->Update({result.rows.removed, result.rows.reset || resetPending_, false}, toNewest,
                         result.rowsDue);
  scrolling_ = false;
  byIdentifier_->Update({0, resetPending_, result.idsRefreshed});
  if (!signalPanel_->isHidden()) {
    signalPanel_->Sync(byIdentifier_->CurrentRow());
  }
  resetPending_ = false;
  UpdateStatus();
  UpdateReplay();
}

void TraceWindow::ApplyFilter() {
  const std::wstring text = filter_->text().toStdWString();
  if (!controller_.SetFilterText(text)) {
    controller_.Settings().filter = text;
  }
  ShowFilterProblem();
  // Either way both views were rebuilt (empty while the text is no filter).
  resetPending_ = true;
  Poll();
}

void TraceWindow::ShowFilterProblem() {
  const std::optional<trace::FilterError>& error = controller_.FilterProblem();
  if (error) {
    filterError_->setText(QString::fromStdWString(TraceController::FilterErrorText(*error)));
    filter_->setStyleSheet(QStringLiteral("background: #ffe0e0"));
  } else {
    filterError_->clear();
    filter_->setStyleSheet({});
  }
}

void TraceWindow::UpdateStatus() {
  status_->setText(QString::fromStdWString(controller_.StatusText()));
  const auto history = controller_.Stats().LoadHistory();
  chart_->SetValues({history.begin(), history.end()});
}

void TraceWindow::UpdateReplay() {
  const ReplayStatus replay = controller_.Replay();
  const bool active =
      replay.state == ReplayStatus::State::Running || replay.state == ReplayStatus::State::Paused;
  replayBar_->setVisible(active);
  if (!active) {
    return;
  }
  replayText_->setText(QString::fromStdWString(controller_.ReplayText()));
  replayProgress_->setValue(
      replay.total == 0 ? 0 : static_cast<int>(replay.sent * 1000 / replay.total));
  const bool paused = replay.state == ReplayStatus::State::Paused;
  replayPause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  replayPaused_ = paused;
}

void TraceWindow::CopySelection() {
  // A million rows take a moment to become text.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool byId = tabs_->currentWidget() == byIdentifier_;
  const TraceTable* table = byId ? byIdentifier_ : chronological_;
  const std::string text = controller_.CandumpLines(
      byId ? TraceViewMode::ById : TraceViewMode::Chronological, table->SelectedRows(), "\n");
  if (!text.empty()) {
    QGuiApplication::clipboard()->setText(FromAscii(text));
  }
  QApplication::restoreOverrideCursor();
}

void TraceWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  RememberPlace();
}

void TraceWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RememberPlace();
}

// The settings file keeps the outer rectangle, as it does for the main window.
// Maximised or minimised, it keeps the place it goes back to, as the Windows
// window does.
void TraceWindow::RememberPlace() {
  if (!placed_ || isMaximized() || isMinimized() || isFullScreen()) {
    return;
  }
  const QRect frame = pendingFrame_.value_or(frameGeometry());
  TraceSettings& settings = controller_.Settings();
  settings.left = frame.x();
  settings.top = frame.y();
  settings.width = frame.width();
  settings.height = frame.height();
}

void TraceWindow::PlaceOnScreen() {
  const TraceSettings& settings = controller_.Settings();
  const std::vector<WindowRect> areas = ScreenWorkAreas();
  // Until this window is framed, the main window's frame is the best guess
  // of the one it will get.
  const QWidget* main = parentWidget();
  const QMargins guess = main != nullptr ? FrameMargins(*main) : QMargins();
  WindowRect outer{};
  if (settings.width > 0 && settings.height > 0) {
    outer = KeepOnScreen(RectAt(settings.left, settings.top, settings.width, settings.height),
                         areas, kLeast);
  } else if (main != nullptr) {
    const QRect owner = main->frameGeometry();
    outer = PlaceBeside(
        {owner.x(), owner.y(), owner.x() + owner.width(), owner.y() + owner.height()},
        {kFirstWidth + guess.left() + guess.right(), kFirstHeight + guess.top() + guess.bottom()},
        areas, kLeast, kGap);
  } else {
    return;
  }
  const QRect frame(outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top);
  askedInner_ = QSize(std::max(1, frame.width() - guess.left() - guess.right()),
                      std::max(1, frame.height() - guess.top() - guess.bottom()));
  resize(askedInner_);
  move(frame.topLeft());
  pendingFrame_ = frame;
  placeTries_ = 0;
  placeTimer_->start();
}

// On a timer while the place waits for the window manager's frame.
void TraceWindow::ApplyPendingPlace() {
  const QWindow* native = windowHandle();
  if (!pendingFrame_ || native == nullptr) {
    placeTimer_->stop();
    return;
  }
  const QMargins margins = native->frameMargins();
  if (margins.isNull() && ++placeTries_ < kFrameWaitTries) {
    return;
  }
  // Framed now: the inner size set before was a guess at the frame; set it
  // again for the outer size asked, and put the outer corner where it was
  // asked if the inner one went there. A window the user moved or resized
  // meanwhile is left as it is.
  if (!margins.isNull()) {
    if (size() == askedInner_) {
      resize(std::max(1, pendingFrame_->width() - margins.left() - margins.right()),
             std::max(1, pendingFrame_->height() - margins.top() - margins.bottom()));
    }
    if (geometry().topLeft() == pendingFrame_->topLeft()) {
      move(pendingFrame_->topLeft());
    }
  }
  pendingFrame_.reset();
  placeTimer_->stop();
  RememberPlace();
}

void TraceWindow::ApplySettings() {
  const TraceSettings& settings = controller_.Settings();
  PlaceOnScreen();
  tabs_->setCurrentIndex(settings.viewMode == TraceViewMode::ById ? 1 : 0);
  replayFast_->setChecked(controller_.ReplayFast());
  maxGap_->setValue(controller_.ReplayMaxGap());
  const QString filter = QString::fromStdWString(settings.filter);
  if (filter_->text() != filter) {
    filter_->setText(filter);  // applies it
  }
}

}  // namespace tarvik::qt
