/*
 * One constant table ties each trace format to its extension and to the factories for its writer
 * and reader, and the lookups by path, the lists of extensions and the factory calls below all go
 * through it. A format is read either by lines or as a byte stream. MakeStreamReader hides that
 * difference from its callers by wrapping a line format in the text stream, which in turn asks
 * MakeLineReader for the parser. The rest names channels for the writers and keeps and words the
 * tally of skipped input.
 */
#include "trace/TraceFormats.h"

#include <array>
#include <cctype>

#include "trace/FormatParts.h"

namespace tarvik::trace {
namespace {

// Both reader pointers null means the format is only written, which is what CanRead tests.
// `makeWriter` is called without a null check, so each row must have one.
struct FormatEntry {
  std::string_view extension;
  TraceFormat format;
  std::unique_ptr<TraceWriter> (*makeWriter)(const WriterOptions&);
  std::unique_ptr<detail::LineReader> (*makeReader)();    // text read by lines
  std::unique_ptr<detail::StreamReader> (*makeStream)();  // bytes read as they come
};

// Extensions must be in lower case, because EndsWithNoCase lowers only the path. The order of rows
// is the order in which messages list the extensions.
constexpr std::array<FormatEntry, 5> kFormats = {{
    {".log", TraceFormat::Candump, detail::MakeCandumpWriter, detail::MakeCandumpReader, nullptr},
    {".asc", TraceFormat::Asc, detail::MakeAscWriter, detail::MakeAscReader, nullptr},
    {".pcapng", TraceFormat::Pcapng, detail::MakePcapngWriter, nullptr, nullptr},
    {".csv", TraceFormat::Csv, detail::MakeCsvWriter, nullptr, nullptr},
    {".blf", TraceFormat::Blf, detail::MakeBlfWriter, nullptr, detail::MakeBlfReader},
}};

// A value without a row gets the first one (candump), so the returned reference is valid for
// whatever is passed in.
const FormatEntry& Entry(TraceFormat format) {
  for (const auto& entry : kFormats) {
    if (entry.format == format) {
      return entry;
    }
  }
  return kFormats[0];
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) {
    return false;
  }
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cast matters: std::tolower is undefined for a negative char, which a UTF-8 byte in a
    // path can be.
    if (std::tolower(static_cast<unsigned char>(s[i])) != suffix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// No extension in the table is the tail of another, so at most one row can match and the order of
// rows does not affect the result.
std::optional<TraceFormat> FormatForPath(std::string_view path) {
  for (const auto& entry : kFormats) {
    if (EndsWithNoCase(path, entry.extension)) {
      return entry.format;
    }
  }
  return std::nullopt;
}

bool CanRead(TraceFormat format) {
  return Entry(format).makeReader != nullptr || Entry(format).makeStream != nullptr;
}

std::string WritableExtensions() {
  std::string out;
  for (const auto& entry : kFormats) {
    out.append(out.empty() ? "" : ", ").append(entry.extension);
  }
  return out;
}

std::string ReadableExtensions() {
  std::string out;
  for (const auto& entry : kFormats) {
    if (CanRead(entry.format)) {
      out.append(out.empty() ? "" : ", ").append(entry.extension);
    }
  }
  return out;
}

std::string ChannelName(const WriterOptions& options, std::uint8_t channel) {
  if (options.channelNames != nullptr && channel < options.channelNames->size() &&
      !(*options.channelNames)[channel].empty()) {
    return (*options.channelNames)[channel];
  }
  if (channel == 0) {
    return options.interfaceName;
  }
  // Trailing digits give way to the channel number: "vcan12" and channel 3 give "vcan3". A name
  // made of digits alone leaves an empty stem, and the result is just the number.
  std::string_view stem = options.interfaceName;
  while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') {
    stem.remove_suffix(1);
  }
  return std::string(stem) + std::to_string(channel);
}

std::unique_ptr<TraceWriter> MakeWriter(TraceFormat format, const WriterOptions& options) {
  return Entry(format).makeWriter(options);
}

namespace detail {
std::unique_ptr<LineReader> MakeLineReader(TraceFormat format) {
  const auto make = Entry(format).makeReader;
  return make != nullptr ? make() : nullptr;
}

// Check CanRead first: a format with neither reader would get a text stream around a null line
// reader.
std::unique_ptr<StreamReader> MakeStreamReader(TraceFormat format) {
  const auto make = Entry(format).makeStream;
  return make != nullptr ? make() : MakeTextStream(format);
}

void AddSkip(ReadResult& result, std::size_t line, std::string_view reason) {
  // Counted before the limit is tested, so the total stays exact while the list stops growing at
  // kMaxListedSkips.
  ++result.skippedCount;
  if (result.skipped.size() < kMaxListedSkips) {
    result.skipped.push_back(SkippedLine{line, std::string(reason)});
  }
}
}  // namespace detail

std::string DescribeSkipped(const ReadResult& result, std::size_t listed) {
  if (result.skippedCount == 0) {
    return {};
  }
  std::string out = std::to_string(result.skippedCount);
  if (result.skipsAtBytes) {
    out.append(result.skippedCount == 1 ? " object skipped: " : " objects skipped: ");
  } else {
    out.append(result.skippedCount == 1 ? " line skipped: " : " lines skipped: ");
  }
  for (std::size_t i = 0; i < result.skipped.size() && i < listed; ++i) {
    out.append(i == 0 ? "" : ", ");
    out.append(result.skipsAtBytes ? "at byte " : "line ");
    out.append(std::to_string(result.skipped[i].line));
    out.append(" (").append(result.skipped[i].reason).append(")");
  }
  if (result.skippedCount > listed && !result.skipped.empty()) {
    out.append(", ...");
  }
  return out;
}

}  // namespace tarvik::trace
