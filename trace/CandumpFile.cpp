// The .log writer and reader over the candump line of CandumpFormat.h, and
// the .csv writer (a row per record; nothing reads it back).
//
//   time,id,extended,remote,error,direction,length,data
//   1703254800.123456,1FE,0,0,0,Rx,2,01 02
#include <string>

#include "trace/CandumpFormat.h"
#include "trace/FormatParts.h"
#include "trace/TextAppend.h"

namespace tarvik::trace::detail {
namespace {

class CandumpWriter final : public TraceWriter {
public:
  explicit CandumpWriter(const WriterOptions& options) : interface_(options.interfaceName) {}
  void Write(std::string& out, const TraceRecord& record) override {
    AppendCandumpLine(out, record, interface_);
  }
  void Note(std::string& /*out*/, std::string_view /*note*/, std::int64_t /*timeUs*/) override {}
  void Finish(std::string& /*out*/, std::int64_t /*timeUs*/) override {}
  [[nodiscard]] bool HasNotes() const override { return false; }

private:
  std::string interface_;
};

class CsvWriter final : public TraceWriter {
public:
  void Write(std::string& out, const TraceRecord& record) override {
    if (!IsWritable(record)) {
      return;
    }
    Header(out);
    text::AppendSeconds(out, record.hostTimeUs);
    out.push_back(',');
    if (record.Is(kError)) {
      out.append(",0,0,1,");
    } else {
      text::AppendHex(out, record.id);
      out.append(record.Is(kExtended) ? ",1," : ",0,");
      out.append(record.Is(kRemote) ? "1,0," : "0,0,");
    }
    out.append(record.Is(kTx) ? "Tx," : "Rx,");
    const int count = WrittenDataCount(record);
    text::AppendUnsigned(
        out, static_cast<unsigned>(record.Is(kRemote) ? WrittenRemoteLength(record) : count));
    out.push_back(',');
    for (int i = 0; i < count; ++i) {
      if (i > 0) {
        out.push_back(' ');
      }
      text::AppendHexByte(out, record.data[static_cast<std::size_t>(i)]);
    }
    out.push_back('\n');
  }
  void Note(std::string& /*out*/, std::string_view /*note*/, std::int64_t /*timeUs*/) override {}
  void Finish(std::string& out, std::int64_t /*timeUs*/) override { Header(out); }
  [[nodiscard]] bool HasNotes() const override { return false; }

private:
  void Header(std::string& out) {
    if (!headerWritten_) {
      out.append("time,id,extended,remote,error,direction,length,data\n");
      headerWritten_ = true;
    }
  }
  bool headerWritten_ = false;
};

}  // namespace

std::unique_ptr<TraceWriter> MakeCandumpWriter(const WriterOptions& options) {
  return std::make_unique<CandumpWriter>(options);
}

std::unique_ptr<TraceWriter> MakeCsvWriter(const WriterOptions& /*options*/) {
  return std::make_unique<CsvWriter>();
}

namespace {

class CandumpReader final : public LineReader {
public:
  void Line(std::size_t number, std::string_view line, ReadResult& result) override {
    if (text::TrimBlanks(line).empty()) {
      return;
    }
    TraceRecord record;
    if (const char* reason = ParseCandumpLine(line, record)) {
      AddSkip(result, number, reason);
    } else {
      result.records.push_back(record);
    }
  }
};

}  // namespace

std::unique_ptr<LineReader> MakeCandumpReader() {
  return std::make_unique<CandumpReader>();
}

}  // namespace tarvik::trace::detail
