// Fuzzes the BLF reader with any bytes. Aborts on the first broken rule:
// - every record is one a file can hold, with a length of at most 8 and an
//   identifier within its width;
// - every skip names a byte within the input and says why;
// - the input fed in small pieces reads exactly as fed whole;
// - what was read, written again and read back, is the same frames at the
//   same times (unless the writer says it moved some), nothing skipped.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "trace/CandumpFormat.h"
#include "trace/FormatParts.h"
#include "trace/TraceFormats.h"

namespace {

using namespace tarvik::trace;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data),
                               size);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  const ReadResult result = ReadTraceText(bytes, TraceFormat::Blf);
  for (const auto& s : result.skipped) {
    if (s.line > size || s.reason.empty()) {
      Fail("a skip outside the input or without a reason", std::to_string(s.line));
    }
  }
  for (std::size_t i = 0; i < result.records.size(); ++i) {
    const TraceRecord& r = result.records[i];
    if (!IsWritable(r)) {
      Fail("a record no file can hold", std::to_string(i));
    }
    const std::uint32_t limit = r.Is(kExtended) ? 0x1FFFFFFF : 0x7FF;
    if (!r.Is(kError) && (r.id > limit || r.present > 8 || r.present > r.length ||
                          (r.Is(kRemote) && r.present != 0))) {
      Fail("a malformed record", FormatCandumpLine(r));
    }
  }

  const auto reader = detail::MakeBlfReader();
  ReadResult pieces;
  constexpr std::size_t kPiece = 13;
  for (std::size_t at = 0; at < size || at == 0; at += kPiece) {
    reader->Feed(bytes.substr(std::min(at, size), kPiece), at + kPiece >= size, pieces);
  }
  if (pieces.records.size() != result.records.size() || pieces.error != result.error) {
    Fail("read in pieces, another result", std::to_string(pieces.records.size()));
  }
  for (std::size_t i = 0; i < pieces.records.size(); ++i) {
    if (FormatCandumpLine(pieces.records[i]) != FormatCandumpLine(result.records[i])) {
      Fail("read in pieces, another frame", FormatCandumpLine(pieces.records[i]));
    }
  }

  const auto writer = MakeWriter(TraceFormat::Blf);
  std::string out;
  for (const auto& r : result.records) {
    writer->Write(out, r);
  }
  writer->Finish(out, result.records.empty() ? 0 : result.records.back().hostTimeUs);
  const ReadResult again = ReadTraceText(out, TraceFormat::Blf);
  if (!again.error.empty() || again.skippedCount != 0 ||
      again.records.size() != result.records.size()) {
    Fail("written again, not read back whole", DescribeSkipped(again));
  }
  for (std::size_t i = 0; i < again.records.size(); ++i) {
    std::string a = FormatCandumpLine(result.records[i]);
    std::string b = FormatCandumpLine(again.records[i]);
    // A record the writer could not give its own time (before the file's
    // start, or centuries after it) is counted in Moved(): its frame is kept.
    if (writer->Moved() != 0) {
      a = a.substr(a.find(')'));
      b = b.substr(b.find(')'));
    }
    if (a != b || result.records[i].channel != again.records[i].channel) {
      Fail("written again, another frame", a + " / " + b);
    }
  }
  return 0;
}
