#include "can/IdDataText.h"

#include <array>

#include "base/TextAppend.h"

namespace tarvik {

IdDataFault ParseIdData(std::string_view text, IdDataFrame& frame, std::span<std::uint8_t> data,
                        IdDataRules rules) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) {
    return IdDataFault::NoHash;
  }
  const std::string_view idText = text.substr(0, hash);
  std::string_view rest = text.substr(hash + 1);
  IdDataFrame f;
  if ((idText.size() != 3 && idText.size() != 8) || !text::ParseHex32(idText, f.id)) {
    return IdDataFault::Identifier;
  }
  f.extended = idText.size() == 8;
  if (f.extended && (f.id & kErrorFrameFlag) != 0) {
    frame = f;
    return IdDataFault::ErrorFrame;
  }
  if (f.id > MaxId(f.extended)) {
    if (!rules.forgiving) {
      return IdDataFault::IdentifierRange;
    }
    f.id &= MaxId(f.extended);
  }
  if (!rest.empty() && rest.front() == '#') {
    if (!rules.canFd || rest.size() < 2 || text::HexValue(rest[1]) < 0) {
      return IdDataFault::CanFd;
    }
    f.canFd = true;
    f.fdFlags = static_cast<std::uint8_t>(text::HexValue(rest[1]));
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
    f.remote = true;
    rest.remove_prefix(1);
    if (!rest.empty()) {
      const bool digit = rest.size() == 1 && rest.front() >= '0' && rest.front() <= '8';
      if (digit) {
        f.length = static_cast<std::size_t>(rest.front() - '0');
      } else if (!rules.forgiving || rest.size() != 1) {
        return IdDataFault::RemoteLength;
      }
    }
    frame = f;
    return IdDataFault::None;
  }
  std::size_t i = 0;
  while (true) {
    if (rules.dots == IdDataDots::Anywhere) {
      while (i < rest.size() && rest[i] == '.') {
        ++i;
      }
    } else if (i < rest.size() && rest[i] == '.') {
      ++i;
    }
    if (i >= rest.size()) {
      break;
    }
    if (rest[i] == '_' && !f.canFd && f.length == kMaxDataLength) {
      return IdDataFault::DlcSuffix;
    }
    if (i + 1 >= rest.size()) {
      return IdDataFault::OddDigits;
    }
    const int hi = text::HexValue(rest[i]);
    const int lo = text::HexValue(rest[i + 1]);
    if (hi < 0 || lo < 0) {
      return IdDataFault::NotHex;
    }
    if (f.length == data.size()) {
      return IdDataFault::TooManyBytes;
    }
    data[f.length++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  frame = f;
  return IdDataFault::None;
}

IdDataFault ParseIdData(std::string_view text, CanFrame& frame, IdDataDots dots) {
  IdDataFrame f;
  std::array<std::uint8_t, kMaxDataLength> data{};
  const IdDataFault fault = ParseIdData(text, f, data, IdDataRules{dots});
  if (fault == IdDataFault::None || fault == IdDataFault::ErrorFrame) {
    frame = CanFrame{};
    frame.id = f.id;
    frame.extended = f.extended;
    frame.remote = f.remote;
    frame.length = static_cast<std::uint8_t>(f.length);
    frame.data = data;
  }
  return fault;
}

}  // namespace tarvik
