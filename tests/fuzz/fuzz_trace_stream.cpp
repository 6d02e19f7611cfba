// Fuzzes the stream under every trace reader: the text handed over in pieces
// of sizes the input chooses must read exactly as the whole text does (the
// same records, channels and skipped lines), whatever the encoding, the line
// ends, or where the pieces cut them.
//
//   input: [format][step 1][step 2]...[step 8] text...
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trace/CandumpFormat.h"
#include "trace/FileSink.h"
#include "trace/TraceFormats.h"

namespace {

using namespace tarvik::trace;

// Gives its bytes in pieces of the given sizes, round and round.
class Pieces final : public FileSource {
public:
  Pieces(std::string_view bytes, std::array<std::size_t, 8> steps) : bytes_(bytes), steps_(steps) {}
  std::size_t Read(char* data, std::size_t size) override {
    const std::size_t n = std::min({size, steps_[turn_++ % steps_.size()], bytes_.size() - at_});
    bytes_.copy(data, n, at_);
    at_ += n;
    return n;
  }
  [[nodiscard]] std::string Error() const override { return {}; }

private:
  std::string_view bytes_;
  std::array<std::size_t, 8> steps_;
  std::size_t at_ = 0;
  std::size_t turn_ = 0;
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

std::string Line(const TraceRecord& r) {
  return FormatCandumpLine(r) + " @" + std::to_string(r.hostTimeUs) + " on " +
         std::to_string(r.channel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) {
    return 0;
  }
  const TraceFormat format = (data[0] & 1) != 0 ? TraceFormat::Asc : TraceFormat::Candump;
  std::array<std::size_t, 8> steps{};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i] = std::size_t{data[1 + i]} % 16 + 1;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 9),  // NOLINT
                              size - 9);
  const ReadResult whole = ReadTraceText(text, format);
  TraceReader reader(std::make_unique<Pieces>(text, steps), format);
  std::vector<TraceRecord> batch;
  std::size_t i = 0;
  while (reader.Next(batch)) {
    for (const TraceRecord& r : batch) {
      if (i >= whole.records.size()) {
        Fail("more records in pieces", Line(r));
      }
      if (Line(r) != Line(whole.records[i])) {
        Fail("another record in pieces", Line(r) + " / " + Line(whole.records[i]));
      }
      ++i;
    }
  }
  if (i != whole.records.size()) {
    Fail("fewer records in pieces", std::to_string(i));
  }
  const ReadResult& skips = reader.Skips();
  if (skips.skippedCount != whole.skippedCount || skips.channelNames != whole.channelNames) {
    Fail("other skips or channels in pieces",
         DescribeSkipped(skips) + " / " + DescribeSkipped(whole));
  }
  for (std::size_t k = 0; k < skips.skipped.size(); ++k) {
    if (skips.skipped[k].line != whole.skipped[k].line ||
        skips.skipped[k].reason != whole.skipped[k].reason) {
      Fail("another skipped line in pieces", std::to_string(skips.skipped[k].line));
    }
  }
  return 0;
}
