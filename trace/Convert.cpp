/*
 * Writes a list of records to a file in the format its extension names, and converts one trace
 * file into another by reading it whole and writing it the same way. Records are formatted into a
 * memory buffer that goes to the sink in large pieces. When a piece fails, the file is cut back to
 * the end of the last piece that succeeded.
 */
#include "trace/Convert.h"

#include "trace/CandumpFormat.h"

namespace tarvik::trace {

std::string WriteTraceFile(const std::string& path, std::span<const TraceRecord> records,
                           const WriterOptions& options, const FileOpener& opener) {
  // Settled before the opener runs, so a wrong extension neither creates nor empties a file.
  const auto format = FormatForPath(path);
  if (!format) {
    return "cannot write " + path + ": the name must end in " + WritableExtensions();
  }
  std::string error;
  const auto sink = opener(path, error);
  if (!sink) {
    return error;
  }
  const auto writer = MakeWriter(*format, options);
  std::string buffer;
  // Bytes of the pieces written in full. The buffer is flushed only between records, so this is a
  // safe place to cut.
  std::uint64_t good = 0;
  const auto flush = [&]() {
    if (!sink->Write(buffer.data(), buffer.size())) {
      // The sink's error is read before CloseAndCut, which may replace it.
      error = "cannot write " + path + ": " + sink->Error();
      sink->CloseAndCut(good);
      return false;
    }
    good += buffer.size();
    buffer.clear();
    return true;
  };
  std::int64_t lastUs = 0;
  for (const auto& record : records) {
    writer->Write(buffer, record);
    lastUs = record.hostTimeUs;
    // Tested after a whole record, so a piece can be a little over 65536 bytes.
    if (buffer.size() >= 1 << 16 && !flush()) {
      return error;
    }
  }
  // Comes before the last flush because it may still add text, such as the CSV header of an empty
  // trace.
  writer->Finish(buffer, lastUs);
  if (!flush()) {
    return error;
  }
  if (!sink->Close()) {
    return "cannot write " + path + ": " + sink->Error();
  }
  return {};
}

ConvertResult Convert(const std::string& inPath, const std::string& outPath,
                      const WriterOptions& options, const FileOpener& opener) {
  ConvertResult result;
  // WriteTraceFile tests this too; here it spares reading the input.
  if (!FormatForPath(outPath)) {
    result.error = "cannot write " + outPath + ": the name must end in " + WritableExtensions();
    return result;
  }
  const ReadResult input = ReadTraceFile(inPath);
  if (!input.error.empty()) {
    result.error = input.error;
    return result;
  }
  // Filled before writing, so the skipped lines are reported even when the output fails.
  result.skippedCount = input.skippedCount;
  result.skipped = DescribeSkipped(input);
  result.error = WriteTraceFile(outPath, input.records, options, opener);
  if (result.error.empty()) {
    // Unwritable records are left out by the writer without an error, so they are not counted.
    for (const auto& record : input.records) {
      result.written += IsWritable(record) ? 1U : 0U;
    }
  }
  return result;
}

}  // namespace tarvik::trace
