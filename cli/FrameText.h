// The frame texts of the command-line program, in the forms can-utils users
// type and read.
//
// cansend's frame argument: three hex digits for an 11-bit identifier, eight
// for a 29-bit one, '#', then up to eight data bytes (an optional '.' between
// bytes) or 'R' and an optional requested length:
//   "1FE#0102"      -> 11-bit 1FE, data 01 02
//   "000001FE#R3"   -> 29-bit 1FE, remote frame of length 3
//   "123#11.22.33"  -> 11-bit 123, data 11 22 33
//
// candump's filters, a comma-separated list of "id:mask" (passes when
// received & mask == id & mask) and "id~mask" (passes when they differ); an
// eight-digit id marks a 29-bit filter (the extended flag 0x80000000 is set
// in the id, and the mask may test it, e.g. "12345678:DFFFFFFF"). The
// identifier compared carries the flags as SocketCAN's does: 0x80000000 for
// 29-bit, 0x40000000 for a remote frame. A frame passes when any filter lets
// it pass. Error reports pass only a "#mask" error filter (any mask).
//
// candump's human-readable line (without -L):
//   "  tarvik0  1FE   [2]  01 02"
//   "  tarvik0  000001FE   [3]  remote request"
// with " (1703254800.123456) " after the first blank for -t a, and the time
// since the previous (-t d) or the first (-t z) frame as "(000.000123)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/TraceRecord.h"

namespace tarvik::cli {

inline constexpr std::uint32_t kEffFlag = 0x80000000U;
inline constexpr std::uint32_t kRtrFlag = 0x40000000U;

struct ParsedFrame {
  std::uint32_t id = 0;
  bool extended = false;
  bool remote = false;
  std::uint8_t length = 0;
  std::uint8_t data[8] = {};
};

// The frame, or nothing with `error` set to why it is not one.
std::optional<ParsedFrame> ParseFrameArgument(std::string_view text, std::string& error);

struct IdFilter {
  std::uint32_t id = 0;
  std::uint32_t mask = 0;
  bool inverted = false;
  bool errorFilter = false;
};

class FrameFilter {
public:
  // Empty text: everything passes, error reports too.
  static std::optional<FrameFilter> Parse(std::string_view text, std::string& error);
  [[nodiscard]] bool Passes(const trace::TraceRecord& record) const;
  [[nodiscard]] bool Empty() const { return filters_.empty(); }

private:
  std::vector<IdFilter> filters_;
};

enum class TimeStamps : std::uint8_t { None, Absolute, Delta, Zero };

// Appends candump's line for `record` to `out`, with its '\n'. `previousUs`
// and `firstUs` are the times -t d and -t z measure from (the caller keeps
// them); error reports read "ERRORFRAME" after their identifier.
void AppendCandumpHuman(std::string& out, const trace::TraceRecord& record, TimeStamps stamps,
                        std::int64_t referenceUs, std::string_view interfaceName);

// Hex number of 1..8 digits (no prefix); nothing for anything else.
std::optional<std::uint32_t> ParseHex(std::string_view text);

}  // namespace tarvik::cli
