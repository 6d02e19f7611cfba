// End-to-end figures of the receive path through a window: the dialog's logic,
// a window host and the simulated adapter in one process, for the deferred
// display and the literal form (every report written into the window by the
// receiver) in the same run.
//
//   tarvik_bench_e2e [--host qt|memory] [--display both|deferred|direct]
//                    [--scenario rate,ceiling,idle,trace-record,trace-decode] [--full]
//                    [--length 0|8] [--trace-seconds N] [--record-format log|asc|pcapng|csv]
//                    [--database both|with|without] [--rounds N] [--plot-signals N]
//                    [--write-database FILE]
//
// Scenarios:
//   rate     the highest report rate kept up with, no report lost: first as
//            fast as the program reads, then that rate (less 10 %) held for the
//            trial time, stepping down until a trial passes;
//   ceiling  21,277 reports/s (a 1 Mbit/s bus full of 0-byte frames) while the
//            dialog thread is held 50 ms of every 100 ms by Transmit presses:
//            loss, CPU, and the delay from a report's queueing in the driver
//            to its texts in the window;
//   idle     CPU and resident memory without an adapter and with a silent one;
//   trace-record (deferred display, Qt host; not in the default set)
//            21,277 reports/s of 8 bytes over 2,000 identifiers, first with
//            the trace window closed and nothing recorded, then with the
//            trace window open (chronological view following the newest
//            entries for the first half, the by-identifier view in front for
//            the second) while the trace is recorded to a file in a fresh
//            temporary folder: every frame counted must be in the file, and
//            the CPU of each of the program's threads.
//   trace-decode (deferred display, Qt host; not in the default set)
//            the same load with the trace window open, wide, its chronological
//            view in front and following, not recording: without a database,
//            and with a made-up database of a message for each of the load's
//            identifiers loaded, its Signals column in sight and the signal
//            plot following 8 signals (--plot-signals N: N, and 0 leaves
//            the plot closed); the two in turn for --rounds rounds
//            (--database with or without: one of them only), each on a fresh
//            dialog, after a short warm-up side not counted: CPU of the whole
//            program, frames missing, and resident memory every 10 s.
//            --write-database FILE writes the database and ends.
//            TARVIK_BENCH_PICTURES=STEM saves the trace window and the plot as
//            STEM-with-trace.png and so on at the end of a side.
// Quick mode (the default) keeps the whole run short; --full runs the trial
// times of record (30 s sustained rate, 60 s ceiling, 30 s idle, 60 s without
// and 600 s with the trace window and recording, 3 rounds of 60 s a side of
// trace-decode).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/BenchDatabase.h"
#include "e2e/Harness.h"
#include "res/TarvikResources.h"
#include "trace/CandumpFormat.h"
#include "trace/TraceFormats.h"

#ifdef TARVIK_BENCH_WITH_QT
#include "e2e/QtHost.h"
#endif

namespace tarvik::bench {
namespace {

using Seconds = std::chrono::duration<double>;
using SteadyClock = std::chrono::steady_clock;

constexpr double kBusCeiling = 21277.0;  // 1e6 / 47 bits: 0-byte standard frames at 1 Mbit/s

struct Durations {
  Seconds probe{3};
  Seconds sustain{6};
  Seconds ceiling{10};
  Seconds idle{5};
  int rateTries = 5;
  Seconds traceBaseline{5};
  Seconds traceRecord{20};
  Seconds traceDecode{20};
  int decodeRounds = 2;
};

const char* DisplayName(ReportDisplay display) {
  return display == ReportDisplay::Deferred ? "deferred" : "direct";
}

double MillisBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

SteadyClock::time_point FromSimTime(sim::SimTime t) {
  return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(t));
}

const char* Met(bool met) {
  return met ? "met" : "MISSED";
}

// Two significant digits, rounded down: 123456 -> 120000.
double RoundDown2(double value) {
  if (value < 100.0) {
    return std::floor(value);
  }
  const double scale = std::pow(10.0, std::floor(std::log10(value)) - 1.0);
  return std::floor(value / scale) * scale;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) {
    out.push_back(c < 128 ? static_cast<char>(c) : '?');
  }
  return out;
}

// Serves the window until the Count: label equals what the simulator queued
// and has stopped moving. False after `timeout`.
bool Drain(Session& session, Seconds timeout = Seconds(10)) {
  std::uint64_t last = ~std::uint64_t{0};
  auto lastChange = SteadyClock::now();
  return session.RunUntil(
      [&] {
        const std::uint64_t count = session.Probe().Count();
        const auto now = SteadyClock::now();
        if (count != last) {
          last = count;
          lastChange = now;
        }
        return count == session.Sim().ReportsSent(kBenchSerial) &&
               now - lastChange > std::chrono::milliseconds(300);
      },
      timeout);
}

// Where the counts stood when a measurement began (after a drain).
struct Mark {
  std::uint64_t sent = 0;
  std::uint64_t count = 0;
  std::int64_t lastSeq = -1;
  std::size_t boxes = 0;
};

Mark MarkNow(Session& session) {
  return {session.Sim().ReportsSent(kBenchSerial), session.Probe().Count(),
          session.Probe().LastSeq(), session.Probe().Boxes().size()};
}

// What the window shows agrees with what the simulator made since `mark`: the
// label counts every queued report, and the last report shown is the last one
// made (the load numbers every report it makes, also those the driver's queue
// had no room for, so a gap in the numbers is a loss).
bool NoneLostSince(Session& session, const Mark& mark, std::string& why) {
  const Mark now = MarkNow(session);
  const std::uint64_t sent = now.sent - mark.sent;
  const std::uint64_t count = now.count - mark.count;
  const std::int64_t made = now.lastSeq - mark.lastSeq;
  const auto boxes = session.Probe().Boxes();
  std::ostringstream out;
  if (count != sent) {
    out << "Count: rose by " << count << " for " << sent << " queued; ";
  }
  if (made != static_cast<std::int64_t>(sent)) {
    out << made - static_cast<std::int64_t>(sent) << " of " << made
        << " reports made were dropped by a full driver queue; ";
  }
  for (std::size_t i = mark.boxes; i < boxes.size(); ++i) {
    out << "box \"" << Narrow(boxes[i]) << "\"; ";
  }
  why = out.str();
  return why.empty();
}

// ---- rate -----------------------------------------------------------------------

struct RateTrial {
  double target = 0;
  double achieved = 0;
  std::uint64_t maxLag = 0;
  bool ok = false;
  std::string why;
};

struct RateResult {
  double readRate = 0;  // as fast as the program reads
  std::vector<RateTrial> trials;
  std::optional<RateTrial> sustained;
};

RateTrial Trial(Session& session, double rate, Seconds duration, std::uint8_t length) {
  auto& sim = session.Sim();
  auto& probe = session.Probe();
  RateTrial trial;
  trial.target = rate;
  const Mark mark = MarkNow(session);
  const std::uint64_t sent0 = mark.sent;
  auto nextSample = SteadyClock::now();
  const auto start = SteadyClock::now();
  sim.StartReportLoad(kBenchSerial, rate, length);
  session.RunFor(duration, [&] {
    const auto now = SteadyClock::now();
    if (now < nextSample) {
      return;
    }
    nextSample = now + std::chrono::milliseconds(50);
    const std::uint64_t sent = sim.ReportsSent(kBenchSerial);
    const std::uint64_t count = probe.Count();
    trial.maxLag = std::max(trial.maxLag, sent > count ? sent - count : 0);
  });
  sim.StopReportLoad(kBenchSerial);
  const double elapsed = Seconds(SteadyClock::now() - start).count();
  trial.achieved = static_cast<double>(sim.ReportsSent(kBenchSerial) - sent0) / elapsed;
  const bool drained = Drain(session);
  trial.ok = NoneLostSince(session, mark, trial.why) && drained;
  if (!drained) {
    trial.why += "the window had not caught up 10 s after the load stopped; ";
  }
  // Falling further and further behind is not keeping up, even when the queue
  // had room for the backlog: at most one second's worth may wait.
  if (static_cast<double>(trial.maxLag) > rate) {
    trial.ok = false;
    trial.why.append("backlog reached ").append(std::to_string(trial.maxLag)).append(" reports; ");
  }
  // A load the simulator could not make is no trial of the program.
  if (trial.achieved < 0.97 * rate) {
    trial.ok = false;
    trial.why.append("only ")
        .append(std::to_string(static_cast<long long>(trial.achieved)))
        .append(" reports/s were made; ");
  }
  return trial;
}

RateResult RunRate(Session& session, const Durations& d, std::uint8_t length) {
  auto& sim = session.Sim();
  auto& probe = session.Probe();
  probe.SetLoadLength(length);
  RateResult result;

  const Mark mark = MarkNow(session);
  const std::uint64_t count0 = mark.count;
  const auto t0 = SteadyClock::now();
  sim.StartReportLoad(kBenchSerial, 0.0, length);
  session.RunFor(d.probe);
  const std::uint64_t count1 = probe.Count();
  const auto t1 = SteadyClock::now();
  sim.StopReportLoad(kBenchSerial);
  result.readRate = static_cast<double>(count1 - count0) / Seconds(t1 - t0).count();
  std::string why;
  if (!Drain(session) || !NoneLostSince(session, mark, why)) {
    std::printf("    as fast as read: %s\n", why.c_str());
  }
  std::printf("    as fast as read: %.0f reports/s\n", result.readRate);

  double rate = RoundDown2(0.9 * result.readRate);
  for (int i = 0; i < d.rateTries && rate >= 100.0; ++i) {
    RateTrial trial = Trial(session, rate, d.sustain, length);
    std::printf("    %.0f reports/s for %.0f s: %s (made %.0f/s, largest backlog %llu) %s\n", rate,
                d.sustain.count(), trial.ok ? "kept up" : "FAILED", trial.achieved,
                static_cast<unsigned long long>(trial.maxLag), trial.why.c_str());
    std::fflush(stdout);
    result.trials.push_back(trial);
    if (trial.ok) {
      result.sustained = trial;
      break;
    }
    rate = RoundDown2(rate * 0.5);
  }
  return result;
}

// ---- ceiling --------------------------------------------------------------------

struct CeilingResult {
  double seconds = 0;
  std::uint64_t made = 0;     // by the load, rate x time (its own rule)
  std::uint64_t sent = 0;     // queued in the driver
  std::uint64_t counted = 0;  // shown by "Count:"
  bool noneLost = false;
  std::string why;
  int presses = 0;
  double processCpu = 0, programCpu = 0, simulatorCpu = 0, harnessCpu = 0;
  double dialogCpu = 0, workersCpu = 0, hostCpu = 0;
  Spread shownDelay;  // queueing of each report shown -> its texts in the window
  Spread staleness;   // queueing of every report -> the window showing it or a later one
  std::size_t unmeasured = 0;
};

// Matches what the window showed with when the simulator queued it.
class DelayCollector {
public:
  explicit DelayCollector(Session& session) : session_(session) {
    thread_ = std::thread([this] { Run(); });
  }
  DelayCollector(const DelayCollector&) = delete;
  DelayCollector& operator=(const DelayCollector&) = delete;
  ~DelayCollector() { Stop(); }

  void Stop() {
    if (thread_.joinable()) {
      stop_.store(true);
      thread_.join();
      Collect();
    }
  }

  std::vector<double> shown, stale;
  std::size_t unmeasured = 0;

  // What was collected so far, handed over while the collector runs on.
  struct Samples {
    std::vector<double> shown, stale;
    std::size_t unmeasured = 0;
  };
  Samples Take() {
    const std::lock_guard lock(mutex_);
    Samples taken{std::move(shown), std::move(stale), unmeasured};
    shown.clear();
    stale.clear();
    unmeasured = 0;
    return taken;
  }

private:
  void Run() {
    NameCurrentThread("bench-delays");
    while (!stop_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Collect();
    }
  }

  void Collect() {
    const std::lock_guard lock(mutex_);
    for (const ProbeWindow::Shown& s : session_.Probe().TakeShown()) {
      const auto queued = session_.Sim().ReportQueuedAt(kBenchSerial, s.seq);
      if (!queued || FromSimTime(*queued) > s.at) {
        ++unmeasured;
        continue;
      }
      shown.push_back(MillisBetween(FromSimTime(*queued), s.at));
      for (std::uint64_t k = next_; k <= s.seq; ++k) {
        const auto q = session_.Sim().ReportQueuedAt(kBenchSerial, static_cast<std::uint32_t>(k));
        if (q && FromSimTime(*q) <= s.at) {
          stale.push_back(MillisBetween(FromSimTime(*q), s.at));
        } else {
          ++unmeasured;
        }
      }
      next_ = std::max<std::uint64_t>(next_, std::uint64_t{s.seq} + 1);
    }
  }

  Session& session_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::thread thread_;
};

// Presses Transmit every `interval`; each press holds the dialog thread 50 ms.
class Presser {
public:
  Presser(Session& session, std::chrono::milliseconds interval) : session_(session) {
    thread_ = std::thread([this, interval] {
      NameCurrentThread("bench-presser");
      auto next = SteadyClock::now();
      while (!stop_.load()) {
        next += interval;
        std::this_thread::sleep_until(next);
        session_.Probe().Post([this] {
          session_.Press(IDC_TRANSMIT);
          presses_.fetch_add(1);
        });
      }
    });
  }
  Presser(const Presser&) = delete;
  Presser& operator=(const Presser&) = delete;
  ~Presser() { Stop(); }
  void Stop() {
    if (thread_.joinable()) {
      stop_.store(true);
      thread_.join();
    }
  }
  int Presses() const { return presses_.load(); }

private:
  Session& session_;
  std::atomic<bool> stop_{false};
  std::atomic<int> presses_{0};
  std::thread thread_;
};

CeilingResult RunCeiling(Session& session, const Durations& d) {
  auto& sim = session.Sim();
  auto& probe = session.Probe();
  probe.SetLoadLength(0);
  probe.SetRecordShown(true);
  CeilingResult result;
  const Mark mark = MarkNow(session);

  DelayCollector collector(session);
  Presser presser(session, std::chrono::milliseconds(100));
  session.AdoptHarnessThreads();
  CpuMeter meter(session.ThreadGroups());
  meter.Start();
  const auto loadStart = SteadyClock::now();
  sim.StartReportLoad(kBenchSerial, kBusCeiling, 0);
  session.RunFor(d.ceiling);
  meter.Stop();
  presser.Stop();
  sim.StopReportLoad(kBenchSerial);
  // The load makes floor(elapsed x rate) reports; what the driver's queue had
  // no room for is not counted as queued.
  result.made =
      static_cast<std::uint64_t>(Seconds(SteadyClock::now() - loadStart).count() * kBusCeiling);
  const bool drained = Drain(session);
  // Presses still posted run before the last figures are read.
  session.RunFor(std::chrono::milliseconds(200));
  collector.Stop();
  probe.SetRecordShown(false);

  result.seconds = meter.WallSeconds();
  result.sent = sim.ReportsSent(kBenchSerial) - mark.sent;
  result.counted = probe.Count() - mark.count;
  if (drained) {
    result.noneLost = NoneLostSince(session, mark, result.why);
  } else {
    // The last report shown is not the last one made, so the numbers say
    // nothing yet: the queue and the load's own count do.
    std::ostringstream out;
    out << "about " << (result.made > result.sent ? result.made - result.sent : 0)
        << " dropped by a full driver queue, " << result.sent - result.counted
        << " still queued 10 s after the load stopped";
    result.why = out.str();
  }
  result.presses = presser.Presses();
  result.processCpu = meter.ProcessShare();
  result.programCpu = meter.GroupShare("program");
  result.simulatorCpu = meter.GroupShare("simulator");
  result.harnessCpu = meter.GroupShare("harness");
  result.dialogCpu = meter.GroupShare("dialog");
  result.workersCpu = meter.GroupShare("workers");
  result.hostCpu = meter.GroupShare("host");
  result.shownDelay = SpreadOf(collector.shown);
  result.staleness = SpreadOf(collector.stale);
  result.unmeasured = collector.unmeasured;
  return result;
}

// ---- trace-record -----------------------------------------------------------------

// The by-identifier view gets as many rows as a busy vehicle bus has.
constexpr std::uint32_t kTraceIdentifiers = 2000;

// CPU of one stretch by the threads' own clocks, as shares of one core.
struct CpuShares {
  double seconds = 0;
  double process = 0, program = 0, dialog = 0, workers = 0, host = 0, recorder = 0;
  double simulator = 0, harness = 0;
  // Threads no group knows: started by the GUI library meanwhile (its
  // painting's thread pool), so the program's.
  [[nodiscard]] double Other() const { return process - program - simulator - harness; }
  // The whole program: the process less the simulator and the harness.
  [[nodiscard]] double WholeProgram() const { return process - simulator - harness; }
};

CpuShares SharesOf(const CpuMeter& meter) {
  CpuShares c;
  c.seconds = meter.WallSeconds();
  c.process = meter.ProcessShare();
  c.program = meter.GroupShare("program");
  c.dialog = meter.GroupShare("dialog");
  c.workers = meter.GroupShare("workers");
  c.host = meter.GroupShare("host");
  c.recorder = meter.GroupShare("recorder");
  c.simulator = meter.GroupShare("simulator");
  c.harness = meter.GroupShare("harness");
  return c;
}

// What a recorded file holds of the load, whose frames carry the load's
// sequence in data bytes 0..3 and 55 AA 55 AA after it.
struct FileCheck {
  bool read = false;
  std::string error;
  std::uintmax_t bytes = 0;
  std::uint64_t records = 0;  // every record read back
  std::uint64_t loadFrames = 0;
  std::uint64_t skipped = 0;  // lines the reader could not take
  std::uint64_t missing = 0;  // sequences of the load not in the file
  std::uint64_t outOfOrder = 0;
};

class SequenceCheck {
public:
  SequenceCheck(FileCheck& check, std::int64_t first) : check_(check), next_(first) {}

  void Take(const trace::TraceRecord& r) {
    ++check_.records;
    const bool load = r.length == 8 && r.present == 8 && r.data[4] == 0x55 && r.data[5] == 0xAA &&
                      r.data[6] == 0x55 && r.data[7] == 0xAA;
    if (!load) {
      return;
    }
    ++check_.loadFrames;
    const std::int64_t seq = (std::int64_t{r.data[0]} << 24) | (std::int64_t{r.data[1]} << 16) |
                             (std::int64_t{r.data[2]} << 8) | std::int64_t{r.data[3]};
    if (seq == next_) {
      ++next_;
    } else if (seq > next_) {
      check_.missing += static_cast<std::uint64_t>(seq - next_);
      next_ = seq + 1;
    } else {
      ++check_.outOfOrder;
    }
  }

  // The load's last sequence: what never came is missing.
  void End(std::int64_t last) {
    if (next_ <= last) {
      check_.missing += static_cast<std::uint64_t>(last - next_ + 1);
    }
  }

private:
  FileCheck& check_;
  std::int64_t next_;
};

// Reads the file back with the program's own readers: candump lines one at a
// time (a ten-minute file holds millions), other readable formats whole.
FileCheck ReadBack(const std::filesystem::path& path, std::int64_t first, std::int64_t last) {
  FileCheck check;
  std::error_code error;
  check.bytes = std::filesystem::file_size(path, error);
  const auto format = trace::FormatForPath(path.string());
  if (!format || !trace::CanRead(*format)) {
    check.error = "no reader for this format here";
    return check;
  }
  SequenceCheck sequence(check, first);
  if (*format == trace::TraceFormat::Candump) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      check.error = "cannot open " + path.string();
      return check;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      trace::TraceRecord record;
      if (trace::ParseCandumpLine(line, record) != nullptr) {
        ++check.skipped;
        continue;
      }
      sequence.Take(record);
    }
  } else {
    const trace::ReadResult result = trace::ReadTraceFile(path.string());
    if (!result.error.empty()) {
      check.error = result.error;
      return check;
    }
    check.skipped = result.skippedCount;
    for (const trace::TraceRecord& record : result.records) {
      sequence.Take(record);
    }
  }
  sequence.End(last);
  check.read = true;
  return check;
}

struct TraceRecordResult {
  std::string error;  // set when the scenario could not run
  // The trace window closed and nothing recorded (the store is fed all the same).
  CpuShares closed;
  Spread closedDelay;
  bool closedNoneLost = false;
  std::string closedWhy;
  // The trace window open and recording: both halves, and each.
  CpuShares open, chronological, byIdentifier;
  Spread openDelay;
  std::uint64_t made = 0, sent = 0, counted = 0;
  bool noneLost = false;
  std::string why;
  bool followed = false;
  std::size_t idRows = 0;
  std::string status;
  RecordingStatus beforeStop, afterStop;
  std::filesystem::path file;
  FileCheck check;
  Memory memory;
  // Names of the threads no group knows, as the kernel has them.
  std::string otherThreads;
};

std::string OtherThreadNames(const Session& session) {
  std::set<ThreadId> known;
  for (const CpuMeter::Group& group : session.ThreadGroups()) {
    known.insert(group.threads.begin(), group.threads.end());
  }
  std::map<std::string, int> names;
  for (const ThreadId thread : ProcessThreads()) {
    if (known.count(thread) == 0) {
      ++names[ThreadName(thread)];
    }
  }
  std::string out;
  for (const auto& [name, count] : names) {
    out += (out.empty() ? "" : ", ") + name + " x" + std::to_string(count);
  }
  return out.empty() ? "none" : out;
}

std::string NarrowStatus(const std::wstring& text) {
  std::string out = Narrow(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

TraceRecordResult RunTraceRecord(Session& session, const Durations& d, const std::string& format) {
  auto& sim = session.Sim();
  auto& probe = session.Probe();
  Host& host = session.WindowHost();
  TraceController& trace = session.Dialog().Trace();
  probe.SetLoadLength(8);
  probe.SetRecordShown(true);
  TraceRecordResult result;

  DelayCollector collector(session);
  session.AdoptHarnessThreads();
  {
    const Mark mark = MarkNow(session);
    CpuMeter meter(session.ThreadGroups());
    meter.Start();
    sim.StartReportLoad(kBenchSerial, kBusCeiling, 8, kTraceIdentifiers);
    session.RunFor(d.traceBaseline);
    meter.Stop();
    sim.StopReportLoad(kBenchSerial);
    const bool drained = Drain(session);
    result.closedNoneLost = NoneLostSince(session, mark, result.closedWhy) && drained;
    result.closed = SharesOf(meter);
    DelayCollector::Samples samples = collector.Take();
    result.closedDelay = SpreadOf(samples.shown);
  }

  // Opened from the Trace menu as a user opens it; the recording started as
  // "Record to File..." starts it once its file dialog has given the name.
  session.PickMenu(IDM_TRACE_SHOW);
  session.RunFor(std::chrono::milliseconds(300));
  if (!host.TraceWindowShown()) {
    result.error = "the trace window did not open (this host has none)";
    return result;
  }
  host.ShowTraceView(0);
  std::string folder = (std::filesystem::temp_directory_path() / "tarvik-trace-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    result.error = "cannot make a temporary folder";
    return result;
  }
  result.file = std::filesystem::path(folder) / ("trace-record." + format);
  const std::set<ThreadId> before = ProcessThreads();
  if (!trace.StartRecording(result.file)) {
    result.error = "recording did not start: " + Narrow(trace.Recording().error);
    return result;
  }
  std::set<ThreadId> writer;
  for (const ThreadId thread : ProcessThreads()) {
    if (before.count(thread) == 0) {
      writer.insert(thread);
    }
  }
  session.AdoptProgramThreads("recorder", writer);
  session.RunFor(std::chrono::milliseconds(200));
  collector.Take();

  const Mark mark = MarkNow(session);
  CpuMeter whole(session.ThreadGroups());
  CpuMeter first(session.ThreadGroups());
  CpuMeter second(session.ThreadGroups());
  whole.Start();
  first.Start();
  const auto loadStart = SteadyClock::now();
  sim.StartReportLoad(kBenchSerial, kBusCeiling, 8, kTraceIdentifiers);
  session.RunFor(d.traceRecord / 2);
  first.Stop();
  result.followed = host.TraceFollowsNewest();
  host.ShowTraceView(1);
  second.Start();
  session.RunFor(d.traceRecord / 2);
  second.Stop();
  whole.Stop();
  sim.StopReportLoad(kBenchSerial);
  result.made =
      static_cast<std::uint64_t>(Seconds(SteadyClock::now() - loadStart).count() * kBusCeiling);
  const bool drained = Drain(session);
  result.noneLost = NoneLostSince(session, mark, result.why) && drained;
  result.sent = sim.ReportsSent(kBenchSerial) - mark.sent;
  result.counted = probe.Count() - mark.count;
  const std::int64_t lastSeq = probe.LastSeq();
  collector.Stop();
  probe.SetRecordShown(false);
  DelayCollector::Samples samples = collector.Take();
  result.openDelay = SpreadOf(samples.shown);
  result.open = SharesOf(whole);
  result.chronological = SharesOf(first);
  result.byIdentifier = SharesOf(second);
  result.otherThreads = OtherThreadNames(session);
  result.idRows = trace.Ids().RowCount();
  result.status = NarrowStatus(trace.StatusText());
  // The writer writes at least every 200 ms; then "Stop Recording" ends the file.
  session.RunFor(std::chrono::milliseconds(500));
  result.beforeStop = trace.Recording();
  session.PickMenu(IDM_TRACE_STOP_RECORD);
  result.afterStop = trace.Recording();
  result.memory = ProcessMemory();
  result.check = ReadBack(result.file, mark.lastSeq + 1, lastSeq);
  if (std::getenv("TARVIK_BENCH_KEEP_TRACE") == nullptr) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
  return result;
}

void PrintShares(const char* name, const CpuShares& c) {
  std::printf(
      "  %-22s %5.0f s: whole program %.2f %% (dialog %.2f, workers %.2f, recorder %.2f, "
      "host %.2f, GUI helpers %.2f); simulator %.2f, harness %.2f; process %.2f %%\n",
      name, c.seconds, 100 * c.WholeProgram(), 100 * c.dialog, 100 * c.workers, 100 * c.recorder,
      100 * c.host, 100 * c.Other(), 100 * c.simulator, 100 * c.harness, 100 * c.process);
}

void PrintTraceRecord(const TraceRecordResult& r, const std::string& format) {
  std::printf(
      "trace-record (21,277 reports/s of 8 bytes over %u identifiers, recorded to .%s; goals: "
      "every frame counted in the file, the program under 6 %% of a core)\n",
      kTraceIdentifiers, format.c_str());
  if (!r.error.empty()) {
    std::printf("  not run: %s\n", r.error.c_str());
    return;
  }
  PrintShares("trace window closed", r.closed);
  PrintShares("open, chronological", r.chronological);
  PrintShares("open, by identifier", r.byIdentifier);
  PrintShares("open and recording", r.open);
  std::printf("  the trace window's share of the dialog thread: %.2f %% of a core\n",
              100 * (r.open.dialog - r.closed.dialog));
  std::printf("  threads of no group (GUI helpers): %s\n", r.otherThreads.c_str());
  std::printf("  window closed: %s\n", r.closedNoneLost ? "none lost" : r.closedWhy.c_str());
  std::printf(
      "  recording: about %llu made, %llu queued, %llu counted, %s; the chronological view %s\n",
      static_cast<unsigned long long>(r.made), static_cast<unsigned long long>(r.sent),
      static_cast<unsigned long long>(r.counted), r.noneLost ? "none lost" : r.why.c_str(),
      r.followed ? "followed the newest row" : "had LEFT the newest row");
  std::printf(
      "  recorder: %llu written, %llu dropped before Stop Recording; %llu written, %llu dropped "
      "after%s%s\n",
      static_cast<unsigned long long>(r.beforeStop.written),
      static_cast<unsigned long long>(r.beforeStop.overflow),
      static_cast<unsigned long long>(r.afterStop.written),
      static_cast<unsigned long long>(r.afterStop.overflow), r.afterStop.error.empty() ? "" : ": ",
      Narrow(r.afterStop.error).c_str());
  const FileCheck& f = r.check;
  if (f.read) {
    const bool all = f.loadFrames == r.counted && f.missing == 0 && f.outOfOrder == 0;
    std::printf(
        "  file: %.1f MiB, %llu records read back (%llu of the load, %llu lines skipped): %llu "
        "missing, %llu out of order -> %s\n",
        static_cast<double>(f.bytes) / (1024.0 * 1024.0),
        static_cast<unsigned long long>(f.records), static_cast<unsigned long long>(f.loadFrames),
        static_cast<unsigned long long>(f.skipped), static_cast<unsigned long long>(f.missing),
        static_cast<unsigned long long>(f.outOfOrder), Met(all));
  } else {
    std::printf("  file: %.1f MiB, not read back: %s\n",
                static_cast<double>(f.bytes) / (1024.0 * 1024.0), f.error.c_str());
  }
  std::printf("  whole program, open and recording: %.2f %% of a core -> %s\n",
              100 * r.open.WholeProgram(), Met(r.open.WholeProgram() < 0.06));
  std::printf(
      "  delay of shown reports ms, closed: p50 %.2f p99 %.2f max %.2f (%zu); open: p50 %.2f "
      "p99 %.2f max %.2f (%zu)\n",
      r.closedDelay.p50, r.closedDelay.p99, r.closedDelay.max, r.closedDelay.samples,
      r.openDelay.p50, r.openDelay.p99, r.openDelay.max, r.openDelay.samples);
  std::printf("  by identifier: %zu rows; status line: %s; RSS %.1f MiB (peak %.1f)\n", r.idRows,
              r.status.c_str(), static_cast<double>(r.memory.rssKiB) / 1024.0,
              static_cast<double>(r.memory.peakKiB) / 1024.0);
}

// ---- trace-decode -----------------------------------------------------------------

// The trace window's size while decoding: wide enough that the Signals column
// is in sight after the trace's own ones, as on a desktop screen.
constexpr int kDecodeWidth = 1800;
constexpr int kDecodeHeight = 900;

struct RssSample {
  double seconds = 0;
  Memory memory;
};

struct DecodeSide {
  std::string error;  // set when the side could not run
  bool database = false;
  CpuShares cpu;
  std::uint64_t made = 0, sent = 0, counted = 0, stored = 0;
  bool noneLost = false;
  std::string why;
  bool followed = false;
  int signalsPixels = 0;
  std::size_t plotted = 0;
  double plotSetupMs = 0;  // opening the plot and ticking its signals
  bool plotFollowed = false;
  std::size_t plotPoints = 0;
  std::size_t idRows = 0, idRowsUnnamed = 0;
  std::vector<RssSample> rss;
  // Names of the threads there before the dialog (an earlier dialog's GUI
  // helpers), and of those no group knows.
  std::string hostThreads, otherThreads;
};

struct DecodeFile {
  std::string folder;
  std::filesystem::path dbc;
  std::vector<std::pair<std::string, std::string>> plotted;
};

DecodeSide RunDecodeSide(Session& session, Seconds duration, const DecodeFile* file) {
  auto& sim = session.Sim();
  auto& probe = session.Probe();
  Host& host = session.WindowHost();
  TraceController& trace = session.Dialog().Trace();
  probe.SetLoadLength(8);
  DecodeSide side;
  side.database = file != nullptr;
  session.PickMenu(IDM_TRACE_SHOW);
  session.RunFor(std::chrono::milliseconds(300));
  if (!host.TraceWindowShown()) {
    side.error = "the trace window did not open (this host has none)";
    return side;
  }
  host.SizeTraceWindow(kDecodeWidth, kDecodeHeight);
  host.ShowTraceView(0);
  if (file != nullptr) {
    // What "Load Database..." does once its file dialog has given the name.
    if (!trace.LoadDatabase(file->dbc) || trace.Database() == nullptr) {
      side.error = "the database did not load";
      return side;
    }
    if (!trace.Database()->problems.empty()) {
      side.error = "the database loaded with problems: line " +
                   std::to_string(trace.Database()->problems.front().line) + ": " +
                   trace.Database()->problems.front().text;
      return side;
    }
    session.RunFor(std::chrono::milliseconds(200));
    if (!file->plotted.empty()) {
      const auto ticking = SteadyClock::now();
      side.plotted = host.PlotSignals(file->plotted);
      side.plotSetupMs = MillisBetween(ticking, SteadyClock::now());
    }
  }
  session.RunFor(std::chrono::milliseconds(300));
  session.AdoptHarnessThreads();

  const Mark mark = MarkNow(session);
  const std::uint64_t stored0 = trace.Store().Appended();
  CpuMeter meter(session.ThreadGroups());
  meter.Start();
  const auto loadStart = SteadyClock::now();
  auto nextSample = loadStart;
  sim.StartReportLoad(kBenchSerial, kBusCeiling, 8, kTraceIdentifiers);
  session.RunFor(
      duration,
      [&] {
        const auto now = SteadyClock::now();
        if (now >= nextSample) {
          side.rss.push_back({Seconds(now - loadStart).count(), ProcessMemory()});
          nextSample += std::chrono::seconds(10);
        }
      },
      std::chrono::milliseconds(500));
  meter.Stop();
  side.followed = host.TraceFollowsNewest();
  side.signalsPixels = host.TraceSignalsColumnInSight();
  side.plotFollowed = host.PlotFollows();
  side.plotPoints = host.PlotPoints();
  if (const char* stem = std::getenv("TARVIK_BENCH_PICTURES")) {
    host.SaveTracePictures(std::string(stem) + (file != nullptr ? "-with" : "-without"));
  }
  sim.StopReportLoad(kBenchSerial);
  side.made =
      static_cast<std::uint64_t>(Seconds(SteadyClock::now() - loadStart).count() * kBusCeiling);
  const bool drained = Drain(session);
  side.rss.push_back({Seconds(SteadyClock::now() - loadStart).count(), ProcessMemory()});
  side.noneLost = NoneLostSince(session, mark, side.why) && drained;
  if (!drained) {
    side.why += "the window had not caught up 10 s after the load stopped; ";
  }
  side.sent = sim.ReportsSent(kBenchSerial) - mark.sent;
  side.counted = probe.Count() - mark.count;
  side.stored = trace.Store().Appended() - stored0;
  if (side.stored != side.sent) {
    side.noneLost = false;
    side.why += "the trace store took " + std::to_string(side.stored) + " of " +
                std::to_string(side.sent) + "; ";
  }
  side.cpu = SharesOf(meter);
  side.otherThreads = OtherThreadNames(session);
  std::map<std::string, int> hostNames;
  for (const CpuMeter::Group& group : session.ThreadGroups()) {
    if (group.name == "host") {
      for (const ThreadId thread : group.threads) {
        ++hostNames[ThreadName(thread)];
      }
    }
  }
  for (const auto& [threadName, count] : hostNames) {
    side.hostThreads +=
        (side.hostThreads.empty() ? "" : ", ") + threadName + " x" + std::to_string(count);
  }
  side.idRows = trace.Ids().RowCount();
  if (file != nullptr) {
    // Every identifier of the load has its message in the database.
    for (std::size_t row = 0; row < side.idRows; ++row) {
      side.idRowsUnnamed += trace.IdMessageName(row).empty() ? 1U : 0U;
    }
  }
  return side;
}

void PrintDecodeSide(const DecodeSide& s) {
  const char* name = s.database ? "with database" : "without";
  if (!s.error.empty()) {
    std::printf("  %-14s not run: %s\n", name, s.error.c_str());
    return;
  }
  std::printf(
      "  %-14s %4.0f s: whole program %.2f %% (dialog %.2f, workers %.2f, host %.2f, GUI "
      "helpers %.2f); simulator %.2f; process %.2f %%\n",
      name, s.cpu.seconds, 100 * s.cpu.WholeProgram(), 100 * s.cpu.dialog, 100 * s.cpu.workers,
      100 * s.cpu.host, 100 * s.cpu.Other(), 100 * s.cpu.simulator, 100 * s.cpu.process);
  std::printf(
      "                 about %llu made, %llu queued, %llu counted, %llu stored: %s; newest row "
      "%s; Signals column %d px in sight\n",
      static_cast<unsigned long long>(s.made), static_cast<unsigned long long>(s.sent),
      static_cast<unsigned long long>(s.counted), static_cast<unsigned long long>(s.stored),
      s.noneLost ? "none missing" : s.why.c_str(), s.followed ? "followed" : "LEFT",
      s.signalsPixels);
  if (s.database) {
    std::printf(
        "                 plot: %zu signals (opened and ticked in %.0f ms), %s, %zu points; by "
        "identifier: %zu rows, %zu without a message\n",
        s.plotted, s.plotSetupMs, s.plotFollowed ? "following" : "NOT following", s.plotPoints,
        s.idRows, s.idRowsUnnamed);
  }
  std::printf("                 threads: host %s; of no group %s\n",
              s.hostThreads.empty() ? "none" : s.hostThreads.c_str(), s.otherThreads.c_str());
  std::printf("                 RSS MiB at s:");
  for (const RssSample& r : s.rss) {
    std::printf(" %.0f:%.1f", r.seconds, static_cast<double>(r.memory.rssKiB) / 1024.0);
  }
  std::printf("\n");
}

struct DecodeResult {
  std::string error;
  std::size_t plotSignals = 0;
  std::vector<DecodeSide> sides;  // in the order run
};

void PrintDecode(const DecodeResult& r) {
  std::printf(
      "trace-decode (21,277 reports/s of 8 bytes over %u identifiers, the trace window open "
      "at %dx%d, chronological view following; with database: %u messages, the Signals column "
      "in sight, the plot following %zu signals; goals: with/without <= 1.3, none missing)\n",
      kTraceIdentifiers, kDecodeWidth, kDecodeHeight, kTraceIdentifiers, r.plotSignals);
  if (!r.error.empty()) {
    std::printf("  not run: %s\n", r.error.c_str());
    return;
  }
  double with = 0, without = 0;
  int withRuns = 0, withoutRuns = 0;
  bool allWell = true;
  for (const DecodeSide& s : r.sides) {
    PrintDecodeSide(s);
    if (!s.error.empty()) {
      allWell = false;
      continue;
    }
    allWell = allWell && s.noneLost && s.followed &&
              (!s.database || (s.signalsPixels > 0 && s.plotted == r.plotSignals &&
                               (r.plotSignals == 0 || s.plotFollowed) && s.idRowsUnnamed == 0));
    (s.database ? with : without) += s.cpu.WholeProgram();
    ++(s.database ? withRuns : withoutRuns);
  }
  if (withRuns > 0 && withoutRuns > 0 && without > 0) {
    const double ratio = (with / withRuns) / (without / withoutRuns);
    std::printf(
        "  mean whole program: with %.2f %%, without %.2f %% of a core: with/without x%.2f -> "
        "%s\n",
        100 * with / withRuns, 100 * without / withoutRuns, ratio, Met(ratio <= 1.3));
  }
  std::printf("  none missing, views and plot as set up: %s\n", Met(allWell));
}

// ---- idle -----------------------------------------------------------------------

struct IdleResult {
  double processCpu = 0, programCpu = 0, simulatorCpu = 0;
  double dialogCpu = 0, workersCpu = 0, hostCpu = 0;
  Memory memory;
};

IdleResult RunIdle(Session& session, const Durations& d) {
  CpuMeter meter(session.ThreadGroups());
  meter.Start();
  session.RunFor(d.idle);
  meter.Stop();
  IdleResult result;
  result.processCpu = meter.ProcessShare();
  result.programCpu = meter.GroupShare("program");
  result.simulatorCpu = meter.GroupShare("simulator");
  result.dialogCpu = meter.GroupShare("dialog");
  result.workersCpu = meter.GroupShare("workers");
  result.hostCpu = meter.GroupShare("host");
  result.memory = ProcessMemory();
  return result;
}

// ---- the run --------------------------------------------------------------------

struct ModeResults {
  ReportDisplay display;
  std::optional<RateResult> rate;
  std::optional<CeilingResult> ceiling;
  std::optional<IdleResult> idleNoDevice, idleSilent;
  std::optional<TraceRecordResult> traceRecord;
  std::optional<DecodeResult> traceDecode;
};

struct Options {
  std::string host = "memory";
  std::vector<ReportDisplay> displays{ReportDisplay::Deferred, ReportDisplay::Direct};
  bool rate = true, ceiling = true, idle = true, traceRecord = false, traceDecode = false;
  // trace-decode: the runs without and with the database, or one of them.
  bool decodeWithout = true, decodeWith = true;
  std::optional<int> rounds;
  std::size_t plotSignals = 8;
  std::string writeDatabase;
  bool full = false;
  std::uint8_t length = 8;
  std::optional<double> traceSeconds;
  std::string recordFormat = "log";
};

// The sides in turn, round after round, the first side of each round the
// other one than the round before's, each on a fresh dialog and simulator.
template <typename RunSession>
DecodeResult RunTraceDecode(const Options& options, const Durations& d, RunSession run) {
  DecodeResult result;
  DecodeFile file;
  file.folder = (std::filesystem::temp_directory_path() / "tarvik-decode-XXXXXX").string();
  if (mkdtemp(file.folder.data()) == nullptr) {
    result.error = "cannot make a temporary folder";
    return result;
  }
  const std::vector<BenchIdentifier> ids = LoadIdentifiers(kTraceIdentifiers);
  file.dbc = std::filesystem::path(file.folder) / "bench.dbc";
  result.plotSignals = options.plotSignals;
  file.plotted = BenchPlotSignals(ids, options.plotSignals);
  {
    std::ofstream out(file.dbc, std::ios::binary);
    out << MakeBenchDatabase(ids);
    if (!out.flush()) {
      result.error = "cannot write " + file.dbc.string();
      return result;
    }
  }
  std::error_code size;
  std::printf("  trace-decode: %d rounds of %.0f s a side; database %s, %.0f KiB\n", d.decodeRounds,
              d.traceDecode.count(), file.dbc.string().c_str(),
              static_cast<double>(std::filesystem::file_size(file.dbc, size)) / 1024.0);
  std::fflush(stdout);
  // Qt starts the pool of threads its raster engine fills large areas with
  // only once some window needs it, and keeps them: a short side with
  // everything open first, not counted, puts every side counted on a process
  // that has them.
  run("trace-decode warm-up", [&](Session& session) {
    const DecodeSide warm = RunDecodeSide(session, Seconds(3), &file);
    std::printf("  warm-up: %s\n", warm.error.empty() ? "done" : warm.error.c_str());
    std::fflush(stdout);
  });
  for (int round = 0; round < d.decodeRounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const bool with = (k == 0) == (round % 2 == 1);
      if (with ? !options.decodeWith : !options.decodeWithout) {
        continue;
      }
      run(with ? "trace-decode with database" : "trace-decode without", [&](Session& session) {
        result.sides.push_back(RunDecodeSide(session, d.traceDecode, with ? &file : nullptr));
        PrintDecodeSide(result.sides.back());
        std::fflush(stdout);
      });
    }
  }
  std::error_code error;
  std::filesystem::remove_all(file.folder, error);
  return result;
}

std::unique_ptr<Host> MakeHost(const std::string& name, int& argc, char** argv) {
#ifdef TARVIK_BENCH_WITH_QT
  if (name == "qt") {
    return MakeQtHost(argc, argv);
  }
#else
  (void)argc, (void)argv;
#endif
  if (name == "memory") {
    return MakeMemoryHost();
  }
  return nullptr;
}

void PrintSummary(const Options& options, const std::vector<ModeResults>& all) {
  std::printf("\n== summary ==\n");
  const ModeResults* deferred = nullptr;
  const ModeResults* direct = nullptr;
  for (const auto& r : all) {
    (r.display == ReportDisplay::Deferred ? deferred : direct) = &r;
  }
  if (options.rate) {
    std::printf("rate (%u-byte reports; goal >= 100,000 reports/s sustained, none lost)\n",
                unsigned{options.length});
    for (const auto& r : all) {
      if (!r.rate) {
        continue;
      }
      const double kept = r.rate->sustained ? r.rate->sustained->achieved : 0.0;
      std::printf("  %-8s as fast as read %10.0f/s  sustained %10.0f/s  %s\n",
                  DisplayName(r.display), r.rate->readRate, kept, Met(kept >= 100000.0));
    }
    if (deferred && direct && deferred->rate && direct->rate && direct->rate->readRate > 0) {
      std::printf("  deferred/direct: as fast as read x%.1f\n",
                  deferred->rate->readRate / direct->rate->readRate);
    }
  }
  if (options.ceiling) {
    std::printf(
        "ceiling (21,277 reports/s, Transmit held 50 ms of every 100 ms; goals: none lost, "
        "<= 5 %% of a core, p99 <= 20 ms)\n");
    for (const auto& r : all) {
      if (!r.ceiling) {
        continue;
      }
      const auto& c = *r.ceiling;
      std::printf(
          "  %-8s %.0f s, about %llu made, %llu queued, %llu counted, %s; presses %d\n"
          "           CPU of a core: process %.2f %%, program %.2f %% (dialog %.2f, workers %.2f, "
          "host %.2f), simulator %.2f %%, harness %.2f %% -> %s\n"
          "           delay of shown reports ms: p50 %.2f p99 %.2f max %.2f (%zu shown) -> %s\n"
          "           until shown or overtaken ms: p50 %.2f p99 %.2f max %.2f (%zu reports, %zu "
          "unmeasured)\n",
          DisplayName(r.display), c.seconds, static_cast<unsigned long long>(c.made),
          static_cast<unsigned long long>(c.sent), static_cast<unsigned long long>(c.counted),
          c.noneLost ? "none lost" : c.why.c_str(), c.presses, 100 * c.processCpu,
          100 * c.programCpu, 100 * c.dialogCpu, 100 * c.workersCpu, 100 * c.hostCpu,
          100 * c.simulatorCpu, 100 * c.harnessCpu, Met(c.programCpu <= 0.05), c.shownDelay.p50,
          c.shownDelay.p99, c.shownDelay.max, c.shownDelay.samples, Met(c.shownDelay.p99 <= 20.0),
          c.staleness.p50, c.staleness.p99, c.staleness.max, c.staleness.samples, c.unmeasured);
    }
    if (deferred && direct && deferred->ceiling && direct->ceiling &&
        deferred->ceiling->programCpu > 0) {
      std::printf("  direct/deferred: program CPU x%.1f, p99 delay x%.1f\n",
                  direct->ceiling->programCpu / deferred->ceiling->programCpu,
                  deferred->ceiling->shownDelay.p99 > 0
                      ? direct->ceiling->shownDelay.p99 / deferred->ceiling->shownDelay.p99
                      : 0.0);
    }
  }
  for (const auto& r : all) {
    if (r.traceRecord) {
      PrintTraceRecord(*r.traceRecord, options.recordFormat);
    }
    if (r.traceDecode) {
      PrintDecode(*r.traceDecode);
    }
  }
  if (options.idle) {
    std::printf("idle (goal <= 0.2 %% of a core; RSS is this whole harness process)\n");
    for (const auto& r : all) {
      for (const auto* idle : {&r.idleNoDevice, &r.idleSilent}) {
        if (!*idle) {
          continue;
        }
        const auto& i = **idle;
        std::printf(
            "  %-8s %-14s CPU process %.3f %%, program %.3f %% (dialog %.3f, workers %.3f, "
            "host %.3f), simulator %.3f %% -> %s; RSS %.1f MiB (peak %.1f)\n",
            DisplayName(r.display), idle == &r.idleNoDevice ? "no device" : "silent device",
            100 * i.processCpu, 100 * i.programCpu, 100 * i.dialogCpu, 100 * i.workersCpu,
            100 * i.hostCpu, 100 * i.simulatorCpu, Met(i.programCpu <= 0.002),
            static_cast<double>(i.memory.rssKiB) / 1024.0,
            static_cast<double>(i.memory.peakKiB) / 1024.0);
      }
    }
  }
}

int Main(int argc, char** argv) {
  Options options;
#ifdef TARVIK_BENCH_WITH_QT
  options.host = "qt";
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--host") {
      options.host = value();
    } else if (arg == "--display") {
      const std::string v = value();
      options.displays.clear();
      if (v == "both" || v == "deferred") {
        options.displays.push_back(ReportDisplay::Deferred);
      }
      if (v == "both" || v == "direct") {
        options.displays.push_back(ReportDisplay::Direct);
      }
    } else if (arg == "--scenario") {
      std::string v = value();
      v.insert(v.begin(), ',');
      v.push_back(',');
      options.rate = v.find(",rate,") != std::string::npos;
      options.ceiling = v.find(",ceiling,") != std::string::npos;
      options.idle = v.find(",idle,") != std::string::npos;
      options.traceRecord = v.find(",trace-record,") != std::string::npos;
      options.traceDecode = v.find(",trace-decode,") != std::string::npos;
    } else if (arg == "--database") {
      const std::string v = value();
      options.decodeWithout = v == "both" || v == "without";
      options.decodeWith = v == "both" || v == "with";
    } else if (arg == "--plot-signals") {
      options.plotSignals = static_cast<std::size_t>(std::max(0, std::atoi(value().c_str())));
    } else if (arg == "--rounds") {
      options.rounds = std::atoi(value().c_str());
    } else if (arg == "--write-database") {
      options.writeDatabase = value();
    } else if (arg == "--full") {
      options.full = true;
    } else if (arg == "--length") {
      options.length = value() == "0" ? 0 : 8;
    } else if (arg == "--trace-seconds") {
      options.traceSeconds = std::atof(value().c_str());
    } else if (arg == "--record-format") {
      options.recordFormat = value();
    } else if (arg == "-h" || arg == "--help") {
      std::printf(
          "usage: %s [--host qt|memory] [--display both|deferred|direct]\n"
          "          [--scenario rate,ceiling,idle,trace-record,trace-decode] [--full]\n"
          "          [--length 0|8] [--trace-seconds N] [--record-format log|asc|pcapng|csv]\n"
          "          [--database both|with|without] [--rounds N] [--plot-signals N]\n"
          "          [--write-database FILE]\n",
          argv[0]);
      return 0;
    } else if (arg.rfind("-platform", 0) != 0 && arg.rfind('-', 0) == 0) {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  Durations d;
  if (options.full) {
    d = Durations{Seconds(10),  Seconds(30), Seconds(60),
                  Seconds(30),  7,           Seconds(60),
                  Seconds(600), Seconds(60), 3};
  }
  if (options.traceSeconds && *options.traceSeconds > 0) {
    d.traceRecord = Seconds(*options.traceSeconds);
    d.traceDecode = Seconds(*options.traceSeconds);
  }
  if (options.rounds) {
    d.decodeRounds = std::max(1, *options.rounds);
  }
  if (!options.decodeWith && !options.decodeWithout) {
    std::fprintf(stderr, "--database takes both, with or without\n");
    return 2;
  }
  if (!options.writeDatabase.empty()) {
    std::ofstream out(options.writeDatabase, std::ios::binary);
    out << MakeBenchDatabase(LoadIdentifiers(kTraceIdentifiers));
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", options.writeDatabase.c_str());
      return 1;
    }
    return 0;
  }
  if (!trace::FormatForPath("x." + options.recordFormat)) {
    std::fprintf(stderr, "no trace file format .%s\n", options.recordFormat.c_str());
    return 2;
  }

  NameCurrentThread("bench-dialog");
  std::unique_ptr<Host> host = MakeHost(options.host, argc, argv);
  if (!host) {
    std::fprintf(stderr, "no such host in this build: %s\n", options.host.c_str());
    return 2;
  }
  std::printf("host: %s; %s mode\n", host->Name().c_str(), options.full ? "full" : "quick");

  std::vector<ModeResults> all;
  bool failed = false;
  for (const ReportDisplay display : options.displays) {
    ModeResults results{display, {}, {}, {}, {}, {}, {}};
    std::printf("== %s display ==\n", DisplayName(display));
    std::fflush(stdout);
    // Each scenario on a fresh dialog and simulator. Init first, as a user
    // would: the adapter is then set up and running on an otherwise quiet bus.
    const auto run = [&](bool withAdapter, const char* name,
                         const std::function<void(Session&)>& body) {
      Session session(*host, {display, withAdapter});
      const bool present = session.Run([&] {
        if (withAdapter) {
          session.Press(IDC_INIT);
        }
        body(session);
      });
      if (!present) {
        std::printf("  %s: the adapter never showed up\n", name);
        failed = true;
      }
    };
    if (options.rate) {
      run(true, "rate", [&](Session& session) {
        std::printf("  rate:\n");
        results.rate = RunRate(session, d, options.length);
      });
    }
    if (options.ceiling) {
      run(true, "ceiling", [&](Session& session) {
        std::printf("  ceiling: %.0f s\n", d.ceiling.count());
        std::fflush(stdout);
        results.ceiling = RunCeiling(session, d);
      });
    }
    if (options.traceRecord && display == ReportDisplay::Deferred) {
      run(true, "trace-record", [&](Session& session) {
        std::printf(
            "  trace-record: %.0f s with the trace window closed, %.0f s open and "
            "recording\n",
            d.traceBaseline.count(), d.traceRecord.count());
        std::fflush(stdout);
        results.traceRecord = RunTraceRecord(session, d, options.recordFormat);
        if (!results.traceRecord->error.empty()) {
          failed = true;
        }
      });
    } else if (options.traceRecord) {
      std::printf(
          "  trace-record: the deferred display only (the direct one loses most at "
          "this rate)\n");
    }
    if (options.traceDecode && display == ReportDisplay::Deferred) {
      results.traceDecode =
          RunTraceDecode(options, d, [&](const char* name, auto body) { run(true, name, body); });
      for (const DecodeSide& side : results.traceDecode->sides) {
        failed = failed || !side.error.empty();
      }
      failed = failed || !results.traceDecode->error.empty();
    }
    if (options.idle) {
      run(false, "idle", [&](Session& session) { results.idleNoDevice = RunIdle(session, d); });
      run(true, "idle", [&](Session& session) { results.idleSilent = RunIdle(session, d); });
      std::printf("  idle: done\n");
    }
    all.push_back(std::move(results));
  }
  PrintSummary(options, all);
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  return tarvik::bench::Main(argc, argv);
}
