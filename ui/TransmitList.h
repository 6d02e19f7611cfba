// The message editor's transmit list as a file: plain UTF-8 text, one
// statement a line, read back exactly as it was written.
//
//   Tarvik transmit list 1
//   message EEC1
//   slot 3
//   periodic 100
//   signal EngineSpeed 1000
//   signal TorqueMode Not available
//   message Diag
//   slot 1
//   once 0
//
// The first line names the format and its version. Each entry starts with
// `message NAME`, then its `slot` (1 to 7), its schedule (`once DELAY` or
// `periodic PERIOD`, milliseconds, 0 to 65535, a period at least 1) and the
// values set, `signal NAME TEXT`, where TEXT is the rest of the line as it was
// typed (a number or a value-table text). In a name or a text, a backslash is
// written `\\`, a line feed `\n` and a carriage return `\r`. Blank lines and
// lines starting with `#` are read over; lines may end in CRLF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik {

// The adapter's periodic slots the editor sends from (0 is the main
// window's Transmit).
inline constexpr std::uint8_t kFirstEditorSlot = 1;
inline constexpr std::uint8_t kLastEditorSlot = 7;
inline constexpr std::uint32_t kMaxEditorPeriodMs = 0xFFFF;

struct TransmitEntry {
  std::string message;
  // Signal name and its text as typed, in the order they were first set;
  // signals not here take their start value.
  std::vector<std::pair<std::string, std::string>> values;
  std::uint8_t slot = kFirstEditorSlot;
  bool periodic = false;
  // The period of a periodic entry, the delay of a single frame.
  std::uint32_t periodMs = 0;

  friend bool operator==(const TransmitEntry&, const TransmitEntry&) = default;
};

inline constexpr char kTransmitListHeader[] = "Tarvik transmit list 1";

std::string FormatTransmitList(const std::vector<TransmitEntry>& entries);

// Replaces `entries` with the list in `text`; on an error (naming the line)
// `entries` is left as it was.
bool ParseTransmitList(std::string_view text, std::vector<TransmitEntry>& entries,
                       std::string& error);

}  // namespace tarvik
