// The signal panel's reading of a full store and the filter by message names,
// on one core, side by side with what they are measured against:
//
//   tarvik_bench_panel [--records N]        (default 4,000,000)
//   -> "panel select: 40 refreshes to read 4000000 records, per refresh best 2.1 ms, worst 3.0 ms"
//      "panel refresh with 700 new records: median 0.01 ms"
//      "filter over 4000000 records: identifiers ... 41 ms (..), names ... 52 ms (..)"
//
// A refresh reads at most SignalPanel::kHistoryPerRefresh records of the
// history, so its cost on the window's thread stays the same whatever the
// store holds; only the number of refreshes grows with it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "signals/DbcReader.h"
#include "trace/Filter.h"
#include "trace/TraceStore.h"
#include "trace/TraceView.h"
#include "ui/SignalPanel.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 100;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::string MakeDatabase() {
  std::string t = "VERSION \"bench\"\n";
  for (int m = 0; m < kMessages; ++m) {
    t += "BO_ " + std::to_string(0x100 + m) + " Message" + std::to_string(m) + ": 8 Ecu\n";
    for (int s = 0; s < 8; ++s) {
      t += " SG_ S" + std::to_string(m) + "_" + std::to_string(s) + " : " + std::to_string(s * 8) +
           "|8@1+ (0.5,0) [0|0] \"unit\" Dash\n";
    }
  }
  return t;
}

tarvik::trace::TraceRecord Record(std::uint64_t i) {
  tarvik::trace::TraceRecord r;
  r.id = 0x100 + static_cast<std::uint32_t>(i % kMessages);
  r.length = 8;
  r.present = 8;
  r.hostTimeUs = static_cast<std::int64_t>(i) * 47;
  for (std::size_t b = 0; b < 8; ++b) {
    r.data[b] = static_cast<std::uint8_t>((i / kMessages) * (b + 1));
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t records = 4'000'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--records") == 0) {
      records = static_cast<std::size_t>(std::strtoull(argv[i + 1], nullptr, 10));
    }
  }
  tarvik::signals::LoadResult loaded = tarvik::signals::ParseDbc(MakeDatabase());
  if (!loaded.database) {
    std::fprintf(stderr, "the database does not load: %s\n", loaded.error.c_str());
    return 1;
  }
  const auto database =
      std::make_shared<const tarvik::signals::Database>(std::move(*loaded.database));
  tarvik::trace::TraceStore store(records);
  records = store.Capacity();
  std::vector<tarvik::trace::TraceRecord> batch;
  for (std::uint64_t i = 0; i < records; i += batch.size()) {
    batch.clear();
    for (std::uint64_t j = i; j < std::min<std::uint64_t>(records, i + 4096); ++j) {
      batch.push_back(Record(j));
    }
    store.Append(batch);
  }

  // Selection, then refreshes until the whole history is read.
  tarvik::SignalPanel panel(store);
  const tarvik::signals::Message* message = database->FindByName("Message7");
  std::vector<double> refreshes;
  auto start = Clock::now();
  panel.Select(0x107, 0, message, Record(7), 0);
  refreshes.push_back(Ms(Clock::now() - start));
  while (!panel.HistoryDone()) {
    start = Clock::now();
    panel.Refresh(0);
    refreshes.push_back(Ms(Clock::now() - start));
  }
  std::printf(
      "panel select: %zu refreshes to read %zu records, per refresh best %.2f ms, worst %.2f ms\n",
      refreshes.size(), records, *std::min_element(refreshes.begin(), refreshes.end()),
      *std::max_element(refreshes.begin(), refreshes.end()));

  // Steady state: 700 records a refresh, the bus's ceiling at 30 refreshes a second.
  std::vector<double> steady;
  std::uint64_t next = records;
  for (int round = 0; round < 200; ++round) {
    batch.clear();
    for (int j = 0; j < 700; ++j) {
      batch.push_back(Record(next++));
    }
    store.Append(batch);
    start = Clock::now();
    panel.Refresh(0);
    steady.push_back(Ms(Clock::now() - start));
  }
  std::sort(steady.begin(), steady.end());
  std::printf("panel refresh with 700 new records: median %.3f ms, worst %.3f ms (%s)\n",
              steady[steady.size() / 2], steady.back(),
              panel.CellText(0, tarvik::SignalColumn::Highest).c_str());

  // The whole store filtered, by identifiers and by names of the same
  // messages, interleaved, best of five each.
  tarvik::trace::TraceView view(store);
  const auto ids = tarvik::trace::Filter::Parse(std::string_view("100-109, 163"));
  const auto names =
      tarvik::trace::Filter::Parse(std::string_view("Message?, Message99"), nullptr, database);
  if (!ids || !names) {
    std::fprintf(stderr, "a filter does not parse\n");
    return 1;
  }
  double bestIds = 1e9;
  double bestNames = 1e9;
  std::size_t rowsIds = 0;
  std::size_t rowsNames = 0;
  for (int round = 0; round < 5; ++round) {
    start = Clock::now();
    view.SetFilter(*ids);
    bestIds = std::min(bestIds, Ms(Clock::now() - start));
    rowsIds = view.RowCount();
    start = Clock::now();
    view.SetFilter(*names);
    bestNames = std::min(bestNames, Ms(Clock::now() - start));
    rowsNames = view.RowCount();
  }
  std::printf(
      "filter over %zu records: identifiers \"100-109, 163\" %.1f ms (%zu rows), names "
      "\"Message?, Message99\" %.1f ms (%zu rows)\n",
      records, bestIds, rowsIds, bestNames, rowsNames);
  return 0;
}
