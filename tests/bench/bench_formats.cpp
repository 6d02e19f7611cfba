// Trace-file writers and readers, one measurement a run, so that
// scripts/bench-formats.sh can interleave them with python-can's on the same
// CPU: a writer formats frames into memory and hands them to the system in
// 1 MiB writes (to /dev/null, or the file --out names); a reader opens a file
// and parses every record of it (file and parse). --record feeds the
// recorder at the bus's ceiling instead, counting what reached the file.
//
//   tarvik_bench_formats --only log-writer|asc-writer|blf-writer [--frames N] [--out FILE]
//   tarvik_bench_formats --only log-reader|asc-reader|blf-reader --in FILE
//   tarvik_bench_formats --record FILE [--seconds S]
//
// Each prints one line, "WHAT: N lines, R lines/s".
#include <algorithm>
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

// Opens `path` and reads every record of it, as play and convert do.
double ReadAll(const std::string& path, std::size_t& lines) {
  const auto start = Clock::now();
  std::string error;
  const auto reader = tarvik::trace::TraceReader::Open(path, error);
  if (!reader) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  std::vector<TraceRecord> records;
  lines = 0;
  while (reader->Next(records)) {
    lines += records.size();
  }
  if (!reader->Error().empty() || reader->Skips().skippedCount != 0) {
    std::fprintf(stderr, "%s: %s, %zu lines skipped\n", path.c_str(), reader->Error().c_str(),
                 reader->Skips().skippedCount);
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(lines) / seconds;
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
  std::size_t count = 2000000;
  std::string only;
  std::string out = "/dev/null";
  std::string in;
  std::string recordPath;
  double seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) {
      count = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--only") == 0) {
      only = argv[i + 1];
    } else if (std::strcmp(argv[i], "--out") == 0) {
      out = argv[i + 1];
    } else if (std::strcmp(argv[i], "--in") == 0) {
      in = argv[i + 1];
    } else if (std::strcmp(argv[i], "--record") == 0) {
      recordPath = argv[i + 1];
    } else if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::strtod(argv[i + 1], nullptr);
    }
  }
  if (!recordPath.empty()) {
    RecordAtCeiling(recordPath, seconds);
    return 0;
  }
  if (only == "log-writer" || only == "asc-writer" || only == "blf-writer") {
    const auto format = only == "log-writer"   ? tarvik::trace::TraceFormat::Candump
                        : only == "asc-writer" ? tarvik::trace::TraceFormat::Asc
                                               : tarvik::trace::TraceFormat::Blf;
    const auto frames = Frames(count);
    const Figure figure = WriteAll(format, frames, out);
    std::printf("tarvik %s: %zu lines, %.0f lines/s (%.1f MB/s)\n", only.c_str(), count,
                figure.linesPerSecond,
                figure.linesPerSecond * static_cast<double>(figure.bytes) /
                    static_cast<double>(count) / 1e6);
    return 0;
  }
  if ((only == "log-reader" || only == "asc-reader" || only == "blf-reader") && !in.empty()) {
    std::size_t lines = 0;
    const double rate = ReadAll(in, lines);
    std::printf("tarvik %s: %zu lines, %.0f lines/s\n", only.c_str(), lines, rate);
    return 0;
  }
  std::fprintf(stderr,
               "usage: tarvik_bench_formats --only log-writer|asc-writer|blf-writer|log-reader|"
               "asc-reader|blf-reader [--frames N] [--out FILE] [--in FILE] | --record FILE\n");
  return 2;
}
