// The frame texts of the command-line program, in the forms can-utils users
// type and read.
//
// cansend's frame argument: three hex digits for an 11-bit identifier, eight
// for a 29-bit one, '#', then up to eight data bytes (one optional '.' before
// each byte) or 'R' and an optional requested length:
//   "1FE#0102"      -> 11-bit 1FE, data 01 02
//   "000001FE#R3"   -> 29-bit 1FE, remote frame of length 3
//   "123#11.22.33"  -> 11-bit 123, data 11 22 33
//   "123#11..22"    -> refused, as cansend refuses it
// Refused on purpose, with a message that says why: CAN FD ("123##1..."), the
// "_DLC" suffix of an 8-byte frame (a length code of 9 to 15) and error
// frames (an identifier with 20000000 set): the adapter sends only classic
// frames with their true length, and error frames are the controllers' own.
//
// candump's filters, a comma-separated list of "id:mask" (passes when
// received & mask == id & mask), "id~mask" (passes when they differ),
// "#errmask" and "j" (every id filter must pass, not any one); numbers in hex
// with an optional "0x". An id of eight digits marks a 29-bit filter (the
// extended flag 0x80000000 is set in the id, and the mask may test it, e.g.
// "12345678:DFFFFFFF"). The identifier compared carries the flags as
// SocketCAN's does: 0x80000000 for 29-bit, 0x40000000 for a remote frame.
// Data frames all pass until an id filter is given; error reports pass only
// an error mask that has their class bit (80: "#FFFFFFFF" and "#80" do, "#0"
// and no mask do not), as a raw CAN socket delivers them.
//
// candump's human-readable line (without -L):
//   "  tarvik0  1FE   [2]  01 02"
//   "  tarvik0  000001FE   [3]  remote request"
//   "  tarvik0       1FE   [2]  01 02"             (once a 29-bit frame was shown)
//   "  tarvik0  RX - -  1FE   [2]  41 42                      'AB'"   (-x, -a)
// with " (1703254800.123456) " after the first blank for -t a,
// " (2023-12-22 14:20:00.123456) " (local time) for -t A, and the time since
// the previous (-t d) or the first (-t z) frame as "(000.000123)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/Frame.h"
#include "trace/TraceRecord.h"

namespace tarvik::cli {

inline constexpr std::uint32_t kEffFlag = kIdWordExtended;
inline constexpr std::uint32_t kRtrFlag = kIdWordRemote;

using ParsedFrame = CanFrame;

// The frame, or nothing with `error` set to why it is not one.
std::optional<ParsedFrame> ParseFrameArgument(std::string_view text, std::string& error);

struct IdFilter {
  std::uint32_t id = 0;
  std::uint32_t mask = 0;
  bool inverted = false;
};

class FrameFilter {
public:
  // Empty text: every data frame passes, no error report.
  static std::optional<FrameFilter> Parse(std::string_view text, std::string& error);
  [[nodiscard]] bool Passes(const trace::TraceRecord& record) const;
  // Nothing was given: no id filter, no error mask, no join.
  [[nodiscard]] bool Empty() const { return filters_.empty() && !errorMaskGiven_ && !join_; }

private:
  std::vector<IdFilter> filters_;
  std::uint32_t errorMask_ = 0;
  bool errorMaskGiven_ = false;
  bool join_ = false;
};

enum class TimeStamps : std::uint8_t { None, Absolute, AbsoluteDate, Delta, Zero };

// What candump's options add to its human-readable line.
struct HumanView {
  TimeStamps stamps = TimeStamps::None;
  bool direction = false;  // -x: "RX - -" or "TX - -" after the interface
  bool ascii = false;      // -a: the printable bytes after the data
  // -c, given once to three times: the interface name, then the frame too,
  // then the whole line in a colour chosen by the frame's identifier.
  int colour = 0;
};

// "2023-12-22 14:20:00" for a Unix time in seconds, in local time.
std::string LocalDateText(std::int64_t unixSeconds);

// candump's lines one after another: the times -t d and -t z measure from,
// and the indentation of 11-bit identifiers once a 29-bit one was shown, are
// kept from line to line. Error reports read "ERRORFRAME" after their
// identifier.
class CandumpHumanWriter {
public:
  using DateText = std::string (*)(std::int64_t unixSeconds);

  CandumpHumanWriter(HumanView view, std::string_view interfaceName,
                     DateText dateText = LocalDateText);

  // Appends the line of `record` and its '\n' to `out`.
  void Append(std::string& out, const trace::TraceRecord& record);

private:
  HumanView view_;
  std::string interfaceName_;
  DateText dateText_;
  bool first_ = true;
  std::int64_t referenceUs_ = 0;
  bool indentSff_ = false;
};

// Hex number of 1..8 digits (no prefix); nothing for anything else.
std::optional<std::uint32_t> ParseHex(std::string_view text);

// The same with an optional "0x" or "0X" before the digits, as candump's
// filters are read.
std::optional<std::uint32_t> ParsePrefixedHex(std::string_view text);

}  // namespace tarvik::cli
