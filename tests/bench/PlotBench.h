// What both plot benchmarks share: a store of N frames of one message whose
// signal wanders (a slow sine with noise, so every pixel column has a real
// lowest and highest), a plot model of that signal showing all of them, the
// naive reduction the pyramid replaces (every point looked at), and the
// timing of a redraw, `runs` times, interleaved with its peers.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plot/PlotModel.h"
#include "signals/DbcReader.h"
#include "trace/TraceRecord.h"
#include "trace/TraceStore.h"

namespace tarvik::bench {

struct PlotBench {
  std::unique_ptr<signals::Database> database;
  std::unique_ptr<trace::TraceStore> store;
  plot::PlotModel model;
  double feedMs = 0;
};

inline std::unique_ptr<PlotBench> MakePlotBench(std::size_t points) {
  auto bench = std::make_unique<PlotBench>();
  signals::LoadResult loaded = signals::ParseDbc(
      "VERSION \"\"\nBO_ 256 Engine: 8 A\n SG_ Speed : 0|16@1+ (0.25,0) [0|0] \"rpm\" A\n");
  bench->database = std::make_unique<signals::Database>(std::move(*loaded.database));
  bench->store = std::make_unique<trace::TraceStore>(points);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < points; ++i) {
    noise = noise * 1664525U + 1013904223U;
    const double wave = 20000 + 15000 * std::sin(static_cast<double>(i) * 1e-4);
    const auto raw = static_cast<std::uint16_t>(wave + static_cast<double>(noise >> 22U));
    trace::TraceRecord record;
    record.hostTimeUs = static_cast<std::int64_t>(i) * 47;  // the bus ceiling's pace
    record.id = 0x100;
    record.length = record.present = 8;
    record.data[0] = static_cast<std::uint8_t>(raw & 0xFFU);
    record.data[1] = static_cast<std::uint8_t>(raw >> 8U);
    bench->store->Append(record);
  }
  bench->model.SetDatabase(bench->database.get(), 1);
  bench->model.Add({"Engine", "Speed"});
  const auto start = std::chrono::steady_clock::now();
  bench->model.Update(*bench->store);
  bench->feedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const plot::Series& series = bench->model.SeriesAt(0);
  bench->model.SetShownTime(0, series.At(series.Size() - 1).t);
  return bench;
}

// Each pixel column's lowest and highest by looking at every point: what a
// plot without the pyramid does for every redraw.
inline std::size_t NaiveReduce(const plot::Series& series, double t0, double t1, int columns,
                               std::vector<plot::MinMax>& out) {
  out.assign(static_cast<std::size_t>(columns), {1e300, -1e300});
  std::size_t seen = 0;
  for (std::size_t i = 0; i < series.Size(); ++i) {
    const plot::Point& p = series.At(i);
    if (p.t < t0 || p.t > t1) continue;
    auto c = static_cast<int>((p.t - t0) / (t1 - t0) * columns);
    c = std::clamp(c, 0, columns - 1);
    out[static_cast<std::size_t>(c)].min = std::min(out[static_cast<std::size_t>(c)].min, p.v);
    out[static_cast<std::size_t>(c)].max = std::max(out[static_cast<std::size_t>(c)].max, p.v);
    ++seen;
  }
  return seen;
}

struct Timing {
  std::string what;
  std::function<void()> work;
  std::vector<double> ms;
};

// Runs every peer once a round, `rounds` rounds, and prints the median and
// the slowest of each.
inline void RunInterleaved(std::vector<Timing>& peers, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (Timing& peer : peers) {
      const auto start = std::chrono::steady_clock::now();
      peer.work();
      peer.ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  for (Timing& peer : peers) {
    std::sort(peer.ms.begin(), peer.ms.end());
    std::printf("  %-52s median %8.3f ms   slowest %8.3f ms\n", peer.what.c_str(),
                peer.ms[peer.ms.size() / 2], peer.ms.back());
  }
}

}  // namespace tarvik::bench
