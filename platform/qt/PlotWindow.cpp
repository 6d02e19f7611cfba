/*
 * Connects a plot model to a canvas that paints it and a window that chooses its signals. A timer,
 * running only between show and hide, calls Poll, which hands the model the current database, the
 * wanted signals and the store, and repaints only when something changed. Mouse input goes from
 * the canvas straight to the model, and a callback then brings the Follow box in line. Ticks in
 * the list change the model and are written back to the controller's plot section, from which Poll
 * reads the wanted signals again.
 */
#include "platform/qt/PlotWindow.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <string>
#include <utility>

#include "platform/qt/KeptPlace.h"
#include "platform/qt/PlotPainter.h"
#include "ui/TraceController.h"

namespace tarvik::qt {
namespace {

// The least the window is made.
constexpr WindowSize kLeast{320, 200};
// A wheel's notch (120 units) shows 80 % of the time around the pointer.
constexpr double kZoomPerNotch = 0.8;

QString NameText(const plot::SignalName& name) {
  return QString::fromStdString(name.message + "." + name.signal);
}

// Message and signal are kept apart from the shown text, because a name such as "A.B.C" could not
// be split again with certainty.
constexpr int kMessageRole = Qt::UserRole;
constexpr int kSignalRole = Qt::UserRole + 1;

plot::SignalName NameOf(const QListWidgetItem& item) {
  return {item.data(kMessageRole).toString().toStdString(),
          item.data(kSignalRole).toString().toStdString()};
}

}  // namespace

PlotCanvas::PlotCanvas(plot::PlotModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("plotCanvas"));
  // Without tracking, Qt reports moves only while a button is held, and the cursor would not
  // follow a free pointer.
  setMouseTracking(true);
  setMinimumSize(kLeast.width, kLeast.height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setFocusPolicy(Qt::StrongFocus);
}

// The layout is made anew for each paint from the current size. Measuring and painting share
// texts_ and the widget's font, so labels are drawn at the widths the model reckoned with.
void PlotCanvas::paintEvent(QPaintEvent* /*event*/) {
  ++paints_;
  QPainter painter(this);
  const plot::PlotLayout layout = model_.LayOut(width(), height(), PlotMetrics(texts_, font()));
  PaintPlot(painter, layout, palette(), rect(), &texts_);
}

void PlotCanvas::Changed() {
  update();
  if (viewChanged_) {
    viewChanged_();
  }
}

void PlotCanvas::mousePressEvent(QMouseEvent* event) {
  // pressed_ stays as the box's fixed corner, while last_ moves along with a pan.
  pressed_ = last_ = event->position().toPoint();
  if (event->button() == Qt::RightButton ||
      (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) != 0)) {
    drag_ = Drag::Box;
  } else if (event->button() == Qt::LeftButton) {
    drag_ = Drag::Pan;
  }
}

void PlotCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  model_.SetCursorAt(at.x());
  if (drag_ == Drag::Pan) {
    // Pan takes the step since the last move, not since the press: pressed at 100 and moved to
    // 110, then 125, it gets 10 and then 15.
    model_.Pan(at.x() - last_.x(), at.y() - last_.y());
    last_ = at;
    Changed();
    return;
  }
  // The box is only shown while dragging. The view changes on release, so Changed is not called
  // here.
  if (drag_ == Drag::Box) {
    model_.SetBox(pressed_.x(), pressed_.y(), at.x(), at.y());
  }
  update();
}

void PlotCanvas::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (drag_ == Drag::Box) {
    model_.ZoomBox(pressed_.x(), pressed_.y(), at.x(), at.y());
    Changed();
  }
  drag_ = Drag::None;
}

void PlotCanvas::mouseDoubleClickEvent(QMouseEvent* /*event*/) {
  model_.ResetZoom();
  Changed();
}

void PlotCanvas::wheelEvent(QWheelEvent* event) {
  // Part notches count too: one notch forward gives the factor 0.8, two give 0.64, one back gives
  // 1.25, and half a notch about 0.89.
  const double notches = event->angleDelta().y() / 120.0;
  if (notches == 0) {
    return;
  }
  model_.ZoomAt(static_cast<int>(event->position().x()), std::pow(kZoomPerNotch, notches));
  model_.SetCursorAt(static_cast<int>(event->position().x()));
  Changed();
  event->accept();
}

void PlotCanvas::leaveEvent(QEvent* /*event*/) {
  model_.ClearCursor();
  update();
}

PlotWindow::PlotWindow(TraceController& controller, QWidget* owner)
    : QWidget(owner, Qt::Window), controller_(controller) {
  setObjectName(QStringLiteral("plotWindow"));
  setWindowTitle(QStringLiteral("Tarvik - Signal Plot"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* tools = new QHBoxLayout;
  follow_ = new QCheckBox(QStringLiteral("&Follow"), this);
  follow_->setObjectName(QStringLiteral("follow"));
  follow_->setChecked(true);
  follow_->setToolTip(QStringLiteral("Keep the newest time at the right edge"));
  reset_ = new QPushButton(QStringLiteral("&Reset Zoom"), this);
  reset_->setObjectName(QStringLiteral("resetZoom"));
  csv_ = new QPushButton(QStringLiteral("Export &CSV..."), this);
  csv_->setObjectName(QStringLiteral("exportCsv"));
  png_ = new QPushButton(QStringLiteral("Export P&NG..."), this);
  png_->setObjectName(QStringLiteral("exportPng"));
  help_ = new QLabel(QStringLiteral("Wheel: zoom  Drag: pan  Right-drag: zoom to a box  "
                                    "Double-click: first view"),
                     this);
  help_->setObjectName(QStringLiteral("help"));
  tools->addWidget(follow_);
  tools->addWidget(reset_);
  tools->addWidget(csv_);
  tools->addWidget(png_);
  tools->addStretch(1);
  tools->addWidget(help_);
  layout->addLayout(tools);

  auto* splitter = new QSplitter(this);
  auto* side = new QWidget(splitter);
  auto* sideLayout = new QVBoxLayout(side);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  filter_ = new QLineEdit(side);
  filter_->setObjectName(QStringLiteral("signalFilter"));
  filter_->setPlaceholderText(QStringLiteral("Find a signal"));
  filter_->setClearButtonEnabled(true);
  list_ = new QListWidget(side);
  list_->setObjectName(QStringLiteral("signals"));
  // Thousands of one-line rows: without this each tick that scrolls lays
  // out the whole list again.
  list_->setUniformItemSizes(true);
  sideLayout->addWidget(filter_);
  sideLayout->addWidget(list_, 1);
  canvas_ = new PlotCanvas(model_, splitter);
  splitter->addWidget(side);
  splitter->addWidget(canvas_);
  // Only the canvas has a stretch factor, so it takes the extra width when the window grows.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({200, 700});
  layout->addWidget(splitter, 1);

  // The box got its first tick before this connection, so that tick did not call SetFollowing.
  connect(follow_, &QCheckBox::toggled, this, [this](bool on) {
    model_.SetFollowing(on);
    canvas_->update();
  });
  connect(reset_, &QPushButton::clicked, this, [this] {
    model_.ResetZoom();
    SyncFollow();
    canvas_->update();
  });
  connect(csv_, &QPushButton::clicked, this, [this] { AskExport(false); });
  connect(png_, &QPushButton::clicked, this, [this] { AskExport(true); });
  connect(filter_, &QLineEdit::textChanged, this, [this] { FilterList(); });
  // itemChanged also comes when code changes an item, not only on a click; Ticked tells a refill
  // apart by filling_.
  connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { Ticked(item); });
  canvas_->SetViewChanged([this] { SyncFollow(); });

  timer_ = new QTimer(this);
  timer_->setInterval(kPollMs);
  connect(timer_, &QTimer::timeout, this, [this] { Poll(); });
  // The default size comes before OpenAtPlace, so it cannot overwrite a place applied there.
  resize(960, 520);
  pendingPlace_ = OpenAtPlace(*this, controller_.PlotSection().place, kLeast);
  controller_.PlotSection().used = true;
  Poll();
}

PlotWindow::~PlotWindow() = default;

std::uint64_t PlotWindow::Paints() const {
  return canvas_->Paints();
}

void PlotWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Settling comes first, so that the place remembered is the one after it.
  SettlePlace(*this, pendingPlace_);
  RememberPlace(*this, controller_.PlotSection().place);
  // The timer first fires a whole interval after its start; polling here brings the plot up to
  // date at once, also after a time hidden.
  Poll();
  timer_->start();
}

void PlotWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  RememberPlace(*this, controller_.PlotSection().place);
}

void PlotWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RememberPlace(*this, controller_.PlotSection().place);
}

void PlotWindow::hideEvent(QHideEvent* event) {
  timer_->stop();
  QWidget::hideEvent(event);
}

void PlotWindow::Poll() {
  // The database goes in first, because the names added below are to be found in it.
  model_.SetDatabase(controller_.Database(), controller_.DatabaseGeneration());
  // The plot's signals: those of the last session and those the signal
  // panel sent, as far as the database has them.
  bool adopted = false;
  for (const plot::SignalName& name : controller_.PlotSection().signals) {
    // Add stands on the left of || so that it runs for each name; the other way round, the first
    // success would skip the rest.
    adopted = model_.Add(name) || adopted;
  }
  // listed_ starts empty and so differs from any generation: the first poll fills the list even
  // without a database.
  if (adopted || listed_ != controller_.DatabaseGeneration()) {
    FillList();
  }
  // Following moves with the newest record only: while nothing comes,
  // nothing is drawn again.
  if (model_.Update(controller_.Store())) {
    canvas_->update();
  }
}

void PlotWindow::FillList() {
  // Each item belongs to the list from its construction on, so setting its data or tick emits
  // itemChanged. Without this flag Ticked would take half-made rows for the user's choice and
  // overwrite the kept signals.
  filling_ = true;
  list_->clear();
  listed_ = controller_.DatabaseGeneration();
  if (const signals::Database* database = controller_.Database()) {
    for (const plot::SignalName& name : plot::AllSignals(*database)) {
      auto* item = new QListWidgetItem(NameText(name), list_);
      item->setData(kMessageRole, QString::fromStdString(name.message));
      item->setData(kSignalRole, QString::fromStdString(name.signal));
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(model_.Has(name) ? Qt::Checked : Qt::Unchecked);
    }
  }
  filling_ = false;
  // New rows start visible, so the filter has to be applied again after each fill.
  FilterList();
}

// Hiding a row leaves its tick alone, so a plotted signal stays plotted when the filter hides it.
// An empty filter shows every row; "speed" finds "Engine.Speed".
void PlotWindow::FilterList() {
  const QString text = filter_->text().trimmed();
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    item->setHidden(!text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive));
  }
}

void PlotWindow::Ticked(QListWidgetItem* item) {
  if (filling_ || item == nullptr) {
    return;
  }
  const plot::SignalName name = NameOf(*item);
  if (item->checkState() == Qt::Checked) {
    model_.Add(name);
  } else {
    model_.Remove(name);
  }
  // Poll adds whatever this section names, so a signal just unticked would come back at the next
  // tick if it were not taken out here.
  controller_.PlotSection().signals = model_.Shown();
  model_.Update(controller_.Store());
  // Repaints whatever Update answers, since a removed series must vanish even when no new record
  // came.
  canvas_->update();
}

bool PlotWindow::ShowSignal(const plot::SignalName& name) {
  // Polling first brings the list to the current database before it is searched.
  Poll();
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    if (NameOf(*item) == name) {
      // The signal is delivered directly, so Ticked has finished by the time Has is asked. An item
      // already ticked emits nothing, and Has gives the answer alone.
      item->setCheckState(Qt::Checked);  // Ticked adds it
      list_->scrollToItem(item);
      return model_.Has(name);
    }
  }
  return false;
}

void PlotWindow::SyncFollow() {
  // Blocked, so that showing the model's state does not send it back through SetFollowing.
  const QSignalBlocker block(follow_);
  follow_->setChecked(model_.Following());
}

std::optional<QString> PlotWindow::ExportCsv(const QString& file) const {
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return out.errorString();
  }
  const std::string text = model_.Csv();
  // QFile buffers what it is given, so a full disk may show only at the flush; both results are
  // checked.
  if (out.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !out.flush()) {
    return out.errorString();
  }
  return std::nullopt;
}

std::optional<QString> PlotWindow::ExportPng(const QString& file) {
  // The image starts with undefined pixels. That is enough, since PaintPlot first fills the whole
  // area.
  QImage image(canvas_->size(), QImage::Format_RGB32);
  {
    // The inner block ends the painter before the image is saved.
    QPainter painter(&image);
    painter.setFont(canvas_->font());
    const plot::PlotLayout layout =
        model_.LayOut(image.width(), image.height(), PlotMetrics(QFontMetrics(canvas_->font())));
    PaintPlot(painter, layout, canvas_->palette(), image.rect());
  }
  if (!image.save(file, "PNG")) {
    return QStringLiteral("The picture could not be written.");
  }
  return std::nullopt;
}

void PlotWindow::AskExport(bool png) {
  const QString file = QFileDialog::getSaveFileName(
      this, png ? QStringLiteral("Export Picture") : QStringLiteral("Export Series"),
      png ? QStringLiteral("plot.png") : QStringLiteral("plot.csv"),
      png ? QStringLiteral("PNG picture (*.png)") : QStringLiteral("CSV table (*.csv)"));
  // An empty name means the dialog was cancelled.
  if (file.isEmpty()) {
    return;
  }
  if (const auto error = png ? ExportPng(file) : ExportCsv(file)) {
    // Both values go in with one arg call, so a "%2" within the file name is not taken for a
    // placeholder.
    QMessageBox::warning(this, QStringLiteral("Signal Plot"),
                         QStringLiteral("%1 could not be written: %2").arg(file, *error));
  }
}

}  // namespace tarvik::qt
