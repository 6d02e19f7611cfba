#include "platform/qt/QtDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMetaObject>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <stdexcept>
#include <utility>

#include "platform/qt/TemplateBuilder.h"
#include "platform/qt/WindowIcon.h"
#include "res/TarvikResources.h"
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

QtDialog::QtDialog(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8(TARVIK_DIALOG_CAPTION));
  const CommandSink command = [this](int id, std::uint32_t notification) {
    Command(id, notification);
  };
  client_ = BuildTemplateControls(this, controls_, command);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(BuildTemplateMenu(this, command));
  layout->addWidget(client_);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  move(0, 0);  // the template's place
  placementTimer_ = new QTimer(this);
  placementTimer_->setInterval(kFrameWaitPollMs);
  connect(placementTimer_, &QTimer::timeout, this, [this] { ApplyPendingPlacement(); });
}

QtDialog::~QtDialog() {
  gui_.Shutdown();
}

void QtDialog::Command(int id, std::uint32_t notification) {
  SendMessageToDispatch(kWmCommand, MakeCommandParam(id, notification), 0);
}

void QtDialog::ShowErrorBox(const std::wstring& text, const std::wstring& caption) {
  gui_.ShowErrorBox(text, caption);
}

void QtDialog::DismissBoxes() {
  gui_.DismissBoxes();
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
  gui_.Shutdown();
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

void QtDialog::PostClose() {
  if (gui_.Gone()) {
    return;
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
  gui_.Post(std::move(task));
}

void QtDialog::WaitDispatching(const std::function<bool()>& done) {
  if (!gui_.OnGuiThread()) {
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
