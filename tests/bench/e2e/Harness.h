// The end-to-end benchmark harness: the program's dialog logic, a window host
// and the simulator's driver in one process. The calling thread is the dialog
// thread; the dialog's workers and the simulator run as they do in the program.
//
// Each Session is one run of the dialog from its start to its close, with a
// fresh simulator (one adapter, or none) and a fresh window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/ProbeWindow.h"
#include "e2e/ProcessStats.h"
#include "sim/Simulator.h"
#include "ui/CDlgMain.h"
#include "ui/Window.h"

namespace tarvik::bench {

inline constexpr char kBenchSerial[] = "TVKBENCH";

// Where the dialog's controls live: the in-memory window or a real one.
class Host {
public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;
  virtual std::string Name() const = 0;
  // A fresh window for a session; valid until EndWindow.
  virtual Window& NewWindow() = 0;
  // Runs the dialog as the program does: its init and show messages, then
  // `body` on the dialog thread inside the dialog's run; returns once `body`
  // has returned and the dialog has ended.
  virtual void RunDialog(CDlgMain& dialog, const std::function<void()>& body) = 0;
  // Dialog thread: serves the window until done() is true; done() is looked
  // at every `poll`.
  virtual void RunUntil(const std::function<bool()>& done, std::chrono::milliseconds poll) = 0;
  // Dialog thread: serves the window for `duration` without looking at
  // anything meanwhile (no polling of its own while the program idles).
  virtual void RunFor(std::chrono::nanoseconds duration) = 0;
  // A user's click on a button, and the close box. Dialog thread.
  virtual void Click(CDlgMain& dialog, int controlId) = 0;
  virtual void CloseBox(CDlgMain& dialog) = 0;
  // A command picked from the menu bar. Dialog thread.
  virtual void PickMenu(CDlgMain& dialog, int commandId) = 0;
  virtual void EndWindow() = 0;

  // The program's trace host beside the window, made after the dialog and
  // gone before it as the program has it, so that the trace menu opens the
  // real trace window. A host without one leaves the trace windowless.
  virtual void AttachTrace(CDlgMain& /*dialog*/) {}
  virtual void DetachTrace(CDlgMain& /*dialog*/) {}
  // The trace window: whether it is on screen, the view in front (0 the
  // chronological one, 1 the one by identifier, as a click on its tab), and
  // whether the chronological view stands at its newest row.
  [[nodiscard]] virtual bool TraceWindowShown() const { return false; }
  virtual void ShowTraceView(int /*index*/) {}
  [[nodiscard]] virtual bool TraceFollowsNewest() const { return false; }
  // Sizes the trace window's inner area to `width` x `height`.
  virtual void SizeTraceWindow(int /*width*/, int /*height*/) {}
  // How many pixels of the chronological view's Signals column are in sight
  // (0: hidden, scrolled away, or no trace window).
  [[nodiscard]] virtual int TraceSignalsColumnInSight() const { return 0; }
  // Opens the signal plot from the trace window's Trace menu and ticks each
  // of `signals` (message, signal) in its list: how many it plots.
  virtual std::size_t PlotSignals(const std::vector<std::pair<std::string, std::string>>&) {
    return 0;
  }
  // Whether the plot is on screen and follows the newest time, and how many
  // points its series hold.
  [[nodiscard]] virtual bool PlotFollows() const { return false; }
  [[nodiscard]] virtual std::size_t PlotPoints() const { return 0; }
  // Writes a picture of the trace window and of the plot to `stem`-trace.png
  // and `stem`-plot.png.
  virtual void SaveTracePictures(const std::string& /*stem*/) {}
};

std::unique_ptr<Host> MakeMemoryHost();

struct SessionOptions {
  ReportDisplay display = ReportDisplay::Deferred;
  bool withAdapter = true;
  // The simulated driver's receive queue: a program that cannot keep up loses
  // reports once this much is waiting, as with a real driver's buffer.
  std::size_t receiveQueueLimit = 1U << 20;
};

class Session {
public:
  Session(Host& host, SessionOptions options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Runs the dialog (init, show) and, once the adapter is present (or, with
  // none, once the workers have made their first turns), `body` on the dialog
  // thread; then closes the dialog with the close box. False when the adapter
  // did not show up within `timeout` (body is not run).
  bool Run(const std::function<void()>& body,
           std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // A button click, a menu command. Dialog thread, inside body.
  void Press(int controlId);
  void PickMenu(int commandId);

  // Serves the window for `duration`; with `tick`, calls it every `tickEvery`.
  void RunFor(std::chrono::duration<double> duration, const std::function<void()>& tick = {},
              std::chrono::milliseconds tickEvery = std::chrono::milliseconds(10));
  // Serves the window until `done` or `timeout`; true when done.
  bool RunUntil(const std::function<bool()>& done, std::chrono::duration<double> timeout);

  Host& WindowHost() { return host_; }
  sim::SimDriver& Sim() { return *sim_; }
  ProbeWindow& Probe() { return *probe_; }
  CDlgMain& Dialog() { return *dialog_; }
  const SessionOptions& Options() const { return options_; }

  // Threads by owner, known once Start has returned: "dialog" (the calling
  // thread), "workers" (the threads the dialog started), "host" (threads the
  // window host had already started, such as a GUI library's), "program" (the
  // three together), "simulator" (the simulator's own threads: its clock and
  // load generator) and "harness" (threads made before AdoptHarnessThreads).
  std::vector<CpuMeter::Group> ThreadGroups() const;
  // Threads started since Start are the harness's (collectors, button pressers).
  void AdoptHarnessThreads();
  // Threads the program started later (the recorder's writer): a group of
  // their own under `name`, counted in "program".
  void AdoptProgramThreads(const std::string& name, const std::set<ThreadId>& threads);

private:
  Host& host_;
  SessionOptions options_;
  ThreadId dialogThread_ = 0;
  std::set<ThreadId> before_, simulator_, workers_, harness_;
  std::vector<CpuMeter::Group> later_;
  std::unique_ptr<sim::SimDriver> sim_;
  std::unique_ptr<PrivateProfile> profile_;
  std::unique_ptr<ProbeWindow> probe_;
  std::unique_ptr<CDlgMain> dialog_;
};

// Percentiles of a list of durations in milliseconds (sorted in place).
struct Spread {
  std::size_t samples = 0;
  double p50 = 0, p99 = 0, max = 0;
};
Spread SpreadOf(std::vector<double>& millis);

}  // namespace tarvik::bench
