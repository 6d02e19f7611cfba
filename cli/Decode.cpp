#include "cli/Decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "base/TextAppend.h"
#include "can/Frame.h"
#include "can/IdDataText.h"
#include "signals/DbcReader.h"
#include "signals/DecodedText.h"
#include "trace/FileSink.h"
#include "trace/TraceFormats.h"

namespace tarvik::cli {
namespace {

// The next run of non-blanks.
std::string_view NextWord(std::string_view& rest) {
  std::size_t start = 0;
  while (start < rest.size() && (rest[start] == ' ' || rest[start] == '\t')) {
    ++start;
  }
  std::size_t end = start;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') {
    ++end;
  }
  const std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
}

// "(1703254800.123456)" or "(000.000123)"; the local date of -t A gives no number.
std::optional<double> Stamp(std::string_view inside) {
  double v = 0;
  const auto r = std::from_chars(inside.data(), inside.data() + inside.size(), v);
  if (r.ec != std::errc{} || r.ptr != inside.data() + inside.size()) {
    return std::nullopt;
  }
  return v;
}

bool Identifier(std::string_view text, CandumpFrame& f) {
  if (text.size() != 3 && text.size() != 8) {
    return false;
  }
  if (!text::ParseHex32(text, f.id)) {
    return false;
  }
  f.extended = text.size() == 8;
  if (f.extended && (f.id & kErrorFrameFlag) != 0) {
    return false;
  }
  f.id &= MaxId(f.extended);
  return true;
}

// "1FE#0102", "000001FE#R3", "123##1112233" (CAN FD: a flags digit first),
// taken as candump logged them.
bool LogFrame(std::string_view word, CandumpFrame& f) {
  IdDataFrame frame;
  const IdDataRules rules{IdDataDots::Anywhere, /*canFd=*/true, /*forgiving=*/true};
  if (ParseIdData(word, frame, f.data, rules) != IdDataFault::None) {
    return false;
  }
  f.id = frame.id;
  f.extended = frame.extended;
  f.remote = frame.remote;
  f.length = static_cast<std::uint8_t>(frame.length);
  return true;
}

// candump's own line after its interface: [RX|TX flags] ID [LEN] bytes | remote request.
bool HumanFrame(std::string_view rest, CandumpFrame& f) {
  std::string_view previous;
  for (std::string_view word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
    if (word.size() >= 3 && word.front() == '[' && word.back() == ']') {
      std::uint32_t length = 0;
      const std::string_view digits = word.substr(1, word.size() - 2);
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), length);
      if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size() || length > 64) {
        return false;
      }
      if (!Identifier(previous, f)) {
        return false;
      }
      std::string_view after = rest;
      const std::string_view first = NextWord(after);
      if (first == "remote") {
        f.remote = true;
        f.length = static_cast<std::uint8_t>(length);
        return true;
      }
      for (std::uint32_t i = 0; i < length; ++i) {
        const std::string_view byte = NextWord(rest);
        std::uint32_t v = 0;
        if (byte.size() != 2 || !text::ParseHex32(byte, v)) {
          return false;
        }
        f.data[i] = static_cast<std::uint8_t>(v);
      }
      f.length = static_cast<std::uint8_t>(length);
      return true;
    }
    previous = word;
  }
  return false;
}

}  // namespace

bool ParseCandumpAny(std::string_view line, CandumpFrame& frame) {
  frame = CandumpFrame{};
  std::string_view rest = line;
  std::string_view word = NextWord(rest);
  if (!word.empty() && word.front() == '(') {
    // -t A: "(2023-12-22 14:20:00.123456)" is two words.
    std::string_view stamp = word;
    while (stamp.back() != ')') {
      const std::string_view more = NextWord(rest);
      if (more.empty()) {
        return false;
      }
      stamp = std::string_view(stamp.data(),
                               static_cast<std::size_t>(more.data() + more.size() - stamp.data()));
    }
    frame.seconds = Stamp(stamp.substr(1, stamp.size() - 2));
    word = NextWord(rest);  // the interface
  }
  if (word.empty()) {
    return false;
  }
  std::string_view after = rest;
  const std::string_view next = NextWord(after);
  if (next.find('#') != std::string_view::npos) {
    if (!LogFrame(next, frame)) {
      return false;
    }
    // python-can's " R" or " T" may follow; nothing else.
    const std::string_view direction = NextWord(after);
    return direction.empty() || direction == "R" || direction == "T";
  }
  return HumanFrame(rest, frame);
}

void AppendDecodedLine(std::string& out, std::string_view line, const signals::Database& db,
                       bool json, std::vector<signals::DecodedSignal>& scratch) {
  CandumpFrame f;
  if (!ParseCandumpAny(line, f)) {
    if (!json) {
      out += line;
      out += '\n';
    }
    return;
  }
  const signals::Message* m = db.Find(f.id, f.extended);
  scratch.clear();
  if (m != nullptr && !f.remote) {
    signals::Decode(*m, f.data, f.length, scratch);
  }
  if (json) {
    out += "{\"t\": ";
    if (f.seconds) {
      signals::AppendNumber(out, *f.seconds);
    } else {
      out += "null";
    }
    out += ", \"id\": ";
    char digits[12];
    const auto r = std::to_chars(digits, digits + sizeof digits, f.id);
    out.append(digits, r.ptr);
    out += f.extended ? ", \"extended\": true, " : ", \"extended\": false, ";
    signals::AppendDecodedJson(out, m, scratch);
    out += "}\n";
    return;
  }
  out += line;
  if (m != nullptr) {
    out += " :: ";
    signals::AppendDecodedText(out, *m, scratch);
  }
  out += '\n';
}

int RunDecode(const Options& options, const CliIo& io) {
  const signals::LoadResult loaded = signals::LoadDbcFile(options.databasePath);
  if (!loaded.database) {
    io.err("tarvik-cli: " + loaded.error);
    return kExitFailure;
  }
  const signals::Database& db = *loaded.database;
  for (const signals::Problem& p : db.problems) {
    std::string where = "tarvik-cli: " + options.databasePath;
    if (p.line > 0) {
      where += ':';
      where += std::to_string(p.line);
    }
    io.err(where + ": " + p.text);
  }

  std::string error;
  std::unique_ptr<trace::FileSource> in;
  const bool fromStdin = options.inPath.empty() || options.inPath == trace::kStandardStream;
  in = fromStdin ? trace::StandardInput() : trace::OpenFileForReading(options.inPath, error);
  if (!in) {
    io.err("tarvik-cli: " + error);
    return kExitFailure;
  }
  const std::string inName = fromStdin ? std::string("standard input") : options.inPath;

  constexpr std::size_t kChunk = 1U << 16;
  std::string buffer;
  std::string out;
  out.reserve(kChunk * 4);
  std::vector<signals::DecodedSignal> scratch;
  std::size_t start = 0;
  auto flush = [&]() {
    if (out.empty()) {
      return true;
    }
    const bool ok = io.out(out);
    out.clear();
    return ok;
  };
  auto lineOf = [](std::string_view text) {
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
    }
    return text;
  };
  bool written = true;
  while (written) {
    if (io.interrupted && io.interrupted()) {
      break;
    }
    const std::size_t had = buffer.size();
    buffer.resize(had + kChunk);
    const std::size_t got = in->Read(buffer.data() + had, kChunk);
    buffer.resize(had + got);
    std::size_t nl = 0;
    while ((nl = buffer.find('\n', start)) != std::string::npos) {
      AppendDecodedLine(out, lineOf(std::string_view(buffer).substr(start, nl - start)), db,
                        options.json, scratch);
      start = nl + 1;
    }
    if (got == 0) {
      // A last line without its line end.
      if (start < buffer.size()) {
        AppendDecodedLine(out, lineOf(std::string_view(buffer).substr(start)), db, options.json,
                          scratch);
      }
      written = flush();
      break;
    }
    if (out.size() >= kChunk) {
      written = flush();
    }
    buffer.erase(0, start);
    start = 0;
  }
  if (!written) {
    const std::string why = io.outError ? io.outError() : std::string();
    if (why.empty()) {
      return kExitDone;  // the reader ended: the pipe's normal end
    }
    io.err("tarvik-cli: writing standard output: " + why);
    return kExitFailure;
  }
  if (const std::string why = in->Error(); !why.empty()) {
    io.err("tarvik-cli: reading " + inName + ": " + why);
    return kExitFailure;
  }
  return kExitDone;
}

}  // namespace tarvik::cli

namespace tarvik::cli {

std::optional<signals::Database> LoadDatabaseTelling(const std::string& path, const CliIo& io) {
  signals::LoadResult loaded = signals::LoadDbcFile(path);
  if (!loaded.database) {
    io.err("tarvik-cli: " + loaded.error);
    return std::nullopt;
  }
  for (const signals::Problem& p : loaded.database->problems) {
    std::string where = "tarvik-cli: " + path;
    if (p.line > 0) {
      where += ':';
      where += std::to_string(p.line);
    }
    io.err(where + ": " + p.text);
  }
  return std::move(loaded.database);
}

void AppendSignalsToLine(std::string& text, std::size_t lineStart, const trace::TraceRecord& record,
                         const signals::Database& db,
                         std::vector<signals::DecodedSignal>& scratch) {
  if (text.size() <= lineStart || text.back() != '\n') {
    return;
  }
  if (record.Is(trace::kError) || record.Is(trace::kNoIdentifier) || record.Is(trace::kRemote)) {
    return;
  }
  const signals::Message* m = db.Find(record.id, record.Is(trace::kExtended));
  if (m == nullptr) {
    return;
  }
  const auto count = std::min<std::size_t>({record.length, record.present, 8});
  signals::Decode(*m, record.data.data(), count, scratch);
  text.pop_back();
  text += " :: ";
  signals::AppendDecodedText(text, *m, scratch);
  text += '\n';
}

std::optional<ParsedFrame> EncodeMessage(const signals::Database& db, const std::string& message,
                                         const std::vector<std::string>& values,
                                         std::string& error) {
  const signals::Message* m = db.FindByName(message);
  if (m == nullptr) {
    error = "the database has no message " + message;
    return std::nullopt;
  }
  if (m->size > 8) {
    error = "message " + message + " has " + std::to_string(m->size) +
            " bytes; the adapter sends classic frames of at most 8";
    return std::nullopt;
  }
  std::vector<signals::SignalValue> settings;
  for (const std::string& v : values) {
    signals::SignalValue setting;
    if (!signals::ParseSignalValue(v, setting)) {
      error = "'" + v + "' is not NAME=VALUE";
      return std::nullopt;
    }
    settings.push_back(std::move(setting));
  }
  const signals::EncodeResult r = signals::Encode(*m, settings);
  if (!r.Ok()) {
    error = r.error;
    return std::nullopt;
  }
  ParsedFrame f;
  f.id = m->id;
  f.extended = m->extended;
  f.length = static_cast<std::uint8_t>(r.data.size());
  std::copy(r.data.begin(), r.data.end(), f.data.begin());
  return f;
}

namespace {

void AppendCsvField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
}

struct Column {
  const signals::Message* message;
  int signal;
};

}  // namespace

int ConvertWithDatabase(const Options& options, const signals::Database& db, const CliIo& io) {
  const bool fromStdin = options.inPath == trace::kStandardStream;
  auto fail = [&io](const std::string& text) {
    io.err("tarvik-cli: " + text);
    return kExitFailure;
  };
  auto open = [&](std::string& error) -> std::unique_ptr<trace::TraceReader> {
    if (fromStdin) {
      return std::make_unique<trace::TraceReader>(trace::StandardInput(),
                                                  trace::TraceFormat::Candump);
    }
    return trace::TraceReader::Open(options.inPath, error);
  };
  auto frameOf = [](const trace::TraceRecord& r) {
    return !r.Is(trace::kError) && !r.Is(trace::kNoIdentifier);
  };

  // The messages that occur, in the database's order.
  std::vector<bool> occurs(db.messages.size(), fromStdin);
  std::string error;
  std::vector<trace::TraceRecord> records;
  if (!fromStdin) {
    const auto first = open(error);
    if (!first) {
      return fail(error);
    }
    while (first->Next(records)) {
      for (const trace::TraceRecord& r : records) {
        if (!frameOf(r)) {
          continue;
        }
        const signals::Message* m = db.Find(r.id, r.Is(trace::kExtended));
        if (m != nullptr) {
          occurs[static_cast<std::size_t>(m - db.messages.data())] = true;
        }
      }
    }
    if (!first->Error().empty()) {
      return fail(first->Error());
    }
  }
  std::vector<Column> columns;
  std::map<std::string, int, std::less<>> nameCount;
  for (std::size_t i = 0; i < db.messages.size(); ++i) {
    if (!occurs[i]) {
      continue;
    }
    const signals::Message& m = db.messages[i];
    for (std::size_t s = 0; s < m.signals.size(); ++s) {
      if (m.signals[s].leftOut) {
        continue;
      }
      columns.push_back({&m, static_cast<int>(s)});
      ++nameCount[m.signals[s].name];
    }
  }
  // Where each message's signals start among the columns.
  std::map<const signals::Message*, std::size_t> firstColumn;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    firstColumn.emplace(columns[c].message, c);
  }

  std::unique_ptr<trace::FileSink> sink = options.outPath == trace::kStandardStream
                                              ? trace::StandardOutput()
                                              : trace::OpenFileForWriting(options.outPath, error);
  if (!sink) {
    return fail(error);
  }
  std::string out = "time,id,message";
  for (const Column& c : columns) {
    const signals::Signal& s = c.message->signals[static_cast<std::size_t>(c.signal)];
    out += ',';
    AppendCsvField(out, nameCount[s.name] > 1 ? c.message->name + "." + s.name : s.name);
  }
  out += '\n';

  const auto reader = open(error);
  if (!reader) {
    return fail(error);
  }
  std::vector<signals::DecodedSignal> decoded;
  std::vector<const signals::DecodedSignal*> cells(columns.size());
  std::size_t rows = 0;
  bool ok = true;
  while (ok && reader->Next(records)) {
    for (const trace::TraceRecord& r : records) {
      if (!frameOf(r)) {
        continue;
      }
      ++rows;
      text::AppendSeconds(out, r.hostTimeUs);
      out += ',';
      text::AppendHexFixed(out, r.id, r.Is(trace::kExtended) ? 8 : 3);
      out += ',';
      const signals::Message* m = db.Find(r.id, r.Is(trace::kExtended));
      decoded.clear();
      if (m != nullptr) {
        AppendCsvField(out, m->name);
        if (!r.Is(trace::kRemote)) {
          signals::Decode(*m, r.data.data(), std::min<std::size_t>({r.length, r.present, 8}),
                          decoded);
        }
      }
      std::fill(cells.begin(), cells.end(), nullptr);
      if (m != nullptr && !decoded.empty()) {
        const std::size_t base = firstColumn.at(m);
        for (const signals::DecodedSignal& d : decoded) {
          cells[base + static_cast<std::size_t>(d.signal - m->signals.data())] = &d;
        }
      }
      for (const signals::DecodedSignal* d : cells) {
        out += ',';
        if (d != nullptr && std::isfinite(d->value)) {
          signals::AppendNumber(out, d->value);
        }
      }
      out += '\n';
    }
    if (out.size() >= (1U << 20)) {
      ok = sink->Write(out.data(), out.size());
      out.clear();
    }
  }
  if (ok && !out.empty()) {
    ok = sink->Write(out.data(), out.size());
  }
  if (!ok) {
    return fail("writing " + options.outPath + ": " + sink->Error());
  }
  if (!reader->Error().empty()) {
    return fail(reader->Error());
  }
  if (reader->Skips().skippedCount > 0) {
    const trace::SkippedLine& s = reader->Skips().skipped.front();
    io.err("tarvik-cli: " + (fromStdin ? std::string("standard input") : options.inPath) + ": " +
           std::to_string(reader->Skips().skippedCount) +
           (reader->Skips().skipsAtBytes ? " objects skipped, the first (at byte "
                                         : " lines skipped, the first (line ") +
           std::to_string(s.line) + "): " + s.reason);
  }
  if (!sink->Close()) {
    return fail("closing " + options.outPath + ": " + sink->Error());
  }
  if (rows == 0) {
    io.err("tarvik-cli: " + options.inPath + " holds no frames");
  }
  return kExitDone;
}

}  // namespace tarvik::cli
