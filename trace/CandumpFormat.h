// candump's compact log line (candump -L), the form can-utils' canplayer,
// log2asc and python-can's CanutilsLogReader read:
//
//   11-bit 1FE, data 01 02, at 1703254800.123456 s -> (1703254800.123456) tarvik0 1FE#0102
//   29-bit 1FE, remote, length 3                   -> (1703254800.123456) tarvik0 000001FE#R3
//   an error report                                -> (1703254800.123456) tarvik0
//   20000080#0000000000000000
//
// An error report becomes a bus error frame (error flag 0x20000000 with the
// bus-error class 0x80, eight zero bytes), which is what both readers take
// as an error frame. The direction is not part of candump's line; the reader
// takes python-can's trailing " R" / " T" when a file has it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "trace/TraceRecord.h"

namespace tarvik::trace {

inline constexpr std::string_view kDefaultInterfaceName = "tarvik0";

// The identifier of the error frame an error report is written as.
inline constexpr std::uint32_t kCanErrorFrameId = 0x20000080;

// Appends one line and its '\n' to `out`; nothing for a record that is not
// writable. Kept free of formatted output: the recorder runs it for every
// frame at the bus's full rate.
void AppendCandumpLine(std::string& out, const TraceRecord& record,
                       std::string_view interfaceName = kDefaultInterfaceName);

// One line without its '\n' (empty for a record that is not writable): the
// text of "copy rows as candump lines".
[[nodiscard]] std::string FormatCandumpLine(const TraceRecord& record,
                                            std::string_view interfaceName = kDefaultInterfaceName);

// Reads one line (without its line end). nullptr and `record` filled when it
// is a frame; otherwise the reason it was not taken, for the list of skipped
// lines. A CAN FD frame is refused: a record holds at most eight bytes.
// `interfaceName`, when given, is set to the line's interface name.
[[nodiscard]] const char* ParseCandumpLine(std::string_view line, TraceRecord& record,
                                           std::string_view* interfaceName = nullptr);

}  // namespace tarvik::trace
