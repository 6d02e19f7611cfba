#include "can/IdDataText.h"

#include "base/TextAppend.h"

namespace tarvik {

IdDataFault ParseIdData(std::string_view text, CanFrame& frame, IdDataDots dots) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) {
    return IdDataFault::NoHash;
  }
  const std::string_view idText = text.substr(0, hash);
  std::string_view rest = text.substr(hash + 1);
  CanFrame f;
  if ((idText.size() != 3 && idText.size() != 8) || !text::ParseHex32(idText, f.id)) {
    return IdDataFault::Identifier;
  }
  f.extended = idText.size() == 8;
  if (f.extended && (f.id & kErrorFrameFlag) != 0) {
    frame = f;
    return IdDataFault::ErrorFrame;
  }
  if (f.id > MaxId(f.extended)) {
    return IdDataFault::IdentifierRange;
  }
  if (!rest.empty() && rest.front() == '#') {
    return IdDataFault::CanFd;
  }
  if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
    f.remote = true;
    rest.remove_prefix(1);
    if (!rest.empty()) {
      if (rest.size() != 1 || rest.front() < '0' || rest.front() > '8') {
        return IdDataFault::RemoteLength;
      }
      f.length = static_cast<std::uint8_t>(rest.front() - '0');
    }
    frame = f;
    return IdDataFault::None;
  }
  std::size_t i = 0;
  while (true) {
    if (dots == IdDataDots::Anywhere) {
      while (i < rest.size() && rest[i] == '.') {
        ++i;
      }
    } else if (i < rest.size() && rest[i] == '.') {
      ++i;
    }
    if (i >= rest.size()) {
      break;
    }
    if (rest[i] == '_' && f.length == kMaxDataLength) {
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
    if (f.length == kMaxDataLength) {
      return IdDataFault::TooManyBytes;
    }
    f.data[f.length++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  frame = f;
  return IdDataFault::None;
}

}  // namespace tarvik
