#include "platform/qt/QtDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/qt/DialogTemplate.h"
#include "platform/qt/DialogUnits.h"
#include "platform/qt/WindowIcon.h"
#include "ui/Messages.h"

namespace tarvik::qt {
namespace {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
// How often WaitDispatching looks at its condition.
constexpr int kWaitPollMs = 5;
// How long a move waits for the window manager's frame: 50 x 20 ms.
constexpr int kFrameWaitPollMs = 20;
constexpr int kFrameWaitTries = 50;

QString ToQString(const std::wstring& text) {
  return QString::fromStdWString(text);
}

// A push button of a dialog without a default button: Enter clicks the one
// that has the focus, as it does under the Windows dialog manager.
class DialogPushButton final : public QPushButton {
public:
  using QPushButton::QPushButton;

protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
      click();
      event->accept();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

// A group box drawn as the Windows dialog manager draws one: a frame whose top
// line runs through the middle of the title, which sits on it near the left.
class DialogGroupBox final : public QGroupBox {
public:
  using QGroupBox::QGroupBox;

protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int lineY = metrics.height() / 2;  // the frame's top line halves the title
    const QRectF frame = QRectF(rect()).adjusted(0.5, lineY + 0.5, -0.5, -0.5);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Window).darker(135));
    painter.drawRoundedRect(frame, 2, 2);
    if (title().isEmpty()) {
      return;
    }
    const int indent = metrics.averageCharWidth();
    const QRect text(indent, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    painter.fillRect(text, palette().window());
    style()->drawItemText(&painter, text.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          palette(), isEnabled(), title(), QPalette::WindowText);
  }
};

// A check box takes clicks on the whole of its rectangle, as a Windows one
// does, not only on its mark and text.
class DialogCheckBox final : public QCheckBox {
public:
  using QCheckBox::QCheckBox;

protected:
  [[nodiscard]] bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// An automatic radio button: a click anywhere on it checks it and unchecks the
// others of its group; a click on the checked one leaves it checked (and
// still clicks).
class AutoRadioButton final : public QRadioButton {
public:
  using QRadioButton::QRadioButton;

protected:
  [[nodiscard]] bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

  void nextCheckState() override {
    if (QButtonGroup* peers = group()) {
      for (QAbstractButton* other : peers->buttons()) {
        if (other != this) {
          other->setChecked(false);
        }
      }
    }
    setChecked(true);
  }
};

bool IsUserInput(const QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct QtDialog::CrossThreadCall {
  std::function<void()> call;
  std::exception_ptr error;
  bool finished = false;
  bool cancelled = false;
  std::condition_variable changed;
};

struct QtDialog::BoxRecord {
  bool dismissed = false;
  bool finished = false;
  QPointer<QMessageBox> box;  // GUI thread only
  std::condition_variable changed;
};

QtDialog::QtDialog(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8(TARVIK_DIALOG_CAPTION));
  BuildControls();
  BuildMenu();
  move(0, 0);  // the template's place
  placementTimer_ = new QTimer(this);
  placementTimer_->setInterval(kFrameWaitPollMs);
  connect(placementTimer_, &QTimer::timeout, this, [this] { ApplyPendingPlacement(); });
}

QtDialog::~QtDialog() {
  WindowGone();
}

void QtDialog::BuildControls() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QFont font =
      DialogFont(TARVIK_DIALOG_FONT_SIZE, screen != nullptr ? screen->logicalDotsPerInchY() : 96.0);
  const DialogBaseUnits units = BaseUnitsOf(font);

  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("client"));
  client_->setFont(font);
  client_->setFixedSize(DialogSizeToPixels(units, TARVIK_DIALOG_WIDTH, TARVIK_DIALOG_HEIGHT));

  std::map<std::size_t, QButtonGroup*> radioGroups;
  QWidget* previousTabStop = nullptr;
  for (std::size_t index = 0; index < kDialogControls.size(); ++index) {
    const ControlTemplate& control = kDialogControls[index];
    const QString text =
        QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::Group: {
        auto* box = new DialogGroupBox(text, client_);
        widget = box;
        break;
      }
      case ControlKind::Label: {
        auto* label = new QLabel(text, client_);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, client_);
        edit->setMaxLength(std::numeric_limits<int>::max());
        if ((control.style & kEsCenter) != 0) {
          edit->setAlignment(Qt::AlignCenter);
        }
        if ((control.style & kEsReadOnly) != 0) {
          edit->setReadOnly(true);
          QPalette palette = edit->palette();
          palette.setColor(QPalette::Base, palette.color(QPalette::Window));
          edit->setPalette(palette);
        }
        widget = edit;
        break;
      }
      case ControlKind::Check:
        widget = new DialogCheckBox(text, client_);
        break;
      case ControlKind::Push: {
        auto* button = new DialogPushButton(text, client_);
        button->setAutoDefault(false);
        button->setDefault(false);
        widget = button;
        break;
      }
      case ControlKind::Radio: {
        auto* radio = new AutoRadioButton(text, client_);
        radio->setAutoExclusive(false);
        QButtonGroup*& group = radioGroups[GroupOf(index)];
        if (group == nullptr) {
          group = new QButtonGroup(client_);
          group->setExclusive(false);
        }
        group->addButton(radio);
        widget = radio;
        break;
      }
      case ControlKind::Combo: {
        auto* combo = new QComboBox(client_);
        combo->setEditable(false);
        combo->setMaxVisibleItems(30);
        widget = combo;
        break;
      }
    }
    widget->setGeometry(
        DialogRectToPixels(units, control.x, control.y, control.width, control.height));
    widget->setProperty("templateIndex", static_cast<int>(index));
    widget->setFocusPolicy(control.TabStop() ? Qt::StrongFocus : Qt::NoFocus);
    if (control.kind == ControlKind::Group) {
      widget->lower();
    }
    if (control.id != IDC_NONE) {
      widget->setObjectName(QStringLiteral("c%1").arg(control.id));
      controls_[control.id] = widget;
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        const int id = control.id;
        connect(button, &QAbstractButton::clicked, this, [this, id] {
          SendMessageToDispatch(kWmCommand, MakeCommandParam(id, kBnClicked), 0);
        });
      }
    }
    if (control.TabStop()) {
      if (previousTabStop != nullptr) {
        setTabOrder(previousTabStop, widget);
      }
      previousTabStop = widget;
    }
  }
}

void QtDialog::BuildMenu() {
  auto* bar = new QMenuBar(this);
  bar->setObjectName(QStringLiteral("menu"));
  for (const MenuTemplate& entry : kDialogMenu) {
    QMenu* menu = bar->addMenu(
        QString::fromUtf8(entry.popup.data(), static_cast<qsizetype>(entry.popup.size())));
    QAction* action = menu->addAction(
        QString::fromUtf8(entry.item.data(), static_cast<qsizetype>(entry.item.size())));
    action->setObjectName(QStringLiteral("m%1").arg(entry.command));
    const int command = entry.command;
    // A menu command reaches the dispatch as WM_COMMAND with notification 0.
    connect(action, &QAction::triggered, this, [this, command] {
      SendMessageToDispatch(kWmCommand, MakeCommandParam(command, 0), 0);
    });
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(bar);
  layout->addWidget(client_);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void QtDialog::SetDispatch(Dispatch dispatch) {
  dispatch_ = std::move(dispatch);
}

bool QtDialog::SendMessageToDispatch(std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
  if (!dispatch_) {
    return false;
  }
  std::intptr_t result = 0;
  ++dispatchDepth_;
  bool handled = false;
  try {
    handled = dispatch_(message, wParam, lParam, result);
  } catch (...) {
    --dispatchDepth_;
    throw;
  }
  --dispatchDepth_;
  FinishIfEnded();
  return handled;
}

int QtDialog::RunModal() {
  SendMessageToDispatch(kWmInitDialog, 0, 0);
  int result = 0;
  if (ended_) {
    result = endResult_;
  } else {
    setWindowModality(Qt::ApplicationModal);
    result = exec();
  }
  WindowGone();
  return result;
}

void QtDialog::FinishIfEnded() {
  if (dispatchDepth_ > 0 || !endRequested_ || ended_) {
    return;
  }
  ended_ = true;
  DismissBoxes();
  // Queued, so that it also ends a modal run whose loop has not started yet
  // (EndDialog while the window is being shown).
  QMetaObject::invokeMethod(
      this, [this] { done(endResult_); }, Qt::QueuedConnection);
}

void QtDialog::WindowGone() {
  std::vector<std::shared_ptr<CrossThreadCall>> calls;
  std::vector<std::shared_ptr<BoxRecord>> boxes;
  {
    const std::lock_guard lock(mutex_);
    if (gone_) {
      return;
    }
    gone_ = true;
    calls.swap(calls_);
    boxes = boxes_;
  }
  for (const auto& record : boxes) {
    if (QMessageBox* box = record->box.data()) {
      box->done(QMessageBox::Ok);
    }
  }
  const std::lock_guard lock(mutex_);
  for (const auto& call : calls) {
    call->cancelled = true;
    call->changed.notify_all();
  }
  for (const auto& box : boxes) {
    box->dismissed = true;
    box->finished = true;
    box->changed.notify_all();
  }
}

bool QtDialog::OnGuiThread() const {
  return QThread::currentThread() == thread();
}

void QtDialog::CallOnGui(const std::function<void()>& call) {
  if (OnGuiThread()) {
    call();
    return;
  }
  auto pending = std::make_shared<CrossThreadCall>();
  pending->call = call;
  {
    const std::lock_guard lock(mutex_);
    if (gone_) {
      return;
    }
    calls_.push_back(pending);
  }
  QMetaObject::invokeMethod(
      this,
      [this, pending] {
        {
          const std::lock_guard lock(mutex_);
          if (pending->cancelled) {
            return;
          }
        }
        std::exception_ptr error;
        try {
          pending->call();
        } catch (...) {
          error = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        pending->error = error;
        pending->finished = true;
        std::erase(calls_, pending);
        pending->changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  pending->changed.wait(lock, [&] { return pending->finished || pending->cancelled; });
  if (pending->error) {
    std::rethrow_exception(pending->error);
  }
}

QWidget* QtDialog::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QWidget* QtDialog::Require(int id) const {
  QWidget* widget = Control(id);
  if (widget == nullptr) {
    throw std::out_of_range("dialog 101 has no control " + std::to_string(id));
  }
  return widget;
}

void QtDialog::SetTitle(const std::wstring& text) {
  CallOnGui([&] { setWindowTitle(ToQString(text)); });
}

std::wstring QtDialog::GetItemText(int id, int limit) {
  std::wstring result;
  CallOnGui([&] {
    QWidget* widget = Require(id);
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      text = edit->text();
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      text = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      text = button->text();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      text = combo->currentText();
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
      text = box->title();
    }
    // Copied out on the GUI thread: the widget keeps its share of the string.
    result = text.toStdWString();
  });
  if (limit <= 0) {
    return {};
  }
  if (result.size() > static_cast<std::size_t>(limit - 1)) {
    result.resize(static_cast<std::size_t>(limit - 1));
  }
  return result;
}

void QtDialog::SetItemText(int id, const std::wstring& text) {
  CallOnGui([&] {
    // Made on the GUI thread: the widget keeps a share of the string.
    const QString value = ToQString(text);
    QWidget* widget = Require(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      edit->setText(value);
      edit->setCursorPosition(0);  // a new text is shown from its start
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      button->setText(value);
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
      box->setTitle(value);
    }
    // A drop-down list has no text of its own to set.
  });
}

bool QtDialog::IsChecked(int id) {
  bool checked = false;
  CallOnGui([&] {
    if (auto* button = qobject_cast<QAbstractButton*>(Require(id))) {
      checked = button->isChecked();
    }
  });
  return checked;
}

void QtDialog::SetCheck(int id, bool checked) {
  CallOnGui([&] {
    auto* button = qobject_cast<QAbstractButton*>(Require(id));
    if (button != nullptr && button->isCheckable()) {
      button->setChecked(checked);
    }
  });
}

void QtDialog::AddListEntry(int id, const std::wstring& text) {
  CallOnGui([&] {
    const QString value = ToQString(text);
    if (auto* combo = qobject_cast<QComboBox*>(Require(id))) {
      // QComboBox selects its first entry by itself; a Windows list does not.
      const int selected = combo->currentIndex();
      combo->addItem(value);
      if (selected < 0) {
        combo->setCurrentIndex(-1);
      }
    }
  });
}

int QtDialog::GetListSelection(int id) {
  int selected = -1;
  CallOnGui([&] {
    if (auto* combo = qobject_cast<QComboBox*>(Require(id))) {
      selected = combo->currentIndex();
    }
  });
  return selected;
}

void QtDialog::SetListSelection(int id, int index) {
  CallOnGui([&] {
    if (auto* combo = qobject_cast<QComboBox*>(Require(id))) {
      combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
  });
}

void QtDialog::SetFocus(int id) {
  CallOnGui([&] { Require(id)->setFocus(Qt::OtherFocusReason); });
}

void QtDialog::SetIcons() {
  CallOnGui([&] { setWindowIcon(WindowIcon()); });
}

WindowRect QtDialog::GetWindowRect() {
  WindowRect rect;
  CallOnGui([&] {
    const QRect frame = frameGeometry();
    rect = {frame.x(), frame.y(), frame.x() + frame.width(), frame.y() + frame.height()};
  });
  return rect;
}

void QtDialog::MoveWindow(std::int32_t left, std::int32_t top) {
  CallOnGui([&] {
    move(left, top);
    // Under X11 the window manager adds its frame after the window is shown;
    // until Qt knows the frame, a move places the inner corner. The outer one
    // is placed again once the frame is known, so that a position read back
    // with GetWindowRect comes back to the same place.
    pendingFramePosition_ = QPoint(left, top);
    placementTries_ = 0;
    if (isVisible()) {
      placementTimer_->start();
    }
  });
}

// Runs on a timer while a placement waits for the window manager: the outer
// corner once the frame is known, then a minimise once the window is on screen
// (asked for while the window is being shown, it would be lost).
void QtDialog::ApplyPendingPlacement() {
  const QWindow* native = windowHandle();
  if (native == nullptr || (!pendingFramePosition_ && !pendingMinimize_)) {
    placementTimer_->stop();
    return;
  }
  const bool waitedEnough = ++placementTries_ >= kFrameWaitTries;
  if (pendingFramePosition_) {
    if (native->frameMargins().isNull() && !waitedEnough) {
      return;
    }
    if (frameGeometry().topLeft() != *pendingFramePosition_) {
      move(*pendingFramePosition_);
    }
    pendingFramePosition_.reset();
  }
  if (pendingMinimize_) {
    if (!native->isExposed() && !waitedEnough) {
      return;
    }
    pendingMinimize_ = false;
    setWindowState(windowState() | Qt::WindowMinimized);
  }
  placementTimer_->stop();
}

void QtDialog::Minimize() {
  CallOnGui([&] {
    const QWindow* native = windowHandle();
    if (isVisible() && (native == nullptr || !native->isExposed())) {
      pendingMinimize_ = true;
      placementTries_ = 0;
      placementTimer_->start();
      return;
    }
    setWindowState(windowState() | Qt::WindowMinimized);
  });
}

bool QtDialog::IsMinimized() {
  bool minimized = false;
  CallOnGui([&] { minimized = pendingMinimize_ || isMinimized(); });
  return minimized;
}

void QtDialog::ShowErrorBox(const std::wstring& text, const std::wstring& caption) {
  auto record = std::make_shared<BoxRecord>();
  {
    const std::lock_guard lock(mutex_);
    if (gone_) {
      return;
    }
    boxes_.push_back(record);
  }
  if (OnGuiThread()) {
    RunBox(record, ToQString(text), ToQString(caption), true);
  } else {
    // The texts become Qt strings on the GUI thread, which keeps them.
    QMetaObject::invokeMethod(
        this,
        [this, record, text, caption] {
          RunBox(record, ToQString(text), ToQString(caption), false);
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    record->changed.wait(lock, [&] { return record->finished; });
  }
  const std::lock_guard lock(mutex_);
  std::erase(boxes_, record);
}

// On the GUI thread. `wait`: the box runs its own loop here (the GUI thread's
// own box); else it is opened and the waiting worker is released when it ends.
void QtDialog::RunBox(const std::shared_ptr<BoxRecord>& record, const QString& text,
                      const QString& caption, bool wait) {
  {
    const std::lock_guard lock(mutex_);
    if (record->dismissed || gone_) {
      record->finished = true;
      record->changed.notify_all();
      return;
    }
  }
  auto* box = new QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("errorBox"));
  box->setWindowModality(Qt::WindowModal);
  record->box = box;
  if (wait) {
    box->exec();
    delete box;
    FinishBox(record);
    return;
  }
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QDialog::finished, this, [this, record] { FinishBox(record); });
  box->open();
}

void QtDialog::FinishBox(const std::shared_ptr<BoxRecord>& record) {
  const std::lock_guard lock(mutex_);
  record->finished = true;
  record->changed.notify_all();
}

void QtDialog::DismissBoxes() {
  std::vector<std::shared_ptr<BoxRecord>> boxes;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& box : boxes_) {
      box->dismissed = true;
    }
    boxes = boxes_;
  }
  const auto closeOpen = [boxes] {
    for (const auto& record : boxes) {
      if (QMessageBox* box = record->box.data()) {
        box->done(QMessageBox::Ok);
      }
    }
  };
  if (OnGuiThread()) {
    closeOpen();
  } else {
    // Never waits: the dialog thread may be the one that is waiting.
    QMetaObject::invokeMethod(this, closeOpen, Qt::QueuedConnection);
  }
}

void QtDialog::PostClose() {
  {
    const std::lock_guard lock(mutex_);
    if (gone_) {
      return;
    }
  }
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void QtDialog::EndDialog(int result) {
  CallOnGui([&] {
    endResult_ = result;
    endRequested_ = true;
    if (dispatchDepth_ == 0) {
      FinishIfEnded();
    }
  });
}

void QtDialog::Post(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    if (gone_) {
      return;
    }
  }
  QMetaObject::invokeMethod(
      this,
      [this, task = std::move(task)] {
        {
          const std::lock_guard lock(mutex_);
          if (gone_) {
            return;
          }
        }
        task();
      },
      Qt::QueuedConnection);
}

void QtDialog::WaitDispatching(const std::function<bool()>& done) {
  if (!OnGuiThread()) {
    while (!done()) {
      QThread::msleep(kWaitPollMs);
    }
    return;
  }
  if (done()) {
    return;
  }
  if (waitDepth_++ == 0) {
    qApp->installEventFilter(this);
  }
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(kWaitPollMs);
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) {
      loop.quit();
    }
  });
  poll.start();
  loop.exec();
  if (--waitDepth_ == 0) {
    qApp->removeEventFilter(this);
    if (closeDeferred_) {
      closeDeferred_ = false;
      QMetaObject::invokeMethod(
          this, [this] { close(); }, Qt::QueuedConnection);
    }
  }
}

bool QtDialog::eventFilter(QObject* watched, QEvent* event) {
  // While waiting: no user input reaches this window (its boxes still get it).
  if (waitDepth_ > 0 && IsUserInput(event) && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void QtDialog::closeEvent(QCloseEvent* event) {
  // The window goes only through EndDialog (which hides it right after).
  event->ignore();
  if (ended_) {
    return;
  }
  if (waitDepth_ > 0) {
    closeDeferred_ = true;
    return;
  }
  // Unhandled, the dialog manager turns the close request into IDCANCEL.
  if (!SendMessageToDispatch(kWmClose, 0, 0)) {
    SendMessageToDispatch(kWmCommand, MakeCommandParam(kIdCancel, kBnClicked), 0);
  }
}

void QtDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Shows by the window system (restoring from the task bar) are no WM_SHOWWINDOW.
  if (!event->spontaneous()) {
    SendMessageToDispatch(kWmShowWindow, 1, 0);
  }
  if (pendingFramePosition_ || pendingMinimize_) {
    placementTimer_->start();
  }
}

void QtDialog::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous() && !ended_) {
    SendMessageToDispatch(kWmShowWindow, 0, 0);
  }
}

void QtDialog::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    switch (event->key()) {
      case Qt::Key_Escape:
        SendMessageToDispatch(kWmCommand, MakeCommandParam(kIdCancel, kBnClicked), 0);
        event->accept();
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        SendMessageToDispatch(kWmCommand, MakeCommandParam(kIdOk, kBnClicked), 0);
        event->accept();
        return;
      default:
        break;
    }
  }
  QDialog::keyPressEvent(event);
}

void QtDialog::reject() {}

}  // namespace tarvik::qt
