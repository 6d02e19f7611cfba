/*
 * Runs outside commands for the trace tests and renders records as the text a helper script
 * prints, so that both sides can be compared line by line. The checks for missing tools go through
 * RunCommand and answer with a message, empty when the tool is there. Temporary folders live as
 * long as the object that made them.
 */
#include "ClientTools.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <sstream>

#include <unistd.h>

#include "base/TextAppend.h"
#include "trace/CandumpFormat.h"

#ifndef TARVIK_TRACE_SCRIPTS
#error "TARVIK_TRACE_SCRIPTS names the folder of the suite's scripts"
#endif

namespace tarvik::trace::testing {

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  // Output is read to its end before pclose, since closing the pipe earlier could kill a command
  // that is still writing.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), n);
  }
  const int status = ::pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string MissingTool(const std::string& tool) {
  const auto r = RunCommand("command -v " + tool + " >/dev/null 2>&1 && echo found");
  if (r.output.find("found") == std::string::npos) {
    return tool + " is not installed (scripts/install-deps.sh installs it)";
  }
  return {};
}

std::string MissingPythonCan() {
  // Joining stderr to the output puts Python's own error text into the message below.
  const auto r = RunCommand(std::string(kPython) + " -c 'import can; print(can.__version__)' 2>&1");
  if (r.status != 0) {
    return std::string(kPython) + " cannot import python-can (Debian's python3-can): " + r.output;
  }
  return {};
}

TempDir::TempDir() {
  // The process number keeps test programs running side by side apart, the counter the folders
  // within one.
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("tarvik-trace-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code does not throw for a failed removal; an exception leaving a
  // destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScriptPath(const std::string& name) {
  return std::string(TARVIK_TRACE_SCRIPTS) + "/" + name;
}

std::string PythonCanLine(const TraceRecord& record, std::int64_t timeUs, bool directionKnown) {
  std::string line;
  text::AppendSeconds(line, timeUs);
  line.push_back(' ');
  if (record.Is(kError)) {
    line.append("0 0 0 1 1 0 -");  // python-can marks error frames received
    return line;
  }
  text::AppendHex(line, record.id);
  line.append(record.Is(kExtended) ? " 1" : " 0");
  line.append(record.Is(kRemote) ? " 1 0" : " 0 0");
  line.append(directionKnown && record.Is(kTx) ? " 0 " : " 1 ");
  const int count = WrittenDataCount(record);
  // A remote frame shows the length it asks for, having no data to count.
  text::AppendUnsigned(line, record.Is(kRemote) ? record.length : static_cast<unsigned>(count));
  line.push_back(' ');
  if (count == 0) {
    line.push_back('-');
  }
  for (int i = 0; i < count; ++i) {
    text::AppendHexByte(line, record.data[static_cast<std::size_t>(i)]);
  }
  return line;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace tarvik::trace::testing
