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
#include "cli/FrameText.h"
#include "signals/Codec.h"
#include "signals/Database.h"
#include "trace/TraceRecord.h"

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

// --database DB of dump, send and convert.

// Loads `path`, telling its problems on standard error once; nothing (and the
// error told) when it cannot be used at all.
std::optional<signals::Database> LoadDatabaseTelling(const std::string& path, const CliIo& io);

// dump: " :: Message(...)" put before the line end of the line that `text`
// got from `lineStart` on for `record`, when the record is a data frame of a
// message of `db`.
void AppendSignalsToLine(std::string& text, std::size_t lineStart, const trace::TraceRecord& record,
                         const signals::Database& db, std::vector<signals::DecodedSignal>& scratch);

// send MESSAGE NAME=VALUE ...: the frame, or nothing with `error` set.
std::optional<ParsedFrame> EncodeMessage(const signals::Database& db, const std::string& message,
                                         const std::vector<std::string>& values,
                                         std::string& error);

// convert --database DB IN OUT.csv: one row a frame, the columns time, id (3 hex
// digits for 11 bits, 8 for 29), message, then one a signal: those of the
// messages that occur in IN (every message of the database when IN is
// standard input, which cannot be read twice). A column is the signal's
// name, or Message.Signal where two messages have a signal of that name.
//   time,id,message,EngineSpeed,TorqueMode
//   1703254800.123456,0CF004FE,EEC1,1000,0
int ConvertWithDatabase(const Options& options, const signals::Database& db, const CliIo& io);

}  // namespace tarvik::cli
