/*
 * Keeps a dialog's state in fields under one mutex and imitates the thread hand-over of a real
 * window. Most Window methods wrap their work in a lambda and give it to Route, which runs it at
 * once or queues it in calls_ and waits. RunPosted empties that queue through RunQueuedCalls and
 * also runs the tasks in posted_; WaitDispatching repeats this until its condition holds. The
 * condition variable changed_ serves queued calls, posted tasks and error boxes alike, so each
 * waiter checks its own condition. The test-side methods take the mutex directly and skip Route.
 */
#include "tests/support/MemoryWindow.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "res/TarvikResources.h"

namespace tarvik::test {
namespace {

constexpr std::uint32_t kGroupStyle = 0x00020000;  // first control of a keyboard group

std::wstring Widen(const char* text) {
  // The template's texts are plain ASCII.
  return {text, text + std::strlen(text)};
}

}  // namespace

// One routed call, shared by the waiting caller and the thread that runs it. state changes only
// under mutex_. error is written while Running and read after Done, so it needs no lock of its
// own.
struct MemoryWindow::QueuedCall {
  enum class State { Waiting, Running, Done };
  std::function<void()> call;
  State state = State::Waiting;
  std::exception_ptr error;
};

// Expands the template's control list into one block per control. The group number rises before
// the id is checked, so a control with IDC_NONE can still start a group although it gets no entry.
// Controls ahead of the first group style stay in group 0, and the first one that carries it gets
// 1.
MemoryWindow::MemoryWindow() : title_(Widen(TARVIK_DIALOG_CAPTION)) {
  int group = 0;
#define TARVIK_ADD_CONTROL(kind_, class_, id_, text_, x_, y_, w_, h_, style_, exStyle_) \
  if (((style_)&kGroupStyle) != 0) {                                                    \
    ++group;                                                                            \
  }                                                                                     \
  if ((id_) != IDC_NONE) {                                                              \
    Control& control = controls_[id_];                                                  \
    control.text = Widen(text_);                                                        \
    control.kind = #kind_;                                                              \
    control.group = group;                                                              \
  }
  TARVIK_DIALOG_CONTROLS(TARVIK_ADD_CONTROL)
#undef TARVIK_ADD_CONTROL
}

MemoryWindow::~MemoryWindow() = default;

// The caller must hold mutex_. Only the constructor adds controls, so this never creates an entry
// for a mistyped id.
MemoryWindow::Control& MemoryWindow::At(int id) {
  const auto found = controls_.find(id);
  if (found == controls_.end()) {
    throw std::out_of_range("no control with id " + std::to_string(id));
  }
  return found->second;
}

const MemoryWindow::Control& MemoryWindow::At(int id) const {
  const auto found = controls_.find(id);
  if (found == controls_.end()) {
    throw std::out_of_range("no control with id " + std::to_string(id));
  }
  return found->second;
}

// Reads dialogThread_, so mutex_ must be held. Until a dialog thread is set this is false and
// calls run where they are made.
bool MemoryWindow::MustRoute() const {
  return dialogThread_.has_value() && *dialogThread_ != std::this_thread::get_id();
}

// Must be entered without mutex_, because both this function and the routed lambdas lock it and it
// is not recursive.
void MemoryWindow::Route(const std::function<void()>& call) {
  std::unique_lock lock(mutex_);
  if (!MustRoute()) {
    lock.unlock();
    call();
    return;
  }
  auto queued = std::make_shared<QueuedCall>();
  queued->call = call;
  calls_.push_back(queued);
  changed_.notify_all();
  const bool served = changed_.wait_for(lock, strictTimeout_,
                                        [&] { return queued->state == QueuedCall::State::Done; });
  if (!served) {
    // Waiting means the call is still in calls_, so find succeeds. Taking it out under the same
    // lock keeps the dispatcher from running it later, when the caller's locals captured by
    // reference may be gone.
    if (queued->state == QueuedCall::State::Waiting) {
      // Nobody dispatches: count it, then go on without the dialog thread so
      // the test can report the fault instead of hanging.
      calls_.erase(std::find(calls_.begin(), calls_.end(), queued));
      ++starvedCalls_;
      lock.unlock();
      call();
      return;
    }
    // The dispatcher has already begun and is using the caller's locals, so returning now would
    // leave it with dangling references. This wait has no time limit.
    changed_.wait(lock, [&] { return queued->state == QueuedCall::State::Done; });
  }
  // An unknown id thus throws in the thread that made the call, just as it does when the call is
  // not routed.
  if (queued->error) {
    std::rethrow_exception(queued->error);
  }
}

// Takes one call at a time and looks again, so calls that arrive during the run are served as
// well.
std::size_t MemoryWindow::RunQueuedCalls() {
  std::size_t ran = 0;
  for (;;) {
    std::shared_ptr<QueuedCall> queued;
    {
      const std::lock_guard lock(mutex_);
      if (calls_.empty()) {
        return ran;
      }
      queued = calls_.front();
      calls_.pop_front();
      // Set under the same lock as the removal; otherwise a caller whose time ran out could see
      // Waiting and search for an entry that is no longer queued.
      queued->state = QueuedCall::State::Running;
    }
    try {
      // Run with the mutex free, since the call locks it itself.
      queued->call();
    } catch (...) {
      queued->error = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      // Changed under the lock so that a caller between its check and its sleep cannot miss the
      // notification.
      queued->state = QueuedCall::State::Done;
    }
    changed_.notify_all();
    ++ran;
  }
}

// ---- Window ----

void MemoryWindow::SetTitle(const std::wstring& text) {
  Route([&] {
    const std::lock_guard lock(mutex_);
    title_ = text;
  });
}

std::wstring MemoryWindow::GetItemText(int id, int limit) {
  std::wstring result;
  Route([&] {
    const std::lock_guard lock(mutex_);
    const std::wstring& text = At(id).text;
    // The limit includes room for a terminator: 5 on "ABCDEFG" gives "ABCD", and 1 gives an empty
    // text. Zero or less also gives an empty text, but the id has been checked by then.
    if (limit > 0) {
      result = text.substr(0, static_cast<std::size_t>(limit) - 1);
    }
  });
  return result;
}

void MemoryWindow::SetItemText(int id, const std::wstring& text) {
  Route([&] {
    const std::lock_guard lock(mutex_);
    At(id).text = text;
    // Reached only when the id exists, so a failed write leaves no record.
    if (recordTextWrites_) {
      textWrites_.emplace_back(id, text);
    }
  });
}

bool MemoryWindow::IsChecked(int id) {
  bool result = false;
  Route([&] {
    const std::lock_guard lock(mutex_);
    result = At(id).checked;
  });
  return result;
}

void MemoryWindow::SetCheck(int id, bool checked) {
  Route([&] {
    const std::lock_guard lock(mutex_);
    At(id).checked = checked;
  });
}

void MemoryWindow::AddListEntry(int id, const std::wstring& text) {
  Route([&] {
    const std::lock_guard lock(mutex_);
    At(id).entries.push_back(text);
  });
}

int MemoryWindow::GetListSelection(int id) {
  int result = -1;
  Route([&] {
    const std::lock_guard lock(mutex_);
    result = At(id).selection;
  });
  return result;
}

void MemoryWindow::SetListSelection(int id, int index) {
  Route([&] {
    const std::lock_guard lock(mutex_);
    Control& control = At(id);
    // With three entries, index 2 is kept, while 3 or -1 clears the selection to -1. An empty list
    // can have no selection.
    const bool inside = index >= 0 && static_cast<std::size_t>(index) < control.entries.size();
    control.selection = inside ? index : -1;
  });
}

void MemoryWindow::SetFocus(int id) {
  Route([&] {
    const std::lock_guard lock(mutex_);
    // Called only for its exception: an unknown id leaves the focus where it was.
    At(id);
    focus_ = id;
  });
}

void MemoryWindow::SetIcons() {
  Route([&] {
    const std::lock_guard lock(mutex_);
    iconsSet_ = true;
  });
}

WindowRect MemoryWindow::GetWindowRect() {
  WindowRect result;
  Route([&] {
    const std::lock_guard lock(mutex_);
    result = minimized_ && minimizedRect_ ? *minimizedRect_ : rect_;
  });
  return result;
}

void MemoryWindow::MoveWindow(std::int32_t left, std::int32_t top) {
  Route([&] {
    const std::lock_guard lock(mutex_);
    // The far edges move first, while left and top still hold the old position. From 0, 0, 520,
    // 400, a move to 100, 50 gives right 620 and bottom 450, so the size is kept.
    rect_.right += left - rect_.left;
    rect_.bottom += top - rect_.top;
    rect_.left = left;
    rect_.top = top;
  });
}

void MemoryWindow::Minimize() {
  Route([&] {
    const std::lock_guard lock(mutex_);
    minimized_ = true;
  });
}

bool MemoryWindow::IsMinimized() {
  bool result = false;
  Route([&] {
    const std::lock_guard lock(mutex_);
    result = minimized_;
  });
  return result;
}

void MemoryWindow::ShowErrorBox(const std::wstring& text, const std::wstring& caption) {
  // Taken before routing, because the lambda may run on the dialog thread and would record that
  // one instead.
  const std::thread::id caller = std::this_thread::get_id();
  std::size_t index = 0;
  Route([&] {
    const std::lock_guard lock(mutex_);
    boxes_.push_back(ErrorBox{text, caption, caller});
    // Grows in step with boxes_ and neither ever shrinks, so one index fits both. With holding off
    // the box starts closed and the wait below ends at once.
    boxStates_.push_back(OpenBox{holdBoxes_});
    index = boxes_.size() - 1;
  });
  changed_.notify_all();
  // The wait in the box is the caller's own; the dialog thread goes on.
  std::unique_lock lock(mutex_);
  // When the dialog thread itself shows a held box, it blocks here until another thread releases
  // it.
  changed_.wait(lock, [&] { return !boxStates_[index].open; });
}

void MemoryWindow::DismissBoxes() {
  {
    const std::lock_guard lock(mutex_);
    // Closes the boxes shown so far but leaves holdBoxes_ alone, so the next box is held again if
    // holding is on.
    for (OpenBox& box : boxStates_) {
      box.open = false;
    }
  }
  changed_.notify_all();
}

void MemoryWindow::PostClose() {
  {
    const std::lock_guard lock(mutex_);
    ++postCloseCount_;
    if (closeHandler_) {
      // Queues a copy of the current handler; replacing the handler later does not change requests
      // already queued.
      posted_.push_back(closeHandler_);
    }
  }
  changed_.notify_all();
}

void MemoryWindow::EndDialog(int result) {
  Route([&] {
    const std::lock_guard lock(mutex_);
    ++endDialogCount_;
    endDialogResult_ = result;
  });
}

void MemoryWindow::Post(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void MemoryWindow::WaitDispatching(const std::function<bool()>& done) {
  for (;;) {
    RunPosted();
    // Evaluated without the mutex, so the condition may call the window's own methods.
    if (done()) {
      return;
    }
    std::unique_lock lock(mutex_);
    // The short time-out matters because done() may depend on something that never notifies
    // changed_.
    changed_.wait_for(lock, std::chrono::milliseconds(1),
                      [this] { return !calls_.empty() || !posted_.empty(); });
  }
}

// ---- Test side ----

std::wstring MemoryWindow::Title() const {
  const std::lock_guard lock(mutex_);
  return title_;
}

std::wstring MemoryWindow::Text(int id) const {
  const std::lock_guard lock(mutex_);
  return At(id).text;
}

void MemoryWindow::TypeText(int id, const std::wstring& text) {
  const std::lock_guard lock(mutex_);
  At(id).text = text;
}

bool MemoryWindow::Checked(int id) const {
  const std::lock_guard lock(mutex_);
  return At(id).checked;
}

void MemoryWindow::Click(int id) {
  const std::lock_guard lock(mutex_);
  Control& clicked = At(id);
  if (clicked.kind == "CHECK") {
    clicked.checked = !clicked.checked;
  } else if (clicked.kind == "RADIO") {
    for (auto& [otherId, other] : controls_) {
      if (other.kind == "RADIO" && other.group == clicked.group) {
        other.checked = otherId == id;
      }
    }
  }
}

std::vector<std::wstring> MemoryWindow::ListEntries(int id) const {
  const std::lock_guard lock(mutex_);
  return At(id).entries;
}

int MemoryWindow::Selection(int id) const {
  const std::lock_guard lock(mutex_);
  return At(id).selection;
}

int MemoryWindow::Focus() const {
  const std::lock_guard lock(mutex_);
  return focus_;
}

bool MemoryWindow::IconsSet() const {
  const std::lock_guard lock(mutex_);
  return iconsSet_;
}

WindowRect MemoryWindow::Rect() const {
  const std::lock_guard lock(mutex_);
  return rect_;
}

bool MemoryWindow::Minimized() const {
  const std::lock_guard lock(mutex_);
  return minimized_;
}

void MemoryWindow::Restore() {
  const std::lock_guard lock(mutex_);
  minimized_ = false;
}

void MemoryWindow::SetMinimizedRect(std::optional<WindowRect> rect) {
  const std::lock_guard lock(mutex_);
  minimizedRect_ = rect;
}

std::vector<MemoryWindow::ErrorBox> MemoryWindow::Boxes() const {
  const std::lock_guard lock(mutex_);
  return boxes_;
}

std::size_t MemoryWindow::BoxCount() const {
  const std::lock_guard lock(mutex_);
  return boxes_.size();
}

bool MemoryWindow::WaitForBoxes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts boxes ever shown, dismissed ones included, so it returns at once if enough have already
  // appeared.
  return changed_.wait_for(lock, timeout, [&] { return boxes_.size() >= count; });
}

void MemoryWindow::SetHoldBoxes(bool hold) {
  {
    const std::lock_guard lock(mutex_);
    // A box copies this flag when it is shown, so turning it on does not hold earlier boxes again.
    holdBoxes_ = hold;
    if (!hold) {
      for (OpenBox& box : boxStates_) {
        box.open = false;
      }
    }
  }
  changed_.notify_all();
}

bool MemoryWindow::DismissOneBox() {
  {
    const std::lock_guard lock(mutex_);
    // States are stored in the order shown, so the first open one is the oldest.
    const auto open = std::find_if(boxStates_.begin(), boxStates_.end(),
                                   [](const OpenBox& box) { return box.open; });
    if (open == boxStates_.end()) {
      return false;
    }
    open->open = false;
  }
  changed_.notify_all();
  return true;
}

std::size_t MemoryWindow::OpenBoxCount() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(boxStates_.begin(), boxStates_.end(),
                                                [](const OpenBox& box) { return box.open; }));
}

int MemoryWindow::PostCloseCount() const {
  const std::lock_guard lock(mutex_);
  return postCloseCount_;
}

void MemoryWindow::SetCloseHandler(std::function<void()> handler) {
  const std::lock_guard lock(mutex_);
  closeHandler_ = std::move(handler);
}

int MemoryWindow::EndDialogCount() const {
  const std::lock_guard lock(mutex_);
  return endDialogCount_;
}

std::optional<int> MemoryWindow::EndDialogResult() const {
  const std::lock_guard lock(mutex_);
  return endDialogResult_;
}

std::size_t MemoryWindow::RunPosted() {
  {
    const std::lock_guard lock(mutex_);
    // A call from the wrong thread is only counted; the work below still runs.
    if (MustRoute()) {
      ++threadRuleViolations_;
    }
  }
  std::size_t ran = RunQueuedCalls();
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(mutex_);
    // Emptying posted_ in one step fixes the batch, so a task that posts itself again cannot keep
    // this loop going. PendingTasks no longer counts the batch from here on.
    batch.swap(posted_);
  }
  for (const std::function<void()>& task : batch) {
    task();
    ++ran;
    // Serves workers between tasks, so they need not wait for the whole batch. One waiting call
    // and two tasks return 3, plus any calls served in between.
    ran += RunQueuedCalls();
  }
  return ran;
}

std::size_t MemoryWindow::PendingTasks() const {
  const std::lock_guard lock(mutex_);
  return posted_.size();
}

void MemoryWindow::SetDialogThread(std::thread::id dialogThread) {
  const std::lock_guard lock(mutex_);
  dialogThread_ = dialogThread;
}

void MemoryWindow::SetStrictTimeout(std::chrono::milliseconds timeout) {
  const std::lock_guard lock(mutex_);
  // Applies to waits that start after this; one already under way keeps its deadline.
  strictTimeout_ = timeout;
}

std::size_t MemoryWindow::StarvedCalls() const {
  const std::lock_guard lock(mutex_);
  return starvedCalls_;
}

std::size_t MemoryWindow::ThreadRuleViolations() const {
  const std::lock_guard lock(mutex_);
  return threadRuleViolations_;
}

void MemoryWindow::SetRecordTextWrites(bool record) {
  const std::lock_guard lock(mutex_);
  // Turning this off stops recording but keeps the writes already stored.
  recordTextWrites_ = record;
}

std::vector<std::pair<int, std::wstring>> MemoryWindow::TextWrites() const {
  const std::lock_guard lock(mutex_);
  return textWrites_;
}

}  // namespace tarvik::test
