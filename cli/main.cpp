// tarvik-cli: the adapter from a terminal, in the manner of can-utils.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "sim/Simulator.h"
#ifdef _WIN32
#include "platform/win32/FtDllDriver.h"
#else
#include "platform/posix/SerialDriver.h"
#endif

namespace {

// The simulator is chosen before the real driver is even constructed, so on Windows a simulated
// run works without FTD2XX.dll. If that library is not loaded, the result is null and `error`
// holds the reason.
std::unique_ptr<tarvik::FtDriver> MakeDriver(bool simulate, std::string& error) {
  if (simulate) {
    return tarvik::sim::StartDemoSimulation();
  }
#ifdef _WIN32
  auto driver = std::make_unique<tarvik::win32::FtDllDriver>();
  if (!driver->Loaded()) {
    error =
        "the adapter's driver library FTD2XX.dll was not found beside the program or in the "
        "system folder";
    return nullptr;
  }
  return driver;
#else
  static_cast<void>(error);
  return std::make_unique<tarvik::SerialDriver>();
#endif
}

bool WriteOut(std::string_view text) {
  if (text.empty()) {
    return true;
  }
  // Flushing each piece makes a failed write, such as to a full disk, come back as false here
  // rather than stay hidden in stdio's buffer, and lets a program reading through a pipe see the
  // output at once.
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  return written == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::cli::InstallInterruptHandler();
  // args[0] is the program's own name, as argv gives it.
  const std::vector<std::string> args(argv, argv + argc);
  const tarvik::cli::CliIo io{WriteOut,
                              [](std::string_view line) {
                                std::fwrite(line.data(), 1, line.size(), stderr);
                                std::fputc('\n', stderr);
                                std::fflush(stderr);
                              },
                              [] { return tarvik::cli::Interrupted(); }};
  return tarvik::cli::RunCli(args, MakeDriver, io);
}
