// Trace text as a stream: bytes in pieces from a source, decoded to UTF-8
// (after a UTF-16 byte order mark), cut into lines at "\n", "\r\n" or a lone
// "\r", each line handed to the format's line reader. Only the line that
// straddles two pieces is copied; a line is never held beyond kMaxLineBytes.
//
//   "(1.0) a 1#\r(2.0) b 2#\r\n(3.0)..."  -> lines "(1.0) a 1#", "(2.0) b 2#", ...
//   FF FE 28 00 31 00 ...                -> UTF-16LE: "(1..."
#include <cstring>
#include <vector>

#include "base/Utf8.h"
#include "trace/FileSink.h"
#include "trace/FormatParts.h"
#include "trace/TraceFormats.h"

namespace tarvik::trace {
namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

enum class Encoding { Unknown, Utf8, Utf16Le, Utf16Be };

// UTF-16 code units to UTF-8, across pieces: a unit or a surrogate pair cut
// by a piece's end waits for the next one. A lone surrogate reads as U+FFFD.
class Utf16Decoder {
public:
  explicit Utf16Decoder(bool bigEndian) : bigEndian_(bigEndian) {}

  void Decode(std::string_view bytes, std::string& out) {
    std::size_t i = 0;
    if (!carry_.empty()) {
      while (carry_.size() < 2 && i < bytes.size()) {
        carry_.push_back(bytes[i++]);
      }
      if (carry_.size() < 2) {
        return;
      }
      Unit(Read(carry_.data()), out);
      carry_.clear();
    }
    for (; i + 1 < bytes.size(); i += 2) {
      Unit(Read(bytes.data() + i), out);
    }
    if (i < bytes.size()) {
      carry_.push_back(bytes[i]);
    }
  }

  // At the end of the stream: what was left over is not a whole character.
  void Finish(std::string& out) {
    if (high_ != 0 || !carry_.empty()) {
      AppendUtf8(out, 0xFFFD);
    }
    high_ = 0;
    carry_.clear();
  }

private:
  [[nodiscard]] std::uint32_t Read(const char* p) const {
    const auto a = static_cast<std::uint8_t>(p[0]);
    const auto b = static_cast<std::uint8_t>(p[1]);
    return bigEndian_ ? (std::uint32_t{a} << 8 | b) : (std::uint32_t{b} << 8 | a);
  }

  void Unit(std::uint32_t unit, std::string& out) {
    if (high_ != 0) {
      const std::uint32_t high = high_;
      high_ = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        return;
      }
      AppendUtf8(out, 0xFFFD);
    }
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  }

  bool bigEndian_;
  std::uint32_t high_ = 0;
  std::string carry_;
};

// Cuts text into lines across pieces, numbering them from 1.
class LineSplitter {
public:
  template <typename F>
  void Feed(std::string_view data, F&& line) {
    std::size_t pos = 0;
    if (skipLf_ && !data.empty()) {
      // The "\n" of a "\r\n" the last piece cut in two.
      pos = data.front() == '\n' ? 1 : 0;
      skipLf_ = false;
    }
    while (pos < data.size()) {
      const char* p = data.data() + pos;
      const std::size_t left = data.size() - pos;
      const auto* lf = static_cast<const char*>(std::memchr(p, '\n', left));
      std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - p) : left;
      std::size_t endLength = 1;
      bool ended = lf != nullptr;
      if (const auto* cr = static_cast<const char*>(std::memchr(p, '\r', length))) {
        const auto at = static_cast<std::size_t>(cr - p);
        if (ended && at + 1 == length) {
          endLength = 2;  // "\r\n"
        } else {
          ended = true;  // a lone "\r", or one whose "\n" may open the next piece
          skipLf_ = at + 1 == left;
        }
        length = at;
      }
      const std::string_view text(p, length);
      if (!ended) {
        Keep(text);
        return;
      }
      if (pending_.empty() && !tooLong_) {
        line(++number_, text, false);
      } else {
        Keep(text);
        line(++number_, std::string_view(pending_), tooLong_);
        pending_.clear();
        tooLong_ = false;
      }
      pos += length + endLength;
    }
  }

  // The last line, when the text does not end with a line end.
  template <typename F>
  void Finish(F&& line) {
    if (!pending_.empty() || tooLong_) {
      line(++number_, std::string_view(pending_), tooLong_);
    }
    pending_.clear();
    tooLong_ = false;
  }

private:
  void Keep(std::string_view text) {
    if (tooLong_) {
      return;
    }
    if (pending_.size() + text.size() > kMaxLineBytes) {
      tooLong_ = true;
      pending_.clear();
      pending_.shrink_to_fit();
      return;
    }
    pending_.append(text);
  }

  std::string pending_;
  bool tooLong_ = false;
  bool skipLf_ = false;
  std::size_t number_ = 0;
};

}  // namespace

namespace detail {

// The text layer under TraceReader: decoding, lines, the format's reader.
class TextStream final : public StreamReader {
public:
  explicit TextStream(TraceFormat format) : reader_(detail::MakeLineReader(format)) {}

  // Reads `bytes` (the next piece; `end` after the last) into `result`.
  void Feed(std::string_view bytes, bool end, ReadResult& result) override {
    if (encoding_ == Encoding::Unknown) {
      head_.append(bytes);
      if (head_.size() < 3 && !end) {
        return;
      }
      std::string_view head(head_);
      if (head.starts_with("\xFF\xFE")) {
        encoding_ = Encoding::Utf16Le;
        head.remove_prefix(2);
      } else if (head.starts_with("\xFE\xFF")) {
        encoding_ = Encoding::Utf16Be;
        head.remove_prefix(2);
      } else {
        encoding_ = Encoding::Utf8;
        // A byte order mark is not text of the first line (Windows editors save one).
        if (head.starts_with("\xEF\xBB\xBF")) {
          head.remove_prefix(3);
        }
      }
      if (encoding_ != Encoding::Utf8) {
        utf16_.emplace_back(encoding_ == Encoding::Utf16Be);
      }
      const std::string first(head);
      head_.clear();
      head_.shrink_to_fit();
      Decoded(first, end, result);
      return;
    }
    Decoded(bytes, end, result);
  }

private:
  void Decoded(std::string_view bytes, bool end, ReadResult& result) {
    if (!utf16_.empty()) {
      decoded_.clear();
      utf16_.front().Decode(bytes, decoded_);
      if (end) {
        utf16_.front().Finish(decoded_);
      }
      bytes = decoded_;
    }
    const auto line = [&](std::size_t number, std::string_view text, bool tooLong) {
      if (tooLong) {
        detail::AddSkip(result, number, "line longer than 1 MiB");
      } else {
        reader_->Line(number, text, result);
      }
    };
    splitter_.Feed(bytes, line);
    if (end) {
      splitter_.Finish(line);
    }
  }

  std::unique_ptr<detail::LineReader> reader_;
  Encoding encoding_ = Encoding::Unknown;
  std::string head_;                 // the first bytes, until the byte order mark is known
  std::vector<Utf16Decoder> utf16_;  // one, for UTF-16 text
  std::string decoded_;
  LineSplitter splitter_;
};

std::unique_ptr<StreamReader> MakeTextStream(TraceFormat format) {
  return std::make_unique<TextStream>(format);
}

}  // namespace detail

std::unique_ptr<TraceReader> TraceReader::Open(const std::string& path, std::string& error) {
  const auto format = FormatForPath(path);
  if (!format || !CanRead(*format)) {
    error = "cannot read " + path + ": only " + ReadableExtensions() + " files can be read";
    return nullptr;
  }
  auto source = OpenFileForReading(path, error);
  if (!source) {
    return nullptr;
  }
  auto reader = std::make_unique<TraceReader>(std::move(source), *format);
  reader->name_ = path;
  return reader;
}

TraceReader::TraceReader(std::unique_ptr<FileSource> source, TraceFormat format)
    : source_(std::move(source)), stream_(detail::MakeStreamReader(format)) {}

TraceReader::~TraceReader() = default;

bool TraceReader::Next(std::vector<TraceRecord>& records) {
  records.clear();
  skips_.records.swap(records);
  piece_.resize(kPieceBytes);
  std::string& piece = piece_;
  while (records.empty() && !ended_) {
    const std::size_t n = source_->Read(piece.data(), piece.size());
    // The end is a read that gives nothing (a pipe may give less before it),
    // or an error.
    ended_ = n == 0 || !source_->Error().empty();
    if (!source_->Error().empty()) {
      error_ = "cannot read " + (name_.empty() ? std::string("the input") : name_) + ": " +
               source_->Error();
    }
    stream_->Feed(std::string_view(piece.data(), n), ended_, skips_);
    if (!skips_.error.empty() && error_.empty()) {
      error_ =
          "cannot read " + (name_.empty() ? std::string("the input") : name_) + ": " + skips_.error;
      ended_ = true;
    }
    skips_.records.swap(records);
  }
  return !records.empty();
}

ReadResult ReadTraceText(std::string_view text, TraceFormat format) {
  ReadResult result;
  if (!CanRead(format)) {
    result.error = "this format cannot be read";
    return result;
  }
  detail::MakeStreamReader(format)->Feed(text, true, result);
  return result;
}

ReadResult ReadTraceFile(const std::string& path) {
  ReadResult result;
  const auto reader = TraceReader::Open(path, result.error);
  if (!reader) {
    return result;
  }
  std::vector<TraceRecord> batch;
  while (reader->Next(batch)) {
    result.records.insert(result.records.end(), batch.begin(), batch.end());
  }
  result.skipped = reader->Skips().skipped;
  result.skippedCount = reader->Skips().skippedCount;
  result.channelNames = reader->Skips().channelNames;
  result.error = reader->Error();
  if (!result.error.empty()) {
    result.records.clear();
  }
  return result;
}

}  // namespace tarvik::trace
