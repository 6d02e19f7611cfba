// Running the tools nobody here wrote (python-can, can-utils, tshark) from the
// trace tests. A missing tool fails the test that needs it; nothing is skipped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "trace/TraceRecord.h"

namespace tarvik::trace::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

struct CommandResult {
  int status = -1;  // the exit status, -1 when it could not be run
  std::string output;
};

// Runs `command` through the shell; stdout is collected, stderr goes to the test's log.
CommandResult RunCommand(const std::string& command);

// Empty when `tool` (a path or a command name) can be run, else why not.
std::string MissingTool(const std::string& tool);
// Empty when /usr/bin/python3 can import can (python-can 4.1).
std::string MissingPythonCan();

// A fresh folder removed at the end of the test.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

// The folder of this suite's scripts (read_with_python_can.py, ...).
std::string ScriptPath(const std::string& name);

// One line as read_with_python_can.py prints it, for `record` as Tarvik
// expects python-can to read it: "<time> <id> <ext> <rtr> <err> <rx> <dlc> <data|->".
// `timeUs` replaces the record's time (for readers that shift the times).
std::string PythonCanLine(const TraceRecord& record, std::int64_t timeUs, bool directionKnown);

std::vector<std::string> Lines(const std::string& text);

}  // namespace tarvik::trace::testing
