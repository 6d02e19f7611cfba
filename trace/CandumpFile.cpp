// The .log writer and reader over the candump line of CandumpFormat.h, and
// the .csv writer (a row per record; nothing reads it back).
//
//   time,id,extended,remote,error,direction,length,data,channel
//   1703254800.123456,1FE,0,0,0,Rx,2,01 02,tarvik0
#include <optional>
#include <string>
#include <vector>

#include "base/TextAppend.h"
#include "trace/CandumpFormat.h"
#include "trace/FormatParts.h"

namespace tarvik::trace::detail {
namespace {

// The format has neither a header nor a trailer, so output comes from Write alone and Note and
// Finish leave the text as it is.
class CandumpWriter final : public TraceWriter {
public:
  explicit CandumpWriter(const WriterOptions& options) : names_(options) {}
  void Write(std::string& out, const TraceRecord& record) override {
    AppendCandumpLine(out, record, names_[record.channel]);
  }
  void Note(std::string& /*out*/, std::string_view /*note*/, std::int64_t /*timeUs*/) override {}
  void Finish(std::string& /*out*/, std::int64_t /*timeUs*/) override {}
  [[nodiscard]] bool HasNotes() const override { return false; }

private:
  ChannelNames names_;
};

// The column header is written lazily, by the first writable record or by Finish, so a recording
// without any rows still ends up with it, exactly once.
class CsvWriter final : public TraceWriter {
public:
  explicit CsvWriter(const WriterOptions& options) : names_(options) {}
  void Write(std::string& out, const TraceRecord& record) override {
    // Checked ahead of Header, so a record that is not writable leaves the output completely
    // untouched.
    if (!IsWritable(record)) {
      return;
    }
    Header(out);
    text::AppendSeconds(out, record.hostTimeUs);
    out.push_back(',');
    const std::optional<CanFrame> frame = FrameOf(record);
    // A record without a frame leaves identifier and data empty and sets the error column:
    // time,,0,0,1,Rx,0,,channel. The nine columns stay aligned.
    if (!frame) {
      out.append(",0,0,1,");
    } else {
      text::AppendHex(out, frame->id);
      out.append(frame->extended ? ",1," : ",0,");
      out.append(frame->remote ? "1,0," : "0,0,");
    }
    out.append(record.Is(kTx) ? "Tx," : "Rx,");
    // A remote frame keeps its length but has no bytes to list, so length 3 gives "3,," with an
    // empty data column.
    const std::size_t count = frame && !frame->remote ? frame->length : 0;
    text::AppendUnsigned(out, frame ? unsigned{frame->length} : 0U);
    out.push_back(',');
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) {
        out.push_back(' ');
      }
      text::AppendHexByte(out, frame->data[i]);
    }
    out.push_back(',');
    out.append(names_[record.channel]);
    out.push_back('\n');
  }
  void Note(std::string& /*out*/, std::string_view /*note*/, std::int64_t /*timeUs*/) override {}
  void Finish(std::string& out, std::int64_t /*timeUs*/) override { Header(out); }
  [[nodiscard]] bool HasNotes() const override { return false; }

private:
  void Header(std::string& out) {
    if (!headerWritten_) {
      out.append("time,id,extended,remote,error,direction,length,data,channel\n");
      headerWritten_ = true;
    }
  }
  bool headerWritten_ = false;
  ChannelNames names_;
};

}  // namespace

std::unique_ptr<TraceWriter> MakeCandumpWriter(const WriterOptions& options) {
  return std::make_unique<CandumpWriter>(options);
}

std::unique_ptr<TraceWriter> MakeCsvWriter(const WriterOptions& options) {
  return std::make_unique<CsvWriter>(options);
}

namespace {

// Turns each line into a record, a skip entry or, when blank, nothing. Channel numbers are indexes
// into the result's channelNames, where an empty string marks a number nobody has claimed yet.
class CandumpReader final : public LineReader {
public:
  void Line(std::size_t number, std::string_view line, ReadResult& result) override {
    if (text::TrimBlanks(line).empty()) {
      return;
    }
    TraceRecord record;
    std::string_view name;
    // A non-null return is the reason for refusal. Channel runs only for accepted lines, so a
    // refused line never claims a channel number.
    if (const char* reason = ParseCandumpLine(line, record, &name)) {
      AddSkip(result, number, reason);
    } else {
      record.channel = Channel(name, result.channelNames);
      result.records.push_back(record);
    }
  }

private:
  // The channel of an interface name: the one it had before, the number it
  // ends in when no other name has that, else the lowest free one (the last
  // when all 256 are taken).
  std::uint8_t Channel(std::string_view name, std::vector<std::string>& names) {
    // Shortcut for runs of lines from one interface. The name is compared again each time, so an
    // outdated index costs only the search below.
    if (last_ < names.size() && names[last_] == name) {
      return static_cast<std::uint8_t>(last_);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        last_ = i;
        return static_cast<std::uint8_t>(i);
      }
    }
    // Counts at most three trailing digits, enough for any number up to 255.
    std::size_t digits = 0;
    while (digits < name.size() && digits < 3 && name[name.size() - 1 - digits] >= '0' &&
           name[name.size() - 1 - digits] <= '9') {
      ++digits;
    }
    std::size_t wanted = kChannels;
    // A fourth digit disqualifies the number: "can12" asks for 12, "can1234" for none. Testing for
    // an all-digit name first keeps the index from running below zero.
    if (digits > 0 && (digits == name.size() || name[name.size() - 1 - digits] < '0' ||
                       name[name.size() - 1 - digits] > '9')) {
      wanted = 0;
      for (const char c : name.substr(name.size() - digits)) {
        wanted = wanted * 10 + static_cast<std::size_t>(c - '0');
      }
    }
    // If can2 comes first, names becomes "", "", "can2". A later "eth" has no number and takes 0,
    // as does "foo2", because 2 is taken.
    const auto freeAt = [&](std::size_t i) { return i >= names.size() || names[i].empty(); };
    if (wanted >= kChannels || !freeAt(wanted)) {
      wanted = 0;
      // Stops at 255 even if that is taken, so the result always fits the returned byte.
      while (wanted < kChannels - 1 && !freeAt(wanted)) {
        ++wanted;
      }
    }
    if (wanted >= names.size()) {
      names.resize(wanted + 1);
    }
    // When 255 has to be shared, the name already there stays.
    if (names[wanted].empty()) {
      names[wanted] = std::string(name);
    }
    last_ = wanted;
    return static_cast<std::uint8_t>(wanted);
  }

  // One past the highest channel, so it also serves as "none" for last_ and for the wanted number.
  static constexpr std::size_t kChannels = 256;
  std::size_t last_ = kChannels;
};

}  // namespace

std::unique_ptr<LineReader> MakeCandumpReader() {
  return std::make_unique<CandumpReader>();
}

}  // namespace tarvik::trace::detail
