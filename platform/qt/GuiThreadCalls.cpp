/*
 * Lets worker threads run code and show error boxes on the window's thread. Work travels there as
 * queued lambdas, while a waiting worker sleeps on the condition variable of a record it shares
 * with its lambda. One mutex guards the flags of all records, both lists and gone_; it is released
 * before foreign code or a box runs, since these may come back into this class. Shutdown() sets
 * gone_ for good, wakes the waiting workers and turns later requests into no-ops.
 */
#include "platform/qt/GuiThreadCalls.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

#include <exception>
#include <utility>

namespace tarvik::qt {

// Shared by the waiting thread and the queued lambda, as either may be done with it first: a
// cancelled caller leaves while the lambda is still queued.
struct GuiThreadCalls::PendingCall {
  std::function<void()> call;
  std::exception_ptr error;
  bool finished = false;
  bool cancelled = false;
  std::condition_variable changed;
};

// dismissed says that the box should not open, or should close; finished says that the waiting
// worker may go on. The QPointer turns null once the box is deleted.
struct GuiThreadCalls::BoxRecord {
  bool dismissed = false;
  bool finished = false;
  QPointer<QMessageBox> box;  // GUI thread only
  std::condition_variable changed;
};

GuiThreadCalls::GuiThreadCalls(QWidget* window) : window_(window) {}

GuiThreadCalls::~GuiThreadCalls() {
  Shutdown();
}

bool GuiThreadCalls::OnGuiThread() const {
  return QThread::currentThread() == window_->thread();
}

bool GuiThreadCalls::Gone() const {
  const std::lock_guard lock(mutex_);
  return gone_;
}

void GuiThreadCalls::Shutdown() {
  std::vector<std::shared_ptr<PendingCall>> calls;
  std::vector<std::shared_ptr<BoxRecord>> boxes;
  {
    const std::lock_guard lock(mutex_);
    if (gone_) {
      return;
    }
    // Set under the same lock that Call() and ShowErrorBox() hold to check it and register, so a
    // request is either in these lists or refused.
    gone_ = true;
    calls.swap(calls_);
    boxes = boxes_;
  }
  for (const auto& record : boxes) {
    if (QMessageBox* box = record->box.data()) {
      // Runs without the lock because done() emits finished(), which leads to FinishBox(), and
      // that locks the same mutex.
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

void GuiThreadCalls::Call(const std::function<void()>& call) {
  // Queuing from the GUI thread and then waiting would block the very loop that has to run the
  // call.
  if (OnGuiThread()) {
    call();
    return;
  }
  auto pending = std::make_shared<PendingCall>();
  pending->call = call;
  {
    const std::lock_guard lock(mutex_);
    if (gone_) {
      return;
    }
    calls_.push_back(pending);
  }
  QMetaObject::invokeMethod(
      window_,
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
          // An exception must not escape into Qt's event loop; it is carried over and thrown again
          // in the calling thread.
          error = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        pending->error = error;
        pending->finished = true;
        // Finds nothing if Shutdown() has already taken the list, which does no harm.
        std::erase(calls_, pending);
        pending->changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  // The predicate covers a call that ended before the wait began, as well as spurious wake-ups. A
  // cancelled call returns normally without an error.
  pending->changed.wait(lock, [&] { return pending->finished || pending->cancelled; });
  if (pending->error) {
    std::rethrow_exception(pending->error);
  }
}

void GuiThreadCalls::Post(std::function<void()> task) {
  if (Gone()) {
    return;
  }
  QMetaObject::invokeMethod(
      window_,
      [this, task = std::move(task)] {
        // Checked again because Shutdown() may have come between posting and running.
        if (Gone()) {
          return;
        }
        task();
      },
      Qt::QueuedConnection);
}

// Returns only when the box has ended, on either thread. The record stays in boxes_ until then, so
// that DismissBoxes() and Shutdown() can reach it.
void GuiThreadCalls::ShowErrorBox(const std::wstring& text, const std::wstring& caption) {
  auto record = std::make_shared<BoxRecord>();
  {
    const std::lock_guard lock(mutex_);
    if (gone_) {
      return;
    }
    boxes_.push_back(record);
  }
  if (OnGuiThread()) {
    RunBox(record, QString::fromStdWString(text), QString::fromStdWString(caption), true);
  } else {
    // The texts become Qt strings on the GUI thread, which keeps them.
    QMetaObject::invokeMethod(
        window_,
        [this, record, text, caption] {
          RunBox(record, QString::fromStdWString(text), QString::fromStdWString(caption), false);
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
void GuiThreadCalls::RunBox(const std::shared_ptr<BoxRecord>& record, const QString& text,
                            const QString& caption, bool wait) {
  {
    const std::lock_guard lock(mutex_);
    if (record->dismissed || gone_) {
      // A box dismissed before it opened still has to count as finished, or its worker would wait
      // forever.
      record->finished = true;
      record->changed.notify_all();
      return;
    }
  }
  auto* box = new QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, window_);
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
  // open() returns at once, so the end of the box is reported through this signal. Using window_
  // as context runs the handler on its thread and drops the connection with the window.
  QObject::connect(box, &QDialog::finished, window_, [this, record] { FinishBox(record); });
  box->open();
}

void GuiThreadCalls::FinishBox(const std::shared_ptr<BoxRecord>& record) {
  const std::lock_guard lock(mutex_);
  record->finished = true;
  record->changed.notify_all();
}

void GuiThreadCalls::DismissBoxes() {
  std::vector<std::shared_ptr<BoxRecord>> boxes;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& box : boxes_) {
      // Marking comes first and stops boxes whose RunBox() is still queued; closeOpen then deals
      // with those already showing. It works on a copy, without the lock, because closing a box
      // ends in FinishBox().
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
    QMetaObject::invokeMethod(window_, closeOpen, Qt::QueuedConnection);
  }
}

}  // namespace tarvik::qt
