// The commands of tarvik-cli, run on a driver the caller chooses (the real
// backend, or the simulator), with its output, its error lines and its
// interruption (Ctrl+C) given as plain functions so tests can run a command
// in-process on a simulated bus and see what it printed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/Options.h"
#include "link/FtDriver.h"

namespace tarvik::cli {

struct CliIo {
  // Standard output; false once it is closed (a pipe whose reader ended).
  std::function<bool(std::string_view)> out;
  // One error line for standard error, without its line end.
  std::function<void(std::string_view)> err;
  // True once the user asked the program to stop.
  std::function<bool()> interrupted;
  // Why the last write to standard output failed; empty when its reader
  // ended (a broken pipe), which ends a dump as its normal end does.
  std::function<std::string()> outError;
  // The system's name for the port of the adapter with this serial number
  // ("/dev/ttyUSB0"), or empty where it shows none. May be left unset.
  std::function<std::string(const std::string& serial)> portOf;
  // What to check when no adapter is found, for this system ("is one plugged
  // in ..."); may be empty.
  std::string noAdapterHint;
};

// Runs `options` (already parsed). `driver` is needed only by the commands
// that reach an adapter and may be null for the others. Returns the exit code.
int RunCommand(const Options& options, FtDriver* driver, const CliIo& io);

// Parses `args` (args[0] is the program), prints the help or the usage error,
// asks `makeDriver` for a driver when the command needs one (null: the error
// is printed and 1 returned), and runs the command.
int RunCli(
    const std::vector<std::string>& args,
    const std::function<std::unique_ptr<FtDriver>(bool simulate, std::string& error)>& makeDriver,
    const CliIo& io);

}  // namespace tarvik::cli
