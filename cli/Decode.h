// tarvik-cli decode: candump lines in, the same lines with their signals out.
//
//   (1703254800.123456) can0 0CF004FE#F0FF7D401FFFFFFF
//     -> (1703254800.123456) can0 0CF004FE#F0FF7D401FFFFFFF :: EEC1(EngineSpeed: 1000 rpm, ...)
//   with --json:
//     {"t": 1703254800.123456, "id": 217056510, "extended": true, "message": "EEC1",
//      "signals": {"EngineSpeed": 1000, ...}, "labels": {}}
//
// Both of candump's forms are read: the log line of -L (also with the
// direction python-can writes after it) and its own line, with or without
// time stamps, -x's direction and -a's text; CAN FD frames too, up to 64
// bytes. A line that holds no frame is printed as it is, and left out of
// --json; so is an error frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "signals/Codec.h"
#include "signals/Database.h"

namespace tarvik::cli {

struct CandumpFrame {
  std::optional<double> seconds;  // the line's time stamp, when it is a number
  std::uint32_t id = 0;
  bool extended = false;
  bool remote = false;
  std::uint8_t length = 0;
  std::uint8_t data[64] = {};
};

// True when `line` (without its line end) is a data or remote frame in either
// of candump's forms.
bool ParseCandumpAny(std::string_view line, CandumpFrame& frame);

// Appends what decode prints for `line` (and its '\n'): the line and " :: "
// with the message, or for `json` one object; `scratch` is reused between
// calls.
void AppendDecodedLine(std::string& out, std::string_view line, const signals::Database& db,
                       bool json, std::vector<signals::DecodedSignal>& scratch);

// The whole command: loads the database (its problems on standard error, once),
// then reads FILE or standard input to the end.
int RunDecode(const Options& options, const CliIo& io);

}  // namespace tarvik::cli
