// Trace-file writers: candump lines and .asc lines per second on one core,
// formatted into memory and handed to the system in 1 MiB writes (to
// /dev/null, or a file given with --out); then the recorder fed at the bus's
// ceiling, counting what reached the file. scripts/bench-formats.sh runs it
// beside python-can's writers on the same frames.
//
//   tarvik_bench_formats [--frames N] [--out FILE] [--seconds S]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "trace/CandumpFormat.h"
#include "trace/FileSink.h"
#include "trace/Recorder.h"
#include "trace/TraceFormats.h"

namespace {

using tarvik::trace::TraceRecord;
using Clock = std::chrono::steady_clock;

// The frames the script gives python-can too (bench_formats_python.py): the
// same rule, frame i.
std::vector<TraceRecord> Frames(std::size_t count) {
  std::vector<TraceRecord> frames(count);
  for (std::size_t i = 0; i < count; ++i) {
    TraceRecord& r = frames[i];
    r.hostTimeUs = 1703254800000000 + static_cast<std::int64_t>(i) * 47;
    const bool extended = i % 4 == 3;
    r.flags = extended ? tarvik::trace::kExtended : 0;
    r.id = extended ? static_cast<std::uint32_t>((i * 977) % 0x20000000)
                    : static_cast<std::uint32_t>((i * 7) % 0x800);
    r.length = static_cast<std::uint8_t>(i % 9);
    r.present = r.length;
    for (std::size_t b = 0; b < r.length; ++b) {
      r.data[b] = static_cast<std::uint8_t>(i + b * 31);
    }
  }
  return frames;
}

struct Figure {
  double linesPerSecond = 0;
  std::size_t bytes = 0;
};

Figure WriteAll(tarvik::trace::TraceFormat format, const std::vector<TraceRecord>& frames,
                const std::string& out) {
  std::string error;
  const auto sink = tarvik::trace::OpenFileForWriting(out, error);
  if (!sink) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  const auto writer = tarvik::trace::MakeWriter(format);
  std::string buffer;
  buffer.reserve(2 << 20);
  Figure figure;
  const auto start = Clock::now();
  for (const auto& r : frames) {
    writer->Write(buffer, r);
    if (buffer.size() >= (1 << 20)) {
      sink->Write(buffer.data(), buffer.size());
      figure.bytes += buffer.size();
      buffer.clear();
    }
  }
  writer->Finish(buffer, frames.back().hostTimeUs);
  sink->Write(buffer.data(), buffer.size());
  figure.bytes += buffer.size();
  sink->Close();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figure.linesPerSecond = static_cast<double>(frames.size()) / seconds;
  return figure;
}

// The receiver's side at the ceiling: 21,277 frames a second in chunks of a
// millisecond's worth (as the simulator delivers them), for `seconds`.
void RecordAtCeiling(const std::string& path, double seconds) {
  constexpr double kCeiling = 21277.0;
  const auto total = static_cast<std::size_t>(kCeiling * seconds);
  const auto frames = Frames(total);
  tarvik::trace::Recorder recorder;
  if (const std::string error = recorder.Start(path); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  const auto start = Clock::now();
  std::size_t pushed = 0;
  double longestPushUs = 0;
  while (pushed < total) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto due = std::min(total, static_cast<std::size_t>(elapsed * kCeiling) + 1);
    if (due > pushed) {
      const auto t0 = Clock::now();
      recorder.Push(&frames[pushed], due - pushed);
      longestPushUs = std::max(
          longestPushUs, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      pushed = due;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  recorder.Stop();
  const auto state = recorder.State();
  const auto back = tarvik::trace::ReadTraceFile(path);
  std::printf(
      "recorder at 21,277 frames/s for %.0f s: pushed %zu, written %llu, dropped %llu, read back "
      "%zu "
      "(missing %lld), longest Push %.1f us\n",
      seconds, pushed, static_cast<unsigned long long>(state.written),
      static_cast<unsigned long long>(state.dropped), back.records.size(),
      static_cast<long long>(pushed) - static_cast<long long>(back.records.size()), longestPushUs);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 5000000;
  std::string out = "/dev/null";
  std::string recordPath;
  double seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) {
      count = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--out") == 0) {
      out = argv[i + 1];
    } else if (std::strcmp(argv[i], "--record") == 0) {
      recordPath = argv[i + 1];
    } else if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::strtod(argv[i + 1], nullptr);
    }
  }
  const auto frames = Frames(count);
  // A warm-up pass, then the measured ones.
  WriteAll(tarvik::trace::TraceFormat::Candump, frames, out);
  const Figure log = WriteAll(tarvik::trace::TraceFormat::Candump, frames, out);
  const Figure asc = WriteAll(tarvik::trace::TraceFormat::Asc, frames, out);
  std::printf(
      "tarvik candump writer: %zu lines, %.0f lines/s (%.1f MB/s)\n", count, log.linesPerSecond,
      log.linesPerSecond * static_cast<double>(log.bytes) / static_cast<double>(count) / 1e6);
  std::printf("tarvik asc writer:     %zu lines, %.0f lines/s\n", count, asc.linesPerSecond);
  if (!recordPath.empty()) {
    RecordAtCeiling(recordPath, seconds);
  }
  return 0;
}
