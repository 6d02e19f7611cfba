/*
 * Turns command-line text into frames and filters, and received records into candump's text.
 * ParseHex reads the numbers for both ParseFrameArgument and FrameFilter::Parse, and in both the
 * digit count, not the value, chooses between 11-bit and 29-bit. Those two return nothing and set
 * `error` on bad input, and leave `error` alone on success. Passes tests records against the
 * parsed list, while AppendCandumpHuman adds to the caller's string through the small digit
 * helpers.
 */
#include "cli/FrameText.h"

#include <algorithm>
#include <array>

#include "trace/CandumpFormat.h"

namespace tarvik::cli {
namespace {

constexpr std::uint32_t kSffMax = 0x7FF;
constexpr std::uint32_t kEffMax = 0x1FFFFFFF;
constexpr std::uint32_t kErrFlag = 0x20000000U;
constexpr std::size_t kSffDigits = 3;
constexpr std::size_t kEffDigits = 8;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// Starts at the highest wanted digit, so short values get leading zeros (0x1FE with 8 digits gives
// 000001FE) and bits above the wanted digits are dropped.
void AppendHexDigits(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> static_cast<unsigned>(shift)) & 0xFU]);
  }
}

// Collects the digits lowest first, then writes them in reverse. `width` is a minimum: 123 with
// width 6 gives 000123, and longer numbers are not cut. The do-while gives zero its one digit.
void AppendDecimalPadded(std::string& out, std::uint64_t value, int width) {
  std::array<char, 24> digits{};
  int n = 0;
  do {
    digits[static_cast<std::size_t>(n++)] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < static_cast<int>(digits.size()));
  for (int i = n; i < width; ++i) {
    out.push_back('0');
  }
  while (n > 0) {
    out.push_back(digits[static_cast<std::size_t>(--n)]);
  }
}

// A negative time is shown as zero, because the unsigned cast below would make it huge. With a
// width of 3, 123 microseconds reads "(000.000123) ".
void AppendStamp(std::string& out, std::int64_t us, int secondsWidth) {
  if (us < 0) {
    us = 0;
  }
  const auto value = static_cast<std::uint64_t>(us);
  out.push_back('(');
  AppendDecimalPadded(out, value / 1000000U, secondsWidth);
  out.push_back('.');
  AppendDecimalPadded(out, value % 1000000U, 6);
  out += ") ";
}

}  // namespace

std::optional<std::uint32_t> ParseHex(std::string_view text) {
  // Eight digits fill 32 bits exactly, so the shifts below cannot lose a digit.
  if (text.empty() || text.size() > kEffDigits) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    const int d = HexDigit(c);
    if (d < 0) {
      return std::nullopt;
    }
    value = (value << 4U) | static_cast<std::uint32_t>(d);
  }
  return value;
}

std::optional<ParsedFrame> ParseFrameArgument(std::string_view text, std::string& error) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) {
    error = "a frame is ID#DATA or ID#R (e.g. 1FE#0102, 000001FE#R)";
    return std::nullopt;
  }
  const std::string_view idText = text.substr(0, hash);
  std::string_view rest = text.substr(hash + 1);
  if (!rest.empty() && rest.front() == '#') {
    error = "CAN FD frames (ID##...) are not supported by the adapter";
    return std::nullopt;
  }
  ParsedFrame frame;
  const auto id = ParseHex(idText);
  // ParseHex takes 1 to 8 digits, so the length is checked apart: 1FE and 000001FE are accepted,
  // 01FE is not.
  if (!id || (idText.size() != kSffDigits && idText.size() != kEffDigits)) {
    error = "the identifier must be 3 hex digits (11-bit) or 8 hex digits (29-bit): '" +
            std::string(idText) + "'";
    return std::nullopt;
  }
  frame.extended = idText.size() == kEffDigits;
  // Tested before the range check, which would also refuse 20000000 but with a message about its
  // size.
  if (frame.extended && (*id & kErrFlag) != 0) {
    error = "error frames cannot be sent";
    return std::nullopt;
  }
  if (*id > (frame.extended ? kEffMax : kSffMax)) {
    error = std::string("identifier ") + std::string(idText) + " is larger than " +
            (frame.extended ? "1FFFFFFF" : "7FF");
    return std::nullopt;
  }
  frame.id = *id;
  if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
    frame.remote = true;
    rest.remove_prefix(1);
    // A bare R keeps the length at 0; otherwise exactly one digit may follow.
    if (!rest.empty()) {
      if (rest.size() != 1 || rest.front() < '0' || rest.front() > '8') {
        error = "a remote frame's length is one digit 0..8: '" + std::string(text) + "'";
        return std::nullopt;
      }
      frame.length = static_cast<std::uint8_t>(rest.front() - '0');
    }
    return frame;
  }
  std::size_t i = 0;
  while (i < rest.size()) {
    // A dot is skipped wherever a pair could start, so "11..22" also parses; inside a pair, as in
    // "1.1", it fails the digit check.
    if (rest[i] == '.') {
      ++i;
      continue;
    }
    if (i + 1 >= rest.size() || HexDigit(rest[i]) < 0 || HexDigit(rest[i + 1]) < 0) {
      error = "data must be pairs of hex digits, optionally separated by '.': '" +
              std::string(rest) + "'";
      return std::nullopt;
    }
    // Checked before the write, so a ninth byte never reaches the 8-byte array.
    if (frame.length == 8) {
      error = "more than 8 data bytes: '" + std::string(rest) + "'";
      return std::nullopt;
    }
    frame.data[frame.length++] =
        static_cast<std::uint8_t>(HexDigit(rest[i]) * 16 + HexDigit(rest[i + 1]));
    i += 2;
  }
  return frame;
}

std::optional<FrameFilter> FrameFilter::Parse(std::string_view text, std::string& error) {
  FrameFilter result;
  text = Trim(text);
  if (text.empty()) {
    return result;
  }
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma, substr takes all that is left. A trailing comma leaves an empty item, which
    // is refused below for want of a separator.
    const std::string_view item = Trim(text.substr(0, comma));
    IdFilter filter;
    if (!item.empty() && item.front() == '#') {
      const auto mask = ParseHex(item.substr(1));
      if (!mask) {
        error = "an error filter is #MASK in hex: '" + std::string(item) + "'";
        return std::nullopt;
      }
      filter.errorFilter = true;
      filter.mask = *mask;
    } else {
      const std::size_t op = item.find_first_of(":~");
      const auto id = op == std::string_view::npos ? std::nullopt : ParseHex(item.substr(0, op));
      const auto mask = op == std::string_view::npos ? std::nullopt : ParseHex(item.substr(op + 1));
      if (!id || !mask) {
        error = "a filter is ID:MASK or ID~MASK in hex (e.g. 123:7FF): '" + std::string(item) + "'";
        return std::nullopt;
      }
      filter.inverted = item[op] == '~';
      filter.id = *id;
      // `op` is the separator's index and so the number of identifier digits. "00000123:7FF"
      // stores 80000123, yet its mask leaves the flag bit out, so 11-bit frames with identifier
      // 123 match too.
      if (op == kEffDigits) {
        filter.id |= kEffFlag;
      }
      filter.mask = *mask;
    }
    result.filters_.push_back(filter);
    if (comma == std::string_view::npos) {
      break;
    }
    text = text.substr(comma + 1);
  }
  return result;
}

// The order matters: error reports are decided by the presence of an error filter alone, and
// records without an identifier are dropped before `id` is read. As one match is enough,
// "123~7FF,456~7FF" passes every frame with an identifier, since none equals both.
bool FrameFilter::Passes(const trace::TraceRecord& record) const {
  if (filters_.empty()) {
    return true;
  }
  if (record.Is(trace::kError)) {
    return std::any_of(filters_.begin(), filters_.end(),
                       [](const IdFilter& f) { return f.errorFilter; });
  }
  if (record.Is(trace::kNoIdentifier)) {
    return false;
  }
  std::uint32_t id = record.id;
  if (record.Is(trace::kExtended)) {
    id |= kEffFlag;
  }
  if (record.Is(trace::kRemote)) {
    id |= kRtrFlag;
  }
  return std::any_of(filters_.begin(), filters_.end(), [id](const IdFilter& f) {
    // An error filter's mask must not be compared with identifiers; its id stays 0 and could match
    // by chance.
    if (f.errorFilter) {
      return false;
    }
    const bool equal = (id & f.mask) == (f.id & f.mask);
    return f.inverted ? !equal : equal;
  });
}

void AppendCandumpHuman(std::string& out, const trace::TraceRecord& record, TimeStamps stamps,
                        std::int64_t referenceUs, std::string_view interfaceName) {
  out.push_back(' ');
  switch (stamps) {
    case TimeStamps::Absolute:
      AppendStamp(out, record.hostTimeUs, 10);
      break;
    case TimeStamps::Delta:
    case TimeStamps::Zero:
      // The caller picks the reference, so Delta and Zero need no separate code here.
      AppendStamp(out, record.hostTimeUs - referenceUs, 3);
      break;
    case TimeStamps::None:
      break;
  }
  out.push_back(' ');
  out += interfaceName;
  out += "  ";
  if (record.Is(trace::kError)) {
    // The line for an error report is fixed text; nothing from the record but its time is printed.
    AppendHexDigits(out, trace::kCanErrorFrameId, 8);
    out += "   [8]  00 00 00 00 00 00 00 00   ERRORFRAME\n";
    return;
  }
  if (record.Is(trace::kExtended)) {
    AppendHexDigits(out, record.id, 8);
  } else {
    AppendHexDigits(out, record.id, 3);
  }
  // A remote frame carries no data, so its requested length is shown instead of a byte count.
  const int shown = record.Is(trace::kRemote) ? record.length : trace::WrittenDataCount(record);
  out += "   [";
  AppendDecimalPadded(out, static_cast<std::uint64_t>(std::min(shown, 8)), 1);
  out += "] ";
  if (record.Is(trace::kRemote)) {
    out += " remote request\n";
    return;
  }
  for (int i = 0; i < shown; ++i) {
    out.push_back(' ');
    AppendHexDigits(out, record.data[static_cast<std::size_t>(i)], 2);
  }
  out.push_back('\n');
}

}  // namespace tarvik::cli
