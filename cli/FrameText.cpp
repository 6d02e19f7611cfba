#include "cli/FrameText.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "base/TextAppend.h"
#include "can/IdDataText.h"
#include "trace/CandumpFormat.h"

namespace tarvik::cli {
namespace {

constexpr std::uint32_t kErrFlag = kErrorFrameFlag;
constexpr std::size_t kEffDigits = 8;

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
  std::uint32_t value = 0;
  if (!text::ParseHex32(text, value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint32_t> ParsePrefixedHex(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  return ParseHex(text);
}

std::optional<ParsedFrame> ParseFrameArgument(std::string_view text, std::string& error) {
  ParsedFrame frame;
  const std::size_t hash = text.find('#');
  const std::string idText(text.substr(0, hash));
  const std::string rest(hash == std::string_view::npos ? std::string_view()
                                                        : text.substr(hash + 1));
  switch (ParseIdData(text, frame)) {
    case IdDataFault::None:
      return frame;
    case IdDataFault::NoHash:
      error = "a frame is ID#DATA or ID#R (e.g. 1FE#0102, 000001FE#R)";
      break;
    case IdDataFault::CanFd:
      error = "CAN FD frames (ID##...) cannot be sent: the adapter speaks classic CAN only";
      break;
    case IdDataFault::Identifier:
      error =
          "the identifier must be 3 hex digits (11-bit) or 8 hex digits (29-bit): '" + idText + "'";
      break;
    case IdDataFault::ErrorFrame:
      error =
          "error frames (identifier with 20000000 set) cannot be sent: the bus controllers make "
          "them";
      break;
    case IdDataFault::IdentifierRange:
      error = "identifier " + idText + " is larger than " +
              (idText.size() == kEffDigits ? "1FFFFFFF" : "7FF");
      break;
    case IdDataFault::RemoteLength:
      error = "a remote frame's length is one digit 0..8: '" + std::string(text) + "'";
      break;
    case IdDataFault::DlcSuffix:
      error =
          "the _DLC suffix (a length code of 9 to 15) cannot be sent: the adapter sends a "
          "frame's true length";
      break;
    case IdDataFault::OddDigits:
    case IdDataFault::NotHex:
      error =
          "data must be pairs of hex digits, with at most one '.' between bytes: '" + rest + "'";
      break;
    case IdDataFault::TooManyBytes:
      error = "more than 8 data bytes: '" + rest + "'";
      break;
  }
  return std::nullopt;
}

std::optional<FrameFilter> FrameFilter::Parse(std::string_view text, std::string& error) {
  FrameFilter result;
  text = Trim(text);
  if (text.empty()) {
    return result;
  }
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    if (item == "j" || item == "J") {
      result.join_ = true;
    } else if (!item.empty() && item.front() == '#') {
      const auto mask = ParsePrefixedHex(item.substr(1));
      if (!mask) {
        error = "an error filter is #MASK in hex: '" + std::string(item) + "'";
        return std::nullopt;
      }
      result.errorMask_ |= *mask;
      result.errorMaskGiven_ = true;
    } else {
      const std::size_t op = item.find_first_of(":~");
      const std::string_view idText = item.substr(0, op);
      const auto id = op == std::string_view::npos ? std::nullopt : ParsePrefixedHex(idText);
      const auto mask =
          op == std::string_view::npos ? std::nullopt : ParsePrefixedHex(item.substr(op + 1));
      if (!id || !mask) {
        error = "a filter is ID:MASK, ID~MASK, #ERRMASK or j, in hex (e.g. 123:7FF): '" +
                std::string(item) + "'";
        return std::nullopt;
      }
      IdFilter filter;
      filter.inverted = item[op] == '~';
      filter.id = *id;
      const bool prefixed = idText.size() > 2 && (idText[1] == 'x' || idText[1] == 'X');
      if (idText.size() - (prefixed ? 2 : 0) == kEffDigits) {
        filter.id |= kEffFlag;
      }
      // Data frames never carry the error flag: a mask that tests it would
      // refuse every frame, so it is left out as a raw CAN socket leaves it.
      filter.mask = *mask & ~kErrFlag;
      result.filters_.push_back(filter);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    text = text.substr(comma + 1);
  }
  return result;
}

bool FrameFilter::Passes(const trace::TraceRecord& record) const {
  if (record.Is(trace::kError)) {
    return (errorMask_ & trace::kCanErrorFrameId & ~kErrFlag) != 0;
  }
  if (record.Is(trace::kNoIdentifier)) {
    return filters_.empty();
  }
  if (filters_.empty()) {
    return true;
  }
  std::uint32_t id = record.id;
  if (record.Is(trace::kExtended)) {
    id |= kEffFlag;
  }
  if (record.Is(trace::kRemote)) {
    id |= kRtrFlag;
  }
  const auto passes = [id](const IdFilter& f) {
    const bool equal = (id & f.mask) == (f.id & f.mask);
    return f.inverted ? !equal : equal;
  };
  return join_ ? std::all_of(filters_.begin(), filters_.end(), passes)
               : std::any_of(filters_.begin(), filters_.end(), passes);
}

std::string LocalDateText(std::int64_t unixSeconds) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
#ifdef _WIN32
  const bool ok = localtime_s(&local, &t) == 0;
#else
  const bool ok = localtime_r(&t, &local) != nullptr;
#endif
  std::array<char, 32> text{};
  if (!ok || std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "0000-00-00 00:00:00";
  }
  return text.data();
}

CandumpHumanWriter::CandumpHumanWriter(HumanView view, std::string_view interfaceName,
                                       DateText dateText)
    : view_(view), interfaceName_(interfaceName), dateText_(dateText) {}

void CandumpHumanWriter::Append(std::string& out, const trace::TraceRecord& record) {
  // Six colours, bold, the identifier choosing one; an error report is red.
  static constexpr std::array<std::string_view, 6> kColours = {
      "\033[1;34m", "\033[1;31m", "\033[1;32m", "\033[1;33m", "\033[1;35m", "\033[1;36m"};
  constexpr std::string_view kColourOff = "\033[0m";
  const std::string_view colour =
      record.Is(trace::kError) ? kColours[1] : kColours[record.id % kColours.size()];

  if (first_) {
    referenceUs_ = record.hostTimeUs;
    first_ = false;
  }
  out.push_back(' ');
  if (view_.colour >= 3) {
    out += colour;
  }
  switch (view_.stamps) {
    case TimeStamps::Absolute:
      AppendStamp(out, record.hostTimeUs, 10);
      break;
    case TimeStamps::AbsoluteDate: {
      const std::int64_t us = std::max<std::int64_t>(0, record.hostTimeUs);
      out.push_back('(');
      out += dateText_(us / 1000000);
      out.push_back('.');
      AppendDecimalPadded(out, static_cast<std::uint64_t>(us % 1000000), 6);
      out += ") ";
      break;
    }
    case TimeStamps::Delta:
    case TimeStamps::Zero:
      AppendStamp(out, record.hostTimeUs - referenceUs_, 3);
      if (view_.stamps == TimeStamps::Delta) {
        referenceUs_ = record.hostTimeUs;
      }
      break;
    case TimeStamps::None:
      break;
  }
  out.push_back(' ');
  if (view_.colour == 1 || view_.colour == 2) {
    out += colour;
  }
  out += interfaceName_;
  if (view_.direction) {
    out += record.Is(trace::kTx) ? "  TX - -" : "  RX - -";
  }
  if (view_.colour == 1) {
    out += kColourOff;
  }
  out += "  ";
  const auto end = [&] {
    if (view_.colour >= 2) {
      out += kColourOff;
    }
    out.push_back('\n');
  };
  if (record.Is(trace::kError)) {
    AppendHexDigits(out, trace::kCanErrorFrameId, 8);
    out += "   [8]  00 00 00 00 00 00 00 00   ERRORFRAME";
    end();
    return;
  }
  if (record.Is(trace::kExtended)) {
    indentSff_ = true;
    AppendHexDigits(out, record.id, 8);
  } else {
    if (indentSff_) {
      out += "     ";
    }
    AppendHexDigits(out, record.id, 3);
  }
  const int shown =
      std::min(record.Is(trace::kRemote) ? int{record.length} : trace::WrittenDataCount(record), 8);
  out += "   [";
  AppendDecimalPadded(out, static_cast<std::uint64_t>(shown), 1);
  out += "] ";
  if (record.Is(trace::kRemote)) {
    out += " remote request";
    end();
    return;
  }
  for (int i = 0; i < shown; ++i) {
    out.push_back(' ');
    AppendHexDigits(out, record.data[static_cast<std::size_t>(i)], 2);
  }
  if (view_.ascii) {
    // The printable bytes in a column of their own, behind eight bytes' room.
    const int padding = 3 * (8 - shown) + 3;
    out.append(static_cast<std::size_t>(padding), ' ');
    out.push_back('\'');
    for (int i = 0; i < shown; ++i) {
      const auto b = record.data[static_cast<std::size_t>(i)];
      out.push_back(b > 0x1F && b < 0x7F ? static_cast<char>(b) : '.');
    }
    out.push_back('\'');
  }
  end();
}

}  // namespace tarvik::cli
