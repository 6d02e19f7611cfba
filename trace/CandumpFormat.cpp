/*
 * Converts one trace record to a candump log line and back, keeping no state between calls.
 * Writing formats time and frame in stack buffers around the interface name. Reading takes the
 * line word by word (time, interface, frame, optional direction), leaves the frame text to
 * ParseIdData and turns its fault into a reason. The writer puts out no direction, so a sent frame
 * loses its Tx mark on the way through a file.
 */
#include "trace/CandumpFormat.h"

#include <algorithm>
#include <cstring>

#include "base/TextAppend.h"
#include "can/IdDataText.h"

namespace tarvik::trace {

namespace {

// Digits of `value` right-aligned in [begin, end), zero-padded to the width.
char* PutDecimal(char* end, std::uint64_t value, int minDigits) {
  char* p = end;
  // Fills backwards and returns the first digit's position. The body runs at least once, so 0
  // still gives a digit; 42 with minDigits 6 gives 000042, and a wider value is not cut.
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
    --minDigits;
  } while (value != 0 || minDigits > 0);
  return p;
}

// Fixed width, highest digit first: 1FE gives "1FE" with 3 digits and "000001FE" with 8. Bits
// above the width are dropped. Returns the position after the last digit.
char* PutHex(char* out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    *out++ = text::kHexDigits[(value >> shift) & 0x0F];
  }
  return out;
}

}  // namespace

void AppendCandumpLine(std::string& out, const TraceRecord& record,
                       std::string_view interfaceName) {
  if (!IsWritable(record)) {
    return;
  }
  // Time and frame go through a buffer on the stack and into `out` in two
  // appends: per character push_back costs more than the formatting.
  char time[32];
  // Built from the end because the width of the seconds varies. The longest case, 13 digits of
  // seconds with a sign, takes 24 of the 32 characters.
  char* const timeEnd = time + sizeof time;
  char* p = timeEnd;
  *--p = ' ';
  *--p = ')';
  // Adding 1 before negating avoids overflow for the smallest 64-bit value, which has no positive
  // counterpart.
  std::uint64_t magnitude = record.hostTimeUs < 0
                                ? static_cast<std::uint64_t>(-(record.hostTimeUs + 1)) + 1
                                : static_cast<std::uint64_t>(record.hostTimeUs);
  p = PutDecimal(p, magnitude % 1000000, 6);
  *--p = '.';
  p = PutDecimal(p, magnitude / 1000000, 10);  // candump pads the seconds to ten digits
  // The sign goes in front of the padding: -1500000 becomes (-0000000001.500000).
  if (record.hostTimeUs < 0) {
    *--p = '-';
  }
  *--p = '(';
  out.append(p, static_cast<std::size_t>(timeEnd - p));
  out.append(interfaceName);

  char frame[48];
  char* q = frame;
  *q++ = ' ';
  if (record.Is(kError)) {
    q = PutHex(q, kCanErrorFrameId, 8);
    // The 18 characters are '#', sixteen zeros and the newline, without the terminating null.
    std::memcpy(q, "#0000000000000000\n", 18);
    q += 18;
    out.append(frame, static_cast<std::size_t>(q - frame));
    return;
  }
  // The dereference relies on the checks above having dealt with unwritable records and error
  // reports.
  const CanFrame f = *FrameOf(record);
  // The digit count is what tells the two identifier kinds apart on reading, so a small 29-bit
  // identifier must keep its leading zeros.
  q = f.extended ? PutHex(q, f.id, 8) : PutHex(q, f.id, 3);
  *q++ = '#';
  if (f.remote) {
    *q++ = 'R';
    // Length 0 is written as a bare "R".
    if (f.length >= 1) {
      *q++ = static_cast<char>('0' + f.length);
    }
  } else {
    for (std::size_t i = 0; i < f.length; ++i) {
      *q++ = text::kHexDigits[f.data[i] >> 4];
      *q++ = text::kHexDigits[f.data[i] & 0x0F];
    }
  }
  *q++ = '\n';
  out.append(frame, static_cast<std::size_t>(q - frame));
}

std::string FormatCandumpLine(const TraceRecord& record, std::string_view interfaceName) {
  std::string line;
  AppendCandumpLine(line, record, interfaceName);
  // pop_back on an empty string is undefined, and a record that is not writable leaves the line
  // empty.
  if (!line.empty()) {
    line.pop_back();
  }
  return line;
}

const char* ParseCandumpLine(std::string_view line, TraceRecord& record,
                             std::string_view* interfaceName) {
  std::string_view rest = text::TrimBlanks(line);
  const std::string_view time = text::NextWord(rest);
  // The size test comes first because front and back need a non-empty word; three characters leave
  // at least one between the parentheses.
  if (time.size() < 3 || time.front() != '(' || time.back() != ')') {
    return "no time stamp in parentheses";
  }
  std::int64_t timeUs = 0;
  if (!text::ParseSeconds(time.substr(1, time.size() - 2), timeUs)) {
    return "unreadable time stamp";
  }
  const std::string_view name = text::NextWord(rest);
  if (name.empty()) {
    return "no interface name";
  }
  if (interfaceName != nullptr) {
    *interfaceName = name;
  }
  const std::string_view frame = text::NextWord(rest);
  CanFrame f;
  // Only these two faults are reported at once. The others wait until the rest of the line is
  // checked, so stray text after the frame is reported ahead of, say, a CAN FD frame.
  const IdDataFault fault = ParseIdData(frame, f, IdDataDots::Anywhere);
  if (fault == IdDataFault::NoHash) {
    return "no '#' between identifier and data";
  }
  if (fault == IdDataFault::Identifier) {
    return "identifier is not 3 or 8 hexadecimal digits";
  }
  const std::string_view direction = text::NextWord(rest);
  const bool tx = direction == "T" || direction == "t";
  if (!tx && !direction.empty() && direction != "R" && direction != "r") {
    return "unexpected text after the frame";
  }
  if (!text::NextWord(rest).empty()) {
    return "unexpected text after the frame";
  }
  switch (fault) {
    case IdDataFault::None:
      break;
    // Not a refusal: the line becomes an error record, and a trailing direction is accepted but
    // not stored.
    case IdDataFault::ErrorFrame:
      record = ErrorRecord(timeUs);
      return nullptr;
    // The identifier has 3 or 8 digits here, so the position of '#' tells which limit was
    // exceeded.
    case IdDataFault::IdentifierRange:
      return frame.find('#') == 8 ? "29-bit identifier above 1FFFFFFF"
                                  : "11-bit identifier above 7FF";
    case IdDataFault::CanFd:
      return "CAN FD frame";
    case IdDataFault::RemoteLength:
      return "remote frame length is not a digit 0 to 8";
    case IdDataFault::OddDigits:
      return "odd number of data digits";
    case IdDataFault::TooManyBytes:
      return "more than 8 data bytes";
    case IdDataFault::NotHex:
    case IdDataFault::DlcSuffix:
    case IdDataFault::NoHash:
    case IdDataFault::Identifier:
      return "data is not hexadecimal";
  }
  // The caller's record is assigned only on success; a refused line leaves it unchanged.
  record = RecordOf(f, timeUs);
  if (tx) {
    record.flags |= kTx;
  }
  return nullptr;
}

}  // namespace tarvik::trace
