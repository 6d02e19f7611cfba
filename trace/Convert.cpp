/*
 * Formats trace records into a memory buffer and hands that buffer to a sink in pieces, either
 * from records already in memory or from a reader that delivers them in batches. Both paths settle
 * the output format before the output is opened, then write the records, let the writer finish,
 * force out the rest of the buffer and close the sink. A failed step ends the run and comes back
 * as message text.
 */
#include "trace/Convert.h"

#include <memory>
#include <optional>
#include <vector>

#include "trace/CandumpFormat.h"

namespace tarvik::trace {
namespace {

// Hands the writer's bytes to the sink in pieces, and cuts the file back to
// its last whole piece when a write fails.
class Output {
public:
  Output(std::unique_ptr<FileSink> sink, std::string path)
      : sink_(std::move(sink)), path_(std::move(path)) {}

  std::string& Buffer() { return buffer_; }

  // Writes the buffer once it is big enough (`force`: whatever it holds).
  bool Flush(bool force, std::string& error) {
    // The limit is a least size, not a greatest: a buffer of 65,500 bytes waits, and a further
    // record of 60 bytes makes it 65,560, which goes out in one write.
    if (buffer_.empty() || (!force && buffer_.size() < kPiece)) {
      return true;
    }
    if (!sink_->Write(buffer_.data(), buffer_.size())) {
      error = "cannot write " + path_ + ": " + sink_->Error();
      // The message is taken before the cut, because closing the sink can replace its error. If
      // two pieces of 65,540 bytes went out and the third fails, the file is cut to 131,080 bytes.
      sink_->CloseAndCut(good_);
      return false;
    }
    good_ += buffer_.size();
    buffer_.clear();
    return true;
  }

  // Does not write what is still buffered, so a forced Flush has to come first. A failed Flush has
  // already closed the sink.
  bool Close(std::string& error) {
    if (!sink_->Close()) {
      error = "cannot write " + path_ + ": " + sink_->Error();
      return false;
    }
    return true;
  }

private:
  static constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::unique_ptr<FileSink> sink_;
  std::string path_;
  std::string buffer_;
  std::uint64_t good_ = 0;
};

std::unique_ptr<FileSink> OpenOutput(const std::string& path, const FileOpener& opener,
                                     std::string& error) {
  return path == kStandardStream ? StandardOutput() : opener(path, error);
}

std::optional<TraceFormat> OutputFormat(const std::string& path) {
  return path == kStandardStream ? std::optional(TraceFormat::Candump) : FormatForPath(path);
}

}  // namespace

std::string WriteTraceFile(const std::string& path, std::span<const TraceRecord> records,
                           const WriterOptions& options, const FileOpener& opener) {
  const auto format = OutputFormat(path);
  if (!format) {
    return "cannot write " + path + ": the name must end in " + WritableExtensions();
  }
  std::string error;
  auto sink = OpenOutput(path, opener, error);
  if (!sink) {
    return error;
  }
  Output out(std::move(sink), path);
  const auto writer = MakeWriter(*format, options);
  std::int64_t lastUs = 0;
  for (const auto& record : records) {
    writer->Write(out.Buffer(), record);
    lastUs = record.hostTimeUs;
    if (!out.Flush(false, error)) {
      return error;
    }
  }
  // Runs even with no records, and then with time 0. It may still add to the buffer, so the forced
  // flush follows it.
  writer->Finish(out.Buffer(), lastUs);
  if (!out.Flush(true, error) || !out.Close(error)) {
    return error;
  }
  return {};
}

ConvertResult Convert(const std::string& inPath, const std::string& outPath,
                      const WriterOptions& options, const FileOpener& opener) {
  ConvertResult result;
  const auto format = OutputFormat(outPath);
  if (!format) {
    result.error = "cannot write " + outPath + ": the name must end in " + WritableExtensions();
    return result;
  }
  // The input first: a name that cannot be read must not empty the output.
  std::unique_ptr<TraceReader> reader;
  if (inPath == kStandardStream) {
    reader = std::make_unique<TraceReader>(StandardInput(), TraceFormat::Candump);
  } else {
    reader = TraceReader::Open(inPath, result.error);
    if (!reader) {
      return result;
    }
  }
  auto sink = OpenOutput(outPath, opener, result.error);
  if (!sink) {
    return result;
  }
  Output out(std::move(sink), outPath);
  // Each channel keeps the name it had in the input.
  WriterOptions named = options;
  // A pointer into the reader's own state, replacing any names in the caller's options. The reader
  // is declared before the writer and so outlives it.
  named.channelNames = &reader->Skips().channelNames;
  const auto writer = MakeWriter(*format, named);
  std::vector<TraceRecord> batch;
  std::int64_t lastUs = 0;
  std::size_t written = 0;
  while (reader->Next(batch)) {
    for (const auto& record : batch) {
      writer->Write(out.Buffer(), record);
      lastUs = record.hostTimeUs;
      written += IsWritable(record) ? 1U : 0U;
      if (!out.Flush(false, result.error)) {
        return result;
      }
    }
  }
  result.skippedCount = reader->Skips().skippedCount;
  result.skipped = DescribeSkipped(reader->Skips());
  // Next returns false at the end of the input and on a read error alike; the error text tells
  // them apart. After an error the records read so far are still written out, but Finish is not
  // called and `written` stays 0.
  if (!reader->Error().empty()) {
    result.error = reader->Error();
    std::string ignored;  // the read error is the one to tell
    if (out.Flush(true, ignored)) {
      out.Close(ignored);
    }
    return result;
  }
  writer->Finish(out.Buffer(), lastUs);
  if (!out.Flush(true, result.error) || !out.Close(result.error)) {
    return result;
  }
  result.written = written;
  result.moved = writer->Moved();
  return result;
}

}  // namespace tarvik::trace
