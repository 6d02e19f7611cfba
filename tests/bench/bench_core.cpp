// Reports per second through the receive path of the core, on one thread:
// reassembly (AppendReceived), decoding (DecodeReportFrame) and the display
// texts, for reports with 0 and 8 data bytes fed in 500-byte chunks, beside a
// minimal scanner as the floor. After the Google Benchmark table a summary
// gives reports/s, ns/report and the ratio to the scanner of the same size.
//
//   tarvik_bench_core                         all paths
//   tarvik_bench_core --benchmark_filter=Model
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CorePaths.h"
#include "base/Clock.h"
#include "res/TarvikResources.h"
#include "tests/support/FakeDriver.h"
#include "tests/support/MemoryWindow.h"
#include "ui/ReportDisplays.h"
#include "ui/TraceController.h"

namespace tarvik::bench {
namespace {

// 1000 reports of 18 or 26 bytes are a whole number of 500-byte chunks, so
// every pass starts and ends on a frame boundary.
constexpr std::uint32_t kReportsPerPass = 1000;

const std::vector<std::uint8_t>& Stream(std::uint8_t dataBytes) {
  static const std::vector<std::uint8_t> empty = MakeReportStream(kReportsPerPass, 0);
  static const std::vector<std::uint8_t> full = MakeReportStream(kReportsPerPass, 8);
  return dataBytes == 0 ? empty : full;
}

std::uint8_t DataBytes(const benchmark::State& state) {
  return static_cast<std::uint8_t>(state.range(0));
}

void Finish(benchmark::State& state, std::uint64_t frames, std::uint64_t bad) {
  const auto expected = static_cast<std::uint64_t>(state.iterations()) * kReportsPerPass;
  if (frames != expected || bad != 0) {
    state.SkipWithError("reports lost or corrupted on the way");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(expected));
}

void Scanner(benchmark::State& state) {
  const auto& stream = Stream(DataBytes(state));
  ScannerFloor scanner;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop
    FeedInChunks(stream, [&](const std::uint8_t* p, std::uint32_t n) { scanner.Feed(p, n); });
    benchmark::DoNotOptimize(scanner.frames);
  }
  Finish(state, scanner.frames, scanner.corrupted);
}

// `afterChunk` runs after each chunk, as the receiver's end of turn; `afterPass`
// after every 1000 reports.
template <typename Sink, typename AfterChunk, typename AfterPass>
void Drive(benchmark::State& state, Sink& sink, AfterChunk afterChunk, AfterPass afterPass) {
  const auto& stream = Stream(DataBytes(state));
  auto buffer = std::make_unique<ReceiveBuffer>();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop
    FeedInChunks(stream, [&](const std::uint8_t* p, std::uint32_t n) {
      buffer->AppendReceived(p, n, sink);
      afterChunk();
    });
    afterPass();
    benchmark::ClobberMemory();
  }
  Finish(state, sink.tally.frames,
         sink.tally.corrupted + sink.tally.errors + sink.tally.bufferErrors);
}

template <typename Sink>
void Drive(benchmark::State& state, Sink& sink) {
  Drive(
      state, sink, [] {}, [] {});
}

void DecodeOnly(benchmark::State& state) {
  DecodeCountSink sink;
  Drive(state, sink);
  benchmark::DoNotOptimize(sink.lastId);
}

void DeferredTexts(benchmark::State& state) {
  DeferredTextsSink sink;
  Drive(state, sink);
  benchmark::DoNotOptimize(sink.last);
}

// The program's deferred display. The dialog thread's refresh (texts made and
// written into the window) runs here too, once per 1000 reports: more often
// than the real one at these rates, so its cost is overstated, not hidden.
void Model(benchmark::State& state) {
  test::MemoryWindow window;
  ReportModelSink sink(window);
  Drive(
      state, sink, [&] { sink.AfterTurn(); }, [&] { window.RunPosted(); });
  // The refresh still owed, as the receiver's shortened wait would post it.
  sink.model->PostRefreshIfDue(true);
  window.RunPosted();
  const auto expected = static_cast<std::uint64_t>(state.iterations()) * kReportsPerPass;
  if (sink.model->GetCounts().frames != expected ||
      window.Text(IDC_COUNT) != std::to_wstring(expected)) {
    state.SkipWithError("the model's count or the Count: label does not match the reports fed");
  }
}

// What the dialog's receive path does now: each report decoded once and
// handed through the report seam to the deferred display and to the trace
// (a record made and appended to the store of 1,000,000 entries, and offered
// to the recorder, which is not recording). The display's own work is the
// Model path's.
class FanOutSink final : public ReceiveBuffer::Sink {
public:
  explicit FanOutSink(Window& window)
      : display(MakeReportDisplay(ReportDisplay::Deferred, window)),
        trace(driver, link, SystemClock()),
        fanOut({display.get(), &trace.Consumer()}) {
    // The store and views made now, as the first showing makes them.
    static_cast<void>(trace.Store());
  }
  void OnFrame(const std::uint8_t* frame, std::uint8_t length) override {
    const DecodedReport report = DecodeReportFrame(frame, length);
    if (report.kind == DecodedReport::Kind::Frame) {
      ++tally.frames;
    } else if (report.kind == DecodedReport::Kind::Error) {
      ++tally.errors;
    }
    if (report.kind == DecodedReport::Kind::Frame || report.kind == DecodedReport::Kind::Error) {
      fanOut.OnReport(ReportEvent{report, frame, length, 1'700'000'000'000'000});
    }
  }
  void OnBufferError(BufferError /*error*/) override { ++tally.bufferErrors; }

  SinkTally tally;
  test::FakeDriver driver;
  LinkState link;
  std::unique_ptr<MainReportDisplay> display;
  TraceController trace;
  ReportFanOut fanOut;
};

void FanOut(benchmark::State& state) {
  test::MemoryWindow window;
  FanOutSink sink(window);
  Drive(
      state, sink, [&] { sink.fanOut.AfterTurn(); }, [&] { window.RunPosted(); });
  const auto expected = static_cast<std::uint64_t>(state.iterations()) * kReportsPerPass;
  if (sink.display->FramesCounted() != expected || sink.trace.Store().Appended() != expected) {
    state.SkipWithError("the display's count or the trace store does not match the reports fed");
  }
}

void Direct(benchmark::State& state) {
  test::MemoryWindow window;
  DirectWindowSink sink(window);
  Drive(state, sink);
  // The label is the counter in the literal form: it must have seen them all.
  const auto expected = static_cast<std::uint64_t>(state.iterations()) * kReportsPerPass;
  if (window.Text(IDC_COUNT) != std::to_wstring(expected)) {
    state.SkipWithError("the Count: label does not match the reports fed");
  }
}

BENCHMARK(Scanner)->Arg(0)->Arg(8);
BENCHMARK(DecodeOnly)->Arg(0)->Arg(8);
BENCHMARK(Model)->Arg(0)->Arg(8);
BENCHMARK(FanOut)->Arg(0)->Arg(8);
BENCHMARK(DeferredTexts)->Arg(0)->Arg(8);
BENCHMARK(Direct)->Arg(0)->Arg(8);

// Keeps the per-report CPU time of every run for the summary.
class SummaryReporter final : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
        continue;
      }
      const double reports = static_cast<double>(run.iterations) * kReportsPerPass;
      nsPerReport_[run.benchmark_name()] = run.cpu_accumulated_time * 1e9 / reports;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintSummary() const {
    std::printf("\nsummary (CPU time of one thread; goal >= 2,000,000 reports/s, <= 5x scanner)\n");
    std::printf("%-16s %12s %10s %10s %s\n", "path/data", "reports/s", "ns/report", "x scanner",
                "goal");
    for (const char* path :
         {"Scanner", "DecodeOnly", "Model", "FanOut", "DeferredTexts", "Direct"}) {
      for (const char* data : {"0", "8"}) {
        const std::string name = std::string(path) + "/" + data;
        const auto it = nsPerReport_.find(name);
        if (it == nsPerReport_.end()) {
          continue;
        }
        const auto floor = nsPerReport_.find(std::string("Scanner/") + data);
        const double ratio = floor == nsPerReport_.end() ? 0.0 : it->second / floor->second;
        const double rate = 1e9 / it->second;
        const bool met = rate >= 2e6 && (ratio == 0.0 || ratio <= 5.0);
        std::printf("%-16s %12.0f %10.1f %10.2f %s\n", name.c_str(), rate, it->second, ratio,
                    met ? "met" : "MISSED");
      }
    }
  }

private:
  std::map<std::string, double> nsPerReport_;
};

}  // namespace
}  // namespace tarvik::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  tarvik::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
