// Vector's ASCII log (.asc), in the shape python-can's ASCWriter gives it and
// its ASCReader and can-utils' asc2log read:
//
//   date Fri Dec 22 02:20:00.123 pm 2023
//   base hex  timestamps absolute
//   internal events logged
//   Begin Triggerblock Fri Dec 22 02:20:00.123 pm 2023
//      0.000000 Start of measurement
//      0.000456 1  1FE             Rx   d 2 01 02
//      0.001000 1  1FEx            Tx   r 3
//      0.002000 1  ErrorFrame
//   // 12 frames not written: the disk fell behind
//   End TriggerBlock
//
// The dates are local time to the millisecond; each line's time counts from
// the first record's time cut to the millisecond, so the date plus the line's
// time gives back every record's microsecond (in the second pass of the hour
// the clocks go back, the date names the first pass and the lines count an
// hour more). A record earlier than the first (the host clock stepped back,
// a file out of order) is written at 0, in the file's order, and counted in
// a note before the end:
//   // 3 frames were earlier than the first and are written at 0.000000
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "base/TextAppend.h"
#include "can/Frame.h"
#include "trace/CandumpFormat.h"
#include "trace/FormatParts.h"
#include "trace/LocalTime.h"

namespace tarvik::trace::detail {
namespace {

// Indexed by tm_mon (0 to 11) and used for both writing and reading, so the dates do not depend on
// the C locale.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by tm_wday, where Sunday is 0.
constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Division rounding down, where C++ rounds toward zero: FloorDiv(-1, 1000) is -1, not 0. This
// keeps the remainder in 0 to 999 for times before 1970 as well.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// "Fri Dec 22 02:20:00.123 pm 2023" for a time in microseconds (local time).
std::string FormatAscDate(std::int64_t timeUs) {
  const std::int64_t ms = FloorDiv(timeUs, 1000);
  std::tm local{};
  if (!ToLocal(FloorDiv(ms, 1000), local)) {
    // A zeroed tm would mean day 0 of 1900, which ParseAscDate refuses; day 1 and year 70 keep the
    // date readable.
    local = std::tm{};
    local.tm_mday = 1;
    local.tm_year = 70;
  }
  std::string out;
  out.append(kWeekdays[static_cast<std::size_t>(local.tm_wday % 7)]);
  out.push_back(' ');
  out.append(kMonths[static_cast<std::size_t>(local.tm_mon % 12)]);
  out.push_back(' ');
  text::AppendUnsigned(out, static_cast<unsigned>(local.tm_mday), 2);
  out.push_back(' ');
  // Hours 0 and 12 both show as 12, and am or pm tells them apart; 14 shows as 02 pm.
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  text::AppendUnsigned(out, static_cast<unsigned>(hour12), 2);
  out.push_back(':');
  text::AppendUnsigned(out, static_cast<unsigned>(local.tm_min), 2);
  out.push_back(':');
  text::AppendUnsigned(out, static_cast<unsigned>(local.tm_sec), 2);
  out.push_back('.');
  text::AppendUnsigned(out, static_cast<std::uint64_t>(ms - FloorDiv(ms, 1000) * 1000), 3);
  out.append(local.tm_hour < 12 ? " am " : " pm ");
  text::AppendUnsigned(out, static_cast<unsigned>(local.tm_year + 1900));
  return out;
}

// The casts matter: tolower is undefined for negative char values, which UTF-8 bytes can be.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Accepts plain digits only, no sign or blank. The digit limit, at most 4 in the calls here, keeps
// the sum from overflowing an int. `value` is left alone on failure.
bool ParseSmall(std::string_view s, int maxDigits, int& value) {
  if (s.empty() || static_cast<int>(s.size()) > maxDigits) {
    return false;
  }
  int v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

int MonthNumber(std::string_view name) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (EqualsNoCase(name, kMonths[i])) {
      return static_cast<int>(i);
    }
  }
  // The German names that differ, as German CANoe writes them (March in
  // UTF-8 and in the Windows code page).
  static constexpr std::array<std::pair<std::string_view, int>, 5> kGerman = {
      {{"M\xC3\xA4r", 2}, {"M\xE4r", 2}, {"Mai", 4}, {"Okt", 9}, {"Dez", 11}}};
  for (const auto& [german, number] : kGerman) {
    if (name == german) {
      return number;
    }
  }
  return -1;
}

// "[Fri] Dec 22 02:20:00[.123] [pm] 2023" (local time) in microseconds.
bool ParseAscDate(std::string_view s, std::int64_t& timeUs) {
  // The first word is tried as a month; if it is none, it is taken for the weekday, whatever it
  // says, and the next word must be the month. `timeUs` is set only when the whole date is valid.
  std::string_view word = text::NextWord(s);
  int month = MonthNumber(word);
  if (month < 0) {
    month = MonthNumber(text::NextWord(s));  // after the weekday
  }
  int day = 0;
  if (month < 0 || !ParseSmall(text::NextWord(s), 2, day)) {
    return false;
  }
  std::string_view clock = text::NextWord(s);
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millis = 0;
  // The size is tested first, so the fixed positions of the two colons can be read without running
  // past the end.
  if (clock.size() < 8 || clock[2] != ':' || clock[5] != ':' ||
      !ParseSmall(clock.substr(0, 2), 2, hour) || !ParseSmall(clock.substr(3, 2), 2, minute) ||
      !ParseSmall(clock.substr(6, 2), 2, second)) {
    return false;
  }
  if (clock.size() > 8) {
    if (clock[8] != '.' || !ParseSmall(clock.substr(9), 3, millis)) {
      return false;
    }
    // The digits are a decimal fraction, so short ones are scaled up: ".5" is read as 5 and
    // becomes 500 ms.
    for (std::size_t digits = clock.size() - 9; digits < 3; ++digits) {
      millis *= 10;
    }
  }
  word = text::NextWord(s);
  if (EqualsNoCase(word, "am") || EqualsNoCase(word, "pm")) {
    if (hour < 1 || hour > 12) {
      return false;
    }
    // 12 am becomes 0, 12 pm stays 12 and 2 pm becomes 14. Without am or pm the hour is taken as
    // 24-hour time, and the word already read is the year.
    hour = hour % 12 + (EqualsNoCase(word, "pm") ? 12 : 0);
    word = text::NextWord(s);
  }
  int year = 0;
  // Second 60 is let through for a leap second and counts as the first second of the next minute.
  if (!ParseSmall(word, 4, year) || year < 1970 || hour > 23 || minute > 59 || second > 60 ||
      day < 1 || day > 31) {
    return false;
  }
  const std::int64_t seconds =
      LocalToEpoch(year, month + 1, day, hour * 3600 + minute * 60 + second);
  timeUs = seconds * 1000000 + std::int64_t{millis} * 1000;
  return true;
}

// Pads on the right; text longer than `width` is kept whole.
void AppendPadded(std::string& out, std::string_view s, std::size_t width) {
  out.append(s);
  for (std::size_t i = s.size(); i < width; ++i) {
    out.push_back(' ');
  }
}

class AscWriter final : public TraceWriter {
public:
  void Write(std::string& out, const TraceRecord& record) override {
    if (!IsWritable(record)) {
      return;
    }
    Begin(out, record.hostTimeUs);
    Time(out, record.hostTimeUs);
    text::AppendUnsigned(out, std::uint64_t{record.channel} + 1);
    const std::optional<CanFrame> frame = FrameOf(record);
    if (!frame) {
      out.append("  ErrorFrame\n");
      return;
    }
    out.append("  ");
    std::string id;
    text::AppendHex(id, frame->id);
    if (frame->extended) {
      id.push_back('x');
    }
    AppendPadded(out, id, 15);
    out.append(record.Is(kTx) ? " Tx   " : " Rx   ");
    out.append(frame->remote ? "r " : "d ");
    out.push_back(text::kHexDigits[frame->length]);
    if (!frame->remote) {
      for (std::size_t i = 0; i < frame->length; ++i) {
        out.push_back(' ');
        text::AppendHexByte(out, frame->data[i]);
      }
    }
    out.push_back('\n');
  }

  void Note(std::string& out, std::string_view note, std::int64_t timeUs) override {
    Begin(out, timeUs);
    out.append("// ");
    out.append(note);
    out.push_back('\n');
  }

  void Finish(std::string& out, std::int64_t timeUs) override {
    Begin(out, timeUs);
    if (moved_ != 0) {
      out.append("// ");
      text::AppendUnsigned(out, moved_);
      out.append(moved_ == 1 ? " frame was earlier than the first and is"
                             : " frames were earlier than the first and are");
      out.append(" written at 0.000000\n");
    }
    out.append("End TriggerBlock\n");
  }

  [[nodiscard]] bool HasNotes() const override { return true; }
  [[nodiscard]] std::size_t Moved() const override { return moved_; }

private:
  void Begin(std::string& out, std::int64_t timeUs) {
    if (begun_) {
      return;
    }
    begun_ = true;
    baseUs_ = FloorDiv(timeUs, 1000) * 1000;
    const std::string date = FormatAscDate(baseUs_);
    // In the second pass of the hour the clocks go back, the date reads as the
    // first pass; the lines count from there (an hour more) to stay exact.
    if (std::int64_t readUs = 0;
        ParseAscDate(date.substr(date.find(' ') + 1), readUs) && readUs < baseUs_) {
      baseUs_ = readUs;
    }
    out.append("date ").append(date).append("\n");
    out.append("base hex  timestamps absolute\n");
    out.append("internal events logged\n");
    out.append("Begin Triggerblock ").append(date).append("\n");
    Time(out, baseUs_);
    out.append("Start of measurement\n");
  }

  void Time(std::string& out, std::int64_t timeUs) {
    if (timeUs < baseUs_) {
      ++moved_;
    }
    std::string t;
    text::AppendSeconds(t, timeUs > baseUs_ ? timeUs - baseUs_ : 0);
    for (std::size_t i = t.size(); i < 11; ++i) {
      out.push_back(' ');
    }
    out.append(t);
    out.push_back(' ');
  }

  bool begun_ = false;
  std::int64_t baseUs_ = 0;
  std::size_t moved_ = 0;
};

class AscReader final : public LineReader {
public:
  void Line(std::size_t number, std::string_view line, ReadResult& out) override {
    result_ = &out;
    ReadLine(number, line);
  }

private:
  ReadResult* result_ = nullptr;
  // Without a base line, numbers are hex and times absolute.
  int base = 16;
  bool relative = false;  // "timestamps relative": each time counts from the line before
  std::int64_t startUs = 0;
  std::int64_t lastUs = 0;

  // Reads `s` in the file's current base, so "1F" fails when that is decimal. Ten digits at most
  // stay below 2^40 even in hex, so the 64-bit sum cannot overflow before the limit is checked.
  // `value` changes only on success.
  bool Number(std::string_view s, std::uint32_t limit, std::uint32_t& value) const {
    if (s.empty() || s.size() > 10) {
      return false;
    }
    std::uint64_t v = 0;
    for (const char c : s) {
      const int d = text::HexValue(c);
      if (d < 0 || d >= base) {
        return false;
      }
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (v > limit) {
      return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
  }

  // "CANFD <channel> <Rx|Tx> <id> [<name>] <brs> <esi> <dlc> <length> <data>...
  // <duration> <bits> <flags> ...": a channel set up for CAN FD logs its
  // classic frames in this form too (and log2asc -f every frame). Only those
  // are read: the flags' EDL bit (0x1000) clear, no bit rate switch, at most
  // eight bytes; the remote bit is 0x10. Anything else is a CAN FD frame.
  void FdLine(std::size_t number, std::string_view rest, std::int64_t timeUs) {
    ReadResult& result = *result_;
    int channelNumber = 0;
    if (!ParseSmall(text::NextWord(rest), 3, channelNumber)) {
      return AddSkip(result, number, "CAN FD frame");
    }
    if (channelNumber < 1 || channelNumber > 256) {
      return AddSkip(result, number, "channel number not 1 to 256");
    }
    const std::string_view direction = text::NextWord(rest);
    std::string_view idText = text::NextWord(rest);
    const auto channel = static_cast<std::uint8_t>(channelNumber - 1);
    if (EqualsNoCase(idText, "ErrorFrame")) {
      result.records.push_back(ErrorRecord(timeUs));
      result.records.back().channel = channel;
      return;
    }
    if (direction != "Tx" && direction != "Rx") {
      return AddSkip(result, number, "CAN FD frame");
    }
    CanFrame frame;
    if (idText.ends_with('x') || idText.ends_with('X')) {
      frame.extended = true;
      idText.remove_suffix(1);
    }
    if (!Number(idText, MaxId(frame.extended), frame.id)) {
      return AddSkip(result, number, "unreadable identifier");
    }
    std::string_view brs = text::NextWord(rest);
    if (!brs.empty() && std::isdigit(static_cast<unsigned char>(brs.front())) == 0) {
      brs = text::NextWord(rest);  // the symbolic name came first
    }
    const std::string_view esi = text::NextWord(rest);
    std::uint32_t dlc = 0;
    int length = 0;
    if (!Number(text::NextWord(rest), 0xF, dlc) || !ParseSmall(text::NextWord(rest), 2, length)) {
      return AddSkip(result, number, "CAN FD frame");
    }
    std::array<std::uint32_t, 8> bytes{};
    for (int i = 0; i < length; ++i) {
      std::uint32_t byte = 0;
      if (!Number(text::NextWord(rest), 0xFF, byte)) {
        return AddSkip(result, number, "CAN FD frame");
      }
      if (i < 8) {
        bytes[static_cast<std::size_t>(i)] = byte;
      }
    }
    text::NextWord(rest);  // the frame's duration
    text::NextWord(rest);  // and its bits
    const std::string_view flagsText = text::NextWord(rest);
    std::uint64_t flags = 0;
    for (const char c : flagsText) {
      const int d = text::HexValue(c);
      if (d < 0 || flags > 0xFFFFFFF) {
        return AddSkip(result, number, "CAN FD frame");
      }
      flags = flags * 16 + static_cast<unsigned>(d);
    }
    if (flagsText.empty() || (flags & 0x1000) != 0 || brs != "0" || esi != "0" || length > 8 ||
        dlc > 8) {
      return AddSkip(result, number, "CAN FD frame");
    }
    frame.remote = (flags & 0x10) != 0;
    frame.length = static_cast<std::uint8_t>(dlc);
    if (!frame.remote) {
      if (static_cast<std::uint32_t>(length) != dlc) {
        return AddSkip(result, number, "length and data length differ");
      }
      for (std::size_t i = 0; i < frame.length; ++i) {
        frame.data[i] = static_cast<std::uint8_t>(bytes[i]);
      }
    }
    Add(result, frame, timeUs, channel, direction == "Tx");
  }

  static void Add(ReadResult& result, const CanFrame& frame, std::int64_t timeUs,
                  std::uint8_t channel, bool tx) {
    TraceRecord& record = result.records.emplace_back(RecordOf(frame, timeUs));
    record.channel = channel;
    if (tx) {
      record.flags |= kTx;
    }
  }

  void ReadLine(std::size_t number, std::string_view line) {
    ReadResult& result = *result_;
    line = text::TrimBlanks(line);
    if (line.empty() || line.substr(0, 2) == "//") {
      return;
    }
    if (StartsWithNoCase(line, "date ")) {
      std::int64_t t = 0;
      if (ParseAscDate(line.substr(5), t)) {
        startUs = t;
        lastUs = t;
      }
      return;
    }
    if (StartsWithNoCase(line, "base ")) {
      std::string_view rest = line.substr(5);
      const std::string_view b = text::NextWord(rest);
      if (EqualsNoCase(b, "dec")) {
        base = 10;
      } else if (EqualsNoCase(b, "hex")) {
        base = 16;
      }
      if (EqualsNoCase(text::NextWord(rest), "timestamps")) {
        relative = EqualsNoCase(text::NextWord(rest), "relative");
      }
      return;
    }
    if (StartsWithNoCase(line, "begin triggerblock")) {
      std::int64_t t = 0;
      if (ParseAscDate(line.substr(18), t)) {
        startUs = t;
      }
      lastUs = startUs;
      return;
    }
    if (StartsWithNoCase(line, "end triggerblock") ||
        StartsWithNoCase(line, "internal events logged") ||
        StartsWithNoCase(line, "no internal events logged")) {
      return;
    }
    std::string_view rest = line;
    std::int64_t offset = 0;
    if (!text::ParseSeconds(text::NextWord(rest), offset)) {
      AddSkip(result, number, "not an ASC line");
      return;
    }
    // Times stay before the year 10000, which a date line can name and
    // relative times would otherwise add up past (and past what a time holds).
    constexpr std::int64_t kYear10000Us = std::int64_t{253402300800} * 1000000;
    const std::int64_t timeUs = (relative ? lastUs : startUs) + offset;
    if (timeUs >= kYear10000Us) {
      AddSkip(result, number, "time stamp after the year 9999");
      return;
    }
    lastUs = timeUs;
    const std::string_view channelText = text::NextWord(rest);
    if (EqualsNoCase(channelText, "CANFD")) {
      FdLine(number, rest, timeUs);
      return;
    }
    int channelNumber = 0;
    if (!ParseSmall(channelText, 3, channelNumber)) {
      return;  // an event: "Start of measurement", "CAN 1 Status:...", ...
    }
    if (channelNumber < 1 || channelNumber > 256) {
      return AddSkip(result, number, "channel number not 1 to 256");
    }
    const auto channel = static_cast<std::uint8_t>(channelNumber - 1);
    std::string_view idText = text::NextWord(rest);
    if (EqualsNoCase(idText, "ErrorFrame")) {
      result.records.push_back(ErrorRecord(timeUs));
      result.records.back().channel = channel;
      return;
    }
    const std::string_view direction = text::NextWord(rest);
    if (direction != "Rx" && direction != "Tx") {
      // Statistics and other events of a channel; a frame always has its direction.
      std::uint32_t unused = 0;
      if (Number(idText.substr(0, idText.size() - (idText.ends_with('x') ? 1 : 0)), kMaxExtendedId,
                 unused)) {
        AddSkip(result, number, "no Rx or Tx after the identifier");
      }
      return;
    }
    CanFrame frame;
    if (idText.ends_with('x') || idText.ends_with('X')) {
      frame.extended = true;
      idText.remove_suffix(1);
    }
    if (!Number(idText, MaxId(frame.extended), frame.id)) {
      AddSkip(result, number, "unreadable identifier");
      return;
    }
    const std::string_view type = text::NextWord(rest);
    std::uint32_t length = 0;
    if (type == "r" || type == "R") {
      frame.remote = true;
      const std::string_view dlc = text::NextWord(rest);
      if (!dlc.empty() && std::isdigit(static_cast<unsigned char>(dlc.front())) != 0) {
        if (!Number(dlc, kMaxDataLength, length)) {
          return AddSkip(result, number, "remote frame length above 8");
        }
      }
      frame.length = static_cast<std::uint8_t>(length);
      return Add(result, frame, timeUs, channel, direction == "Tx");
    }
    if (type != "d" && type != "D") {
      AddSkip(result, number, "neither a data (d) nor a remote (r) frame");
      return;
    }
    if (!Number(text::NextWord(rest), kMaxDataLength, length)) {
      AddSkip(result, number, "length missing or above 8");
      return;
    }
    frame.length = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < frame.length; ++i) {
      std::uint32_t byte = 0;
      const std::string_view word = text::NextWord(rest);
      if (word.empty()) {
        return AddSkip(result, number, "fewer data bytes than the length");
      }
      if (!Number(word, 0xFF, byte)) {
        return AddSkip(result, number, "unreadable data byte");
      }
      frame.data[i] = static_cast<std::uint8_t>(byte);
    }
    Add(result, frame, timeUs, channel, direction == "Tx");
  }
};

}  // namespace

// The options have no effect on this format.
std::unique_ptr<TraceWriter> MakeAscWriter(const WriterOptions& /*options*/) {
  return std::make_unique<AscWriter>();
}

std::unique_ptr<LineReader> MakeAscReader() {
  return std::make_unique<AscReader>();
}

}  // namespace tarvik::trace::detail
