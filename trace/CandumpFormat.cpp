#include "trace/CandumpFormat.h"

#include <algorithm>

#include "trace/TextAppend.h"

namespace tarvik::trace {

namespace {
constexpr std::uint32_t kErrorFlag = 0x20000000;
constexpr std::uint32_t kSffMask = 0x7FF;
constexpr std::uint32_t kEffMask = 0x1FFFFFFF;
}  // namespace

bool IsWritable(const TraceRecord& record) {
  return record.Is(kError) || !record.Is(kNoIdentifier);
}

int WrittenDataCount(const TraceRecord& record) {
  if (record.Is(kRemote) || record.Is(kError)) {
    return 0;
  }
  return std::min({static_cast<int>(record.present), static_cast<int>(record.length), 8});
}

void AppendCandumpLine(std::string& out, const TraceRecord& record,
                       std::string_view interfaceName) {
  if (!IsWritable(record)) {
    return;
  }
  out.push_back('(');
  // candump pads the seconds to ten digits.
  text::AppendSeconds(out, record.hostTimeUs, 10);
  out.append(") ");
  out.append(interfaceName);
  out.push_back(' ');
  if (record.Is(kError)) {
    text::AppendHexFixed(out, kCanErrorFrameId, 8);
    out.append("#0000000000000000\n");
    return;
  }
  if (record.Is(kExtended)) {
    text::AppendHexFixed(out, record.id & kEffMask, 8);
  } else {
    text::AppendHexFixed(out, record.id & kSffMask, 3);
  }
  out.push_back('#');
  if (record.Is(kRemote)) {
    out.push_back('R');
    if (record.length >= 1 && record.length <= 8) {
      out.push_back(static_cast<char>('0' + record.length));
    }
  } else {
    const int count = WrittenDataCount(record);
    for (int i = 0; i < count; ++i) {
      text::AppendHexByte(out, record.data[static_cast<std::size_t>(i)]);
    }
  }
  out.push_back('\n');
}

std::string FormatCandumpLine(const TraceRecord& record, std::string_view interfaceName) {
  std::string line;
  AppendCandumpLine(line, record, interfaceName);
  if (!line.empty()) {
    line.pop_back();
  }
  return line;
}

const char* ParseCandumpLine(std::string_view line, TraceRecord& record) {
  std::string_view rest = text::TrimBlanks(line);
  const std::string_view time = text::NextWord(rest);
  if (time.size() < 3 || time.front() != '(' || time.back() != ')') {
    return "no time stamp in parentheses";
  }
  TraceRecord r;
  r.flags = kNoAdapterTime;
  if (!text::ParseSeconds(time.substr(1, time.size() - 2), r.hostTimeUs)) {
    return "unreadable time stamp";
  }
  if (text::NextWord(rest).empty()) {
    return "no interface name";
  }
  const std::string_view frame = text::NextWord(rest);
  const std::size_t hash = frame.find('#');
  if (hash == std::string_view::npos) {
    return "no '#' between identifier and data";
  }
  const std::string_view idText = frame.substr(0, hash);
  std::string_view data = frame.substr(hash + 1);
  std::uint32_t id = 0;
  if ((idText.size() != 3 && idText.size() != 8) || !text::ParseHex32(idText, id)) {
    return "identifier is not 3 or 8 hexadecimal digits";
  }
  const std::string_view direction = text::NextWord(rest);
  if (direction == "T" || direction == "t") {
    r.flags |= kTx;
  } else if (!direction.empty() && direction != "R" && direction != "r") {
    return "unexpected text after the frame";
  }
  if (!text::NextWord(rest).empty()) {
    return "unexpected text after the frame";
  }
  if (idText.size() == 8 && (id & kErrorFlag) != 0) {
    r.flags = kError | kNoIdentifier | kNoAdapterTime;
    record = r;
    return nullptr;
  }
  if (idText.size() == 3) {
    if (id > kSffMask) {
      return "11-bit identifier above 7FF";
    }
  } else {
    if (id > kEffMask) {
      return "29-bit identifier above 1FFFFFFF";
    }
    r.flags |= kExtended;
  }
  r.id = id;
  if (!data.empty() && data.front() == '#') {
    return "CAN FD frame";
  }
  if (!data.empty() && (data.front() == 'R' || data.front() == 'r')) {
    r.flags |= kRemote;
    data.remove_prefix(1);
    if (data.size() == 1 && data.front() >= '0' && data.front() <= '8') {
      r.length = static_cast<std::uint8_t>(data.front() - '0');
    } else if (!data.empty()) {
      return "remote frame length is not a digit 0 to 8";
    }
    record = r;
    return nullptr;
  }
  int count = 0;
  for (std::size_t i = 0; i < data.size();) {
    if (data[i] == '.') {  // can-utils allows dots between bytes
      ++i;
      continue;
    }
    if (i + 1 >= data.size()) {
      return "odd number of data digits";
    }
    const int hi = text::HexValue(data[i]);
    const int lo = text::HexValue(data[i + 1]);
    if (hi < 0 || lo < 0) {
      return "data is not hexadecimal";
    }
    if (count == 8) {
      return "more than 8 data bytes";
    }
    r.data[static_cast<std::size_t>(count++)] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  r.length = static_cast<std::uint8_t>(count);
  r.present = r.length;
  record = r;
  return nullptr;
}

}  // namespace tarvik::trace
