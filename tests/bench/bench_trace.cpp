// The trace's figures: what the store of 1,000,000 entries costs in memory, a
// filter change over all of them, a screenful of cells, and the
// by-identifier view with 2,000 identifiers at the bus's ceiling.
//
//   tarvik_bench_trace                      every figure
//   tarvik_bench_trace --entries N          another store size
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trace/IdView.h"
#include "trace/TraceStore.h"
#include "trace/TraceView.h"

namespace {

using namespace tarvik::trace;
using Clock = std::chrono::steady_clock;

// The bus's ceiling at 1 Mbit/s with 0-byte 11-bit frames (47 bits each).
constexpr double kCeilingPerSecond = 21277.0;
constexpr std::uint32_t kIdentifiers = 2000;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident memory of this process in bytes, from /proc (0 elsewhere).
std::size_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) {
    return 0;
  }
  unsigned long size = 0;
  unsigned long resident = 0;
  const int got = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return got == 2 ? resident * 4096UL : 0;
}

TraceRecord Frame(std::uint64_t n) {
  TraceRecord record;
  // 2,000 identifiers in turn, some 29-bit; 47 us apart (the ceiling).
  const auto which = static_cast<std::uint32_t>(n % kIdentifiers);
  record.id = which < 1500 ? 0x100 + which : 0x18DA0000 + which;
  record.flags = which < 1500 ? 0 : kExtended;
  record.hostTimeUs = 1'700'000'000'000'000 + static_cast<std::int64_t>(n) * 47;
  record.adapterTimeMs = static_cast<std::uint32_t>(n / 21) % 86'400'000;
  record.length = 8;
  record.present = 8;
  for (std::size_t i = 0; i < 8; ++i) {
    record.data[i] = static_cast<std::uint8_t>((n >> (i * 3)) + i);
  }
  return record;
}

template <typename Work>
double BestOf(int runs, Work work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, MsSince(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t entries = 1'000'000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--entries") == 0) {
      entries = static_cast<std::size_t>(std::strtoull(argv[i + 1], nullptr, 10));
    }
  }

  const std::size_t before = ResidentBytes();
  TraceStore store(entries);
  const auto fillStart = Clock::now();
  for (std::uint64_t n = 0; n < entries; ++n) {
    store.Append(Frame(n));
  }
  const double fillMs = MsSince(fillStart);
  const std::size_t after = ResidentBytes();
  std::printf(
      "store: %zu entries, %zu bytes a record, %.1f MiB taken (%.1f MiB resident after filling)\n",
      store.Capacity(), sizeof(TraceRecord),
      static_cast<double>(store.MemoryBytes()) / (1024.0 * 1024.0),
      static_cast<double>(after - before) / (1024.0 * 1024.0));
  std::printf("append: %.1f ns a record (%.0f records/s, one thread)\n",
              fillMs * 1e6 / static_cast<double>(entries),
              static_cast<double>(entries) / (fillMs / 1000.0));

  TraceView view(store);
  view.Refresh();
  const char* filters[] = {"100-1FF, !150", "18DA0600-18DA07FF", "!100-5FF", "7DF"};
  for (const char* text : filters) {
    const Filter filter = *Filter::Parse(std::string_view(text));
    std::size_t rows = 0;
    const double ms = BestOf(5, [&] {
      view.SetFilter(filter);
      rows = view.RowCount();
    });
    std::printf("filter change over %zu entries, \"%s\": %.1f ms (%zu rows)\n", entries, text, ms,
                rows);
  }
  view.SetFilter(Filter());
  const double allMs = BestOf(5, [&] { view.SetFilter(Filter()); });
  std::printf("filter cleared (every entry a row): %.3f ms\n", allMs);

  // A screenful: 40 rows of 9 columns, wherever the window is scrolled to.
  std::size_t characters = 0;
  for (const std::size_t top : {std::size_t{0}, entries / 2, entries - 40}) {
    const double ms = BestOf(20, [&] {
      for (std::size_t row = top; row < top + 40; ++row) {
        for (int column = 0; column < kTraceColumnCount; ++column) {
          characters += view.CellText(row, static_cast<TraceColumn>(column)).size();
        }
      }
    });
    std::printf("40 visible rows x 9 cells at row %zu: %.3f ms\n", top, ms);
  }
  view.SetFilter(*Filter::Parse(std::string_view("100-1FF")));
  const double filteredRows = BestOf(20, [&] {
    for (std::size_t row = view.RowCount() / 2; row < view.RowCount() / 2 + 40; ++row) {
      for (int column = 0; column < kTraceColumnCount; ++column) {
        characters += view.CellText(row, static_cast<TraceColumn>(column)).size();
      }
    }
  });
  std::printf("40 visible rows x 9 cells, filtered view: %.3f ms\n", filteredRows);

  // The by-identifier view: all entries taken in once, then refreshes at 30
  // a second while the bus runs at its ceiling (709 new records each).
  std::int64_t now = 1'800'000'000'000'000;
  // It reads only what arrives after it is made: give it the whole store.
  TraceStore idStore(entries);
  IdView fresh(idStore);
  for (std::uint64_t n = 0; n < entries; ++n) {
    idStore.Append(Frame(n));
  }
  const double firstMs = BestOf(1, [&] { fresh.Refresh(now, true); });
  std::printf("by identifier: %zu entries taken in at once: %.1f ms, %zu rows\n", entries, firstMs,
              fresh.RowCount());
  const auto perRefresh =
      static_cast<std::uint64_t>(kCeilingPerSecond / IdView::kMaxRefreshPerSecond);
  std::uint64_t n = entries;
  double worst = 0;
  double total = 0;
  int refreshes = 0;
  for (int i = 0; i < 300; ++i) {
    for (std::uint64_t k = 0; k < perRefresh; ++k) {
      idStore.Append(Frame(n++));
    }
    now += 1'000'000 / IdView::kMaxRefreshPerSecond;
    const auto start = Clock::now();
    fresh.Refresh(now);
    std::size_t cells = 0;
    // Its window draws every visible row's data cell and changed mask: say 40.
    for (std::size_t row = 0; row < 40 && row < fresh.RowCount(); ++row) {
      cells += fresh.CellText(row, IdColumn::Data).size() + fresh.ChangedMask(row);
    }
    characters += cells;
    const double ms = MsSince(start);
    worst = std::max(worst, ms);
    total += ms;
    ++refreshes;
  }
  std::printf(
      "by identifier, %u identifiers, %llu new records a refresh (30/s at the ceiling): "
      "%.3f ms a refresh on average, %.3f ms at worst (%.1f %% of one core)\n",
      kIdentifiers, static_cast<unsigned long long>(perRefresh), total / refreshes, worst,
      100.0 * (total / refreshes) * IdView::kMaxRefreshPerSecond / 1000.0);
  const double idFilterMs =
      BestOf(5, [&] { fresh.SetFilter(*Filter::Parse(std::string_view("100-3FF"))); });
  std::printf("by identifier, filter change: %.3f ms (%zu rows)\n", idFilterMs, fresh.RowCount());

  std::printf("(%zu characters made)\n", characters);
  return 0;
}
