// A fixed amount of work on one receive path, for instruction counting under
// callgrind (scripts/bench-callgrind.sh runs it at two sizes and divides the
// difference by the difference in reports, so start-up costs cancel out).
//
//   tarvik_bench_core_count <scanner|decode|model|texts|direct> <0|8> <reports>
// prints: <path> <data bytes> <reports> <reports seen>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CorePaths.h"
#include "tests/support/MemoryWindow.h"

using namespace tarvik;
using namespace tarvik::bench;

namespace {

// For any data size a pass is a whole number of chunks: 1000 reports of 18 + d bytes make 2 x (18
// + d) chunks, 36 for d = 0. No frame is cut between passes.
constexpr std::uint32_t kReportsPerPass = 1000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <scanner|decode|model|texts|direct> <0|8> <reports>\n",
                 argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const auto dataBytes = static_cast<std::uint8_t>(std::strtoul(argv[2], nullptr, 10));
  const auto reports = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  if (dataBytes > 8 || reports % kReportsPerPass != 0) {
    std::fprintf(stderr, "data bytes 0 to 8; reports a multiple of %u\n", kReportsPerPass);
    return 2;
  }
  // Built once and replayed, so this cost is the same whatever the number of reports.
  const auto stream = MakeReportStream(kReportsPerPass, dataBytes);
  // 5000 reports make 5 passes; 0 makes none and still ends in success.
  const std::uint32_t passes = reports / kReportsPerPass;
  auto buffer = std::make_unique<ReceiveBuffer>();
  std::uint64_t seen = 0;

  // The hooks keep their own lambda types instead of going through std::function, which would add
  // indirect calls to the instructions counted.
  auto drive = [&](ReceiveBuffer::Sink& sink, const auto& afterChunk, const auto& afterPass) {
    for (std::uint32_t i = 0; i < passes; ++i) {
      FeedInChunks(stream, [&](const std::uint8_t* p, std::uint32_t n) {
        buffer->AppendReceived(p, n, sink);
        afterChunk();
      });
      afterPass();
    }
  };
  const auto nothing = [] {};
  // The scanner is no Sink and does its own reassembly, so it has its own loop and bypasses the
  // buffer.
  if (path == "scanner") {
    ScannerFloor scanner;
    for (std::uint32_t i = 0; i < passes; ++i) {
      FeedInChunks(stream, [&](const std::uint8_t* p, std::uint32_t n) { scanner.Feed(p, n); });
    }
    seen = scanner.frames;
  } else if (path == "decode") {
    DecodeCountSink sink;
    drive(sink, nothing, nothing);
    seen = sink.tally.frames;
  } else if (path == "model") {
    test::MemoryWindow window;
    ReportModelSink sink(window);
    // Posted refreshes run on this same thread after each pass, so their instructions are counted
    // too. The result comes from the tally, so a refresh still owed at the end does not change it.
    drive(
        sink, [&] { sink.AfterTurn(); }, [&] { window.RunPosted(); });
    seen = sink.tally.frames;
  } else if (path == "texts") {
    DeferredTextsSink sink;
    drive(sink, nothing, nothing);
    seen = sink.tally.frames;
  } else if (path == "direct") {
    // Declared before the sink, which keeps a reference to it.
    test::MemoryWindow window;
    DirectWindowSink sink(window);
    drive(sink, nothing, nothing);
    seen = sink.tally.frames;
  } else {
    std::fprintf(stderr, "unknown path %s\n", path.c_str());
    return 2;
  }
  std::printf("%s %u %u %llu\n", path.c_str(), unsigned{dataBytes}, reports,
              static_cast<unsigned long long>(seen));
  // Exit code 1 means reports went missing or were counted twice; 2 is kept for bad arguments.
  return seen == reports ? 0 : 1;
}
