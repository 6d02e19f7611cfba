// A CAN database made up for the benchmarks: one message for each identifier
// the simulator's report load sends, each with several signals in both byte
// orders, signed and unsigned, at odd positions and lengths, half of the
// messages multiplexed, and value tables, so that decoding a row of the load
// is the work a real vehicle database gives. The same inputs always give the
// same text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::bench {

struct BenchIdentifier {
  std::uint32_t id = 0;
  bool extended = false;
};

// The identifiers of a report load of 8-byte frames over `count` identifiers,
// in the order the load sends them (SimDriver::StartReportLoad).
std::vector<BenchIdentifier> LoadIdentifiers(std::uint32_t count);

// The DBC text: a message for every identifier of `ids`, in that order.
std::string MakeBenchDatabase(const std::vector<BenchIdentifier>& ids);

// Signals of the database of MakeBenchDatabase(ids) to plot: `count` of
// them, each of another message spread over `ids`, as message and signal.
std::vector<std::pair<std::string, std::string>> BenchPlotSignals(
    const std::vector<BenchIdentifier>& ids, std::size_t count);

}  // namespace tarvik::bench
