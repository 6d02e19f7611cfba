// tarvik-cli: the adapter from a terminal, in the manner of can-utils.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/DriverChoice.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "base/Utf8.h"
#else
#include "platform/posix/SerialListing.h"
#endif

namespace {

std::unique_ptr<tarvik::FtDriver> MakeDriver(bool simulate, std::string& error) {
  tarvik::ChosenDriver chosen = tarvik::ChooseDriver(simulate);
  if (!chosen.note.empty()) {
    std::fprintf(stderr, "tarvik-cli: %s\n", chosen.note.c_str());
  }
  if (!chosen.Usable()) {
    error = chosen.missing;
    return nullptr;
  }
  return std::move(chosen.driver);
}

// True when the write that failed met a pipe whose reader has ended. The C
// run-time on Windows gives such a write errno EINVAL; the system's own
// error says what it was.
bool ReaderEnded(int code) {
#ifdef _WIN32
  const DWORD last = GetLastError();
  if (last == ERROR_BROKEN_PIPE || last == ERROR_NO_DATA || last == ERROR_PIPE_NOT_CONNECTED) {
    return true;
  }
#endif
  return code == EPIPE;
}

// `error` is left empty for a broken pipe: the reader ended, which is how
// `tarvik-cli dump | head` is meant to end.
bool WriteOut(std::string_view text, std::string& error) {
  if (text.empty()) {
    return true;
  }
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  if (written == text.size() && std::fflush(stdout) == 0) {
    return true;
  }
  const int code = errno;
  error = ReaderEnded(code) ? std::string()
          : code != 0       ? std::string(std::strerror(code))  // NOLINT(concurrency-mt-unsafe)
                            : std::string("write failed");
  return false;
}

#ifdef _WIN32
// The C run-time hands main its arguments in the ANSI code page: a name with
// a letter outside it arrives as '?', and one inside it is not UTF-8, which
// the file layer takes. The wide command line holds every name as typed.
std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return {argv, argv + argc};
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    args.push_back(
        tarvik::Utf8FromWide(wide[i]));  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
  }
  LocalFree(static_cast<void*>(wide));
  return args;
}

std::string PortOf(const std::string& /*serial*/) {
  return {};
}

constexpr const char* kNoAdapterHint = "is one plugged in, and its driver installed?";
#else
std::vector<std::string> Arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

std::string PortOf(const std::string& serial) {
  const tarvik::SerialPaths paths;
  for (const tarvik::SerialAdapter& a : tarvik::FindSerialAdapters(paths.sysClassTty)) {
    if (a.serialNumber == serial) {
      return (paths.dev / a.ttyName).string();
    }
  }
  return {};
}

constexpr const char* kNoAdapterHint =
    "none is plugged in as /dev/ttyUSB*, which must also be readable and writable for you: "
    "the dialout group";
#endif

}  // namespace

int main(int argc, char** argv) {
  tarvik::cli::InstallInterruptHandler();
  const std::vector<std::string> args = Arguments(argc, argv);
#ifdef _WIN32
  // convert's "-" passes bytes through as they are: a .pcapng is binary, and
  // the C run-time's text mode would add a CR before every LF byte.
  if (args.size() > 1 && args[1] == "convert") {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
  }
#endif
  std::string outError;
  const tarvik::cli::CliIo io{
      [&outError](std::string_view text) { return WriteOut(text, outError); },
      [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
      },
      [] { return tarvik::cli::Interrupted(); },
      [&outError] { return outError; },
      PortOf,
      kNoAdapterHint};
  // A fault that escapes a command still ends in one line and the exit code
  // of a failure, with the adapter stopped and files closed on the way out,
  // not in the run-time's abort.
  try {
    return tarvik::cli::RunCli(args, MakeDriver, io);
  } catch (const std::exception& e) {
    io.err(std::string("tarvik-cli: ") + e.what());
  } catch (...) {
    io.err("tarvik-cli: an unexpected error");
  }
  return tarvik::cli::kExitFailure;
}
