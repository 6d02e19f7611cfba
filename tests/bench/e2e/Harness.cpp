/*
 * Runs the program's main dialog against a simulated CAN driver and sorts the process's threads
 * into groups, so that CPU time can be charged to the right part. A Session builds the simulator,
 * settings, window and dialog, and Run then shows the dialog through a Host, calls the benchmark's
 * body and closes it. Threads are told apart by comparing snapshots taken before the simulator
 * exists, after it is set up, and once the dialog is running, so the order of these steps decides
 * the grouping. The host here has no real window and hands messages straight to the dialog.
 */
#include "e2e/Harness.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/Clock.h"
#include "res/TarvikResources.h"
#include "tests/support/MemoryProfile.h"
#include "tests/support/MemoryWindow.h"
#include "ui/CDlgMain.h"
#include "ui/Messages.h"
#include "ui/StringTable.h"

namespace tarvik::bench {
namespace {

// NewWindow has to come first, as the waits and Click use the window without checking for it. The
// reference it returns ends with EndWindow or the next NewWindow.
class MemoryHost final : public Host {
public:
  std::string Name() const override { return "in-memory window"; }
  Window& NewWindow() override {
    window_ = std::make_unique<test::MemoryWindow>();
    // Worker calls wait for the dialog thread, as a real window's do.
    window_->SetDialogThread(std::this_thread::get_id());
    return *window_;
  }
  // The body runs on the calling thread between the show message and the return. Nothing here
  // closes the dialog; the body has to do that.
  void RunDialog(CDlgMain& dialog, const std::function<void()>& body) override {
    std::intptr_t result = 0;
    dialog.ProcessWindowMessage(kWmInitDialog, 0, 0, result);
    dialog.ProcessWindowMessage(kWmShowWindow, 1, 0, result);
    body();
  }
  void RunUntil(const std::function<bool()>& done, std::chrono::milliseconds /*poll*/) override {
    // The in-memory window looks at done() after every task and every
    // millisecond; it has no way to sleep until a time.
    window_->WaitDispatching(done);
  }
  void RunFor(std::chrono::nanoseconds duration) override {
    const auto end = std::chrono::steady_clock::now() + duration;
    window_->WaitDispatching([end] { return std::chrono::steady_clock::now() >= end; });
  }
  void Click(CDlgMain& dialog, int controlId) override {
    window_->Click(controlId);
    // The command goes directly to the dialog's message handler, so the handler has returned by
    // the time Click does.
    std::intptr_t result = 0;
    dialog.ProcessWindowMessage(kWmCommand, MakeCommandParam(controlId, kBnClicked), 0, result);
  }
  void CloseBox(CDlgMain& dialog) override {
    std::intptr_t result = 0;
    dialog.ProcessWindowMessage(kWmClose, 0, 0, result);
  }
  void PickMenu(CDlgMain& dialog, int commandId) override {
    std::intptr_t result = 0;
    dialog.ProcessWindowMessage(kWmCommand, MakeCommandParam(commandId, 0), 0, result);
  }
  void EndWindow() override { window_.reset(); }

private:
  std::unique_ptr<test::MemoryWindow> window_;
};

// Threads in a but not in b: {1, 2, 3} minus {2} is {1, 3}. The algorithm needs sorted input,
// which std::set provides.
std::set<ThreadId> Minus(const std::set<ThreadId>& a, const std::set<ThreadId>& b) {
  std::set<ThreadId> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

}  // namespace

std::unique_ptr<Host> MakeMemoryHost() {
  return std::make_unique<MemoryHost>();
}

Session::Session(Host& host, SessionOptions options) : host_(host), options_(options) {
  // The constructing thread is taken to be the dialog's, so Run belongs on the same thread.
  dialogThread_ = CurrentThread();
  before_ = ProcessThreads();
  sim::SimOptions simOptions;
  simOptions.recordCalls = false;
  simOptions.receiveQueueLimit = options_.receiveQueueLimit;
  sim_ = std::make_unique<sim::SimDriver>(simOptions);
  if (options_.withAdapter) {
    sim_->AddAdapter(kBenchSerial);
    // Another node acknowledges what the adapter sends, so Transmit presses
    // bring no error reports.
    sim_->AddNode(sim::MakeListenerNode());
  }
  // Taken after the adapter and node are added but before the window and dialog are made, so only
  // threads started by the simulator's setup are counted here.
  simulator_ = Minus(ProcessThreads(), before_);
  // Settings kept in memory: every run starts from the dialog's defaults.
  profile_ = std::make_unique<test::MemoryProfile>();
  probe_ = std::make_unique<ProbeWindow>(host_.NewWindow());
  dialog_ = std::make_unique<CDlgMain>(
      nullptr, DlgServices{*sim_, *probe_, *profile_, CompiledStringResources(), SystemClock()},
      DlgOptions{options_.display});
  host_.AttachTrace(*dialog_);
}

// Takes things down in the reverse of their use: the trace is detached while the dialog still
// exists, the dialog goes before the window, probe and simulator it was built on.
Session::~Session() {
  host_.DetachTrace(*dialog_);
  dialog_.reset();
  host_.EndWindow();
  probe_.reset();
  sim_.reset();
}

// Returns whether the adapter appeared within the timeout. If it did not, the body is skipped but
// the dialog is still closed. Without an adapter the timeout is unused and the result is true.
bool Session::Run(const std::function<void()>& body, std::chrono::milliseconds timeout) {
  bool present = false;
  host_.RunDialog(*dialog_, [&] {
    if (options_.withAdapter) {
      present = RunUntil([this] { return probe_->DevicePresent(); }, timeout);
    } else {
      // Long enough for the watcher's first turns and the receiver's first sleeps.
      RunFor(std::chrono::milliseconds(800));
      present = true;
    }
    // Taken only after the wait, when the dialog has had time to start its threads. Those started
    // later are in no group until one of the Adopt methods claims them.
    workers_ = Minus(Minus(ProcessThreads(), simulator_), before_);
    harness_.clear();
    if (present) {
      body();
    }
    host_.CloseBox(*dialog_);
  });
  return present;
}

void Session::Press(int controlId) {
  host_.Click(*dialog_, controlId);
}

void Session::PickMenu(int commandId) {
  host_.PickMenu(*dialog_, commandId);
}

void Session::RunFor(std::chrono::duration<double> duration, const std::function<void()>& tick,
                     std::chrono::milliseconds tickEvery) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
  if (!tick) {
    host_.RunFor(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
    return;
  }
  // The tick is part of the end condition, so it runs at each check the host makes, including the
  // last. The interval is only a request: the in-memory host ignores it and may tick every
  // millisecond or after every task.
  host_.RunUntil(
      [&] {
        tick();
        return std::chrono::steady_clock::now() >= end;
      },
      tickEvery);
}

bool Session::RunUntil(const std::function<bool()>& done, std::chrono::duration<double> timeout) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  bool met = false;
  host_.RunUntil(
      [&] {
        // The condition is tested before the deadline, so one that comes true at the last check
        // still counts as met.
        met = done();
        return met || std::chrono::steady_clock::now() >= end;
      },
      std::chrono::milliseconds(10));
  return met;
}

// Claims every thread not accounted for so far, so it is to be called after Run's snapshot and
// once the benchmark's own threads are running.
void Session::AdoptHarnessThreads() {
  harness_ = Minus(Minus(Minus(ProcessThreads(), workers_), simulator_), before_);
  for (const CpuMeter::Group& group : later_) {
    harness_ = Minus(harness_, group.threads);
  }
}

// Removing the threads from the harness group here, and skipping them in AdoptHarnessThreads, lets
// the two be called in either order without counting a thread twice.
void Session::AdoptProgramThreads(const std::string& name, const std::set<ThreadId>& threads) {
  later_.push_back({name, threads});
  harness_ = Minus(harness_, threads);
}

// The groups overlap and must not be added up: "program" already contains the dialog, host,
// workers and later adopted threads. The simulator and harness stay outside it.
std::vector<CpuMeter::Group> Session::ThreadGroups() const {
  const std::set<ThreadId> dialog{dialogThread_};
  const std::set<ThreadId> host = Minus(before_, dialog);
  std::set<ThreadId> program = workers_;
  program.insert(before_.begin(), before_.end());
  for (const CpuMeter::Group& group : later_) {
    program.insert(group.threads.begin(), group.threads.end());
  }
  std::vector<CpuMeter::Group> groups{
      {"dialog", dialog},   {"workers", workers_},     {"host", host},
      {"program", program}, {"simulator", simulator_}, {"harness", harness_}};
  groups.insert(groups.end(), later_.begin(), later_.end());
  return groups;
}

// Sorts the caller's vector in place. An empty one gives a Spread with zero samples.
Spread SpreadOf(std::vector<double>& millis) {
  Spread spread;
  spread.samples = millis.size();
  if (millis.empty()) {
    return spread;
  }
  std::sort(millis.begin(), millis.end());
  const auto at = [&](double q) {
    // Nearest rank: of 30 samples, p50 is the 15th and p99 the 30th, which is also the maximum.
    // The min below guards against rounding past the end.
    const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(millis.size()))) - 1;
    return millis[std::min(i, millis.size() - 1)];
  };
  spread.p50 = at(0.50);
  spread.p99 = at(0.99);
  spread.max = millis.back();
  return spread;
}

}  // namespace tarvik::bench
