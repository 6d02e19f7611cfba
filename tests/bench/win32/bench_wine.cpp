// End-to-end figures of the Windows program under Wine: tarvik.exe is started
// as a user starts it, with /Simulate, and worked from outside through window
// messages; the simulated adapter inside it is driven over its control socket
// (TARVIK_SIM_CONTROL). Run by scripts/bench-wine.sh.
//
//   tarvik_bench_wine.exe TARVIK_EXE [--full] [--scenario rate,ceiling,trace-record]
//                         [--trace-seconds N]
//
//   rate     the highest report rate (8 data bytes) kept up with, none lost:
//            as fast as the program reads, then that rate less 10 % held for
//            the trial time, halving until a trial passes;
//   ceiling  21,277 reports/s (0 data bytes) while Transmit is pressed every
//            100 ms (each press holds the dialog thread 50 ms): loss, CPU and
//            memory of the process, and the delay from a report's queueing to
//            its identifier being read back from the window. The identifier
//            field is read every 2 ms, so a delay is at most that much late;
//   trace-record (not in the default set) started with -Record FILE: 21,277
//            reports/s of 8 bytes over 2,000 identifiers, first with the trace
//            window closed, then with it opened from the Trace menu, the
//            chronological view in front for half the time and the one by
//            identifier for the other half; CPU of the process in each
//            stretch, and the file read back once the program has closed it.
//
// Reading the window from outside is itself work for the program's dialog
// thread (one cross-process message per read); the rate trials read it every
// 100 ms only.
#include <winsock2.h>
// After the sockets header, which must come first.
#include <windows.h>
// These need windows.h before them.
#include <psapi.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/TraceWindowIds.h"
#include "res/TarvikResources.h"
#include "trace/CandumpFormat.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

// The simulator requests "load", "sent" and "queuedat" name the adapter by this serial.
constexpr char kSerial[] = "TVK0A417";
constexpr double kBusCeiling = 21277.0;

// The condition is tested before the clock, so it runs at least once and a success during the last
// sleep still counts. The timeout is looked at between tests: a condition that itself blocks, such
// as a cross-process read, can make the wait longer.
bool WaitUntil(const auto& condition, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Binding to port 0 lets the system choose an unused loopback port, which getsockname then reads
// back. The socket is closed before returning so that the program started next can listen on that
// number. The result is in host byte order.
std::uint16_t FreePort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(s);
  return ntohs(address.sin_port);
}

// A conversation of one request line and one answer line at a time, so answers need no matching to
// requests. It owns its socket and is handed around by reference, because a copy's destructor
// would close the same socket.
class Control {
public:
  ~Control() {
    if (socket_ != INVALID_SOCKET) {
      closesocket(socket_);
    }
  }
  // The program is still starting when this is called, so refused connections are retried for up
  // to 15 s. Each attempt takes a new socket, since one whose connect failed is not to be used
  // again.
  bool Connect(std::uint16_t port) {
    return WaitUntil(
        [&] {
          socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          address.sin_port = htons(port);
          if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return true;
          }
          closesocket(socket_);
          // Cleared so that the destructor does not close the same handle again if the retries run
          // out here.
          socket_ = INVALID_SOCKET;
          std::this_thread::sleep_for(50ms);
          return false;
        },
        15s);
  }
  // The answer after "ok " ("" for a bare "ok"); nullopt for "err" or a lost line.
  std::optional<std::string> Ask(const std::string& request) {
    const std::string line = request + "\n";
    if (send(socket_, line.data(), static_cast<int>(line.size()), 0) !=
        static_cast<int>(line.size())) {
      return std::nullopt;
    }
    // TCP keeps no line boundaries. An answer may come in pieces, "ok 12" and then "34\n", and is
    // joined in pending_ to give "1234". The buffer is searched before recv so that text left over
    // from an earlier call is used first instead of blocking for more.
    for (;;) {
      const auto end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string answer = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!answer.empty() && answer.back() == '\r') {
          answer.pop_back();
        }
        // A bare "ok" gives an empty but engaged optional, so callers that only test for success
        // see true.
        if (answer == "ok") {
          return std::string();
        }
        if (answer.rfind("ok ", 0) == 0) {
          return answer.substr(3);
        }
        std::fprintf(stderr, "simulator: \"%s\" -> \"%s\"\n", request.c_str(), answer.c_str());
        return std::nullopt;
      }
      char buffer[4096];
      const int n = recv(socket_, buffer, sizeof buffer, 0);
      // Zero means the other side closed the connection and a negative value is an error; either
      // way no full line will follow.
      if (n <= 0) {
        return std::nullopt;
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // A refused request, a lost connection and an answer without digits all read as 0, the same as a
  // true zero.
  std::uint64_t Number(const std::string& request) {
    const auto answer = Ask(request);
    return answer ? std::strtoull(answer->c_str(), nullptr, 10) : 0;
  }

private:
  SOCKET socket_ = INVALID_SOCKET;
  std::string pending_;
};

// Start fills this in and the caller closes both handles in process. A null window means that no
// main window appeared in time, so it has to be checked before use.
struct Program {
  PROCESS_INFORMATION process{};
  HWND window = nullptr;
};

// Passed to the EnumWindows callbacks through their LPARAM: pid is the input, and found stays null
// unless a window matches.
struct FindState {
  DWORD pid;
  HWND found;
};

// Picks the first visible top-level window of the process that has no owner, which leaves out
// dialogs and other owned windows. Returning FALSE ends the enumeration at the match.
BOOL CALLBACK FindMain(HWND window, LPARAM parameter) {
  auto* state = reinterpret_cast<FindState*>(parameter);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == state->pid && GetWindow(window, GW_OWNER) == nullptr && IsWindowVisible(window)) {
    state->found = window;
    return FALSE;
  }
  return TRUE;
}

struct BoxState {
  HWND owner;
  HWND found;
};

// Treats a visible window owned by the main window as a message box. The process needs no check,
// since the owner handle already ties the window to the program.
BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
  auto* state = reinterpret_cast<BoxState*>(parameter);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  // The trace window belongs to the main window too, but it is no box.
  if (GetWindow(window, GW_OWNER) == state->owner && IsWindowVisible(window) &&
      std::wcscmp(name, TARVIK_TRACE_CLASS) != 0) {
    state->found = window;
    return FALSE;
  }
  return TRUE;
}

// The answer comes from state and not from EnumWindows, which also returns FALSE when the callback
// stops it at a match.
bool HasBox(HWND owner) {
  BoxState state{owner, nullptr};
  EnumWindows(FindBox, reinterpret_cast<LPARAM>(&state));
  return state.found != nullptr;
}

// WM_GETTEXT is sent directly because GetWindowTextW does not fetch the text of a control in
// another process. The wait is bounded to 5 s so that a hung program cannot hang the bench; the
// buffer starts zeroed, so a timeout reads as empty text. Longer text is cut to 255 characters.
std::wstring Text(HWND window) {
  wchar_t buffer[256] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 5000,
                      &copied);
  return buffer;
}

std::wstring ItemText(HWND dialog, int id) {
  return Text(GetDlgItem(dialog, id));
}

// An empty or non-numeric field counts as 0.
std::uint64_t Count(HWND dialog) {
  return std::wcstoull(ItemText(dialog, IDC_COUNT).c_str(), nullptr, 10);
}

// "00 01 E2 40 55 AA 55 AA" -> 0x0001E240; -1 when the field holds no load report.
std::int64_t DataSeq(HWND dialog) {
  const std::wstring text = ItemText(dialog, IDC_RX_DATA);
  // Eight bytes make 16 digits and 7 spaces, 23 characters in all. Byte b starts at position 3 *
  // b, so the fixed pattern in bytes 4 to 7 starts at 12.
  if (text.size() != 23 || text.substr(12) != L"55 AA 55 AA") {
    return -1;
  }
  std::int64_t value = 0;
  for (std::size_t b = 0; b < 4; ++b) {
    // Most significant byte first: for "00 01 E2 40" the value goes 0, 1, 482, 123456.
    value = value * 256 +
            static_cast<std::int64_t>(std::wcstoul(text.substr(b * 3, 2).c_str(), nullptr, 16));
  }
  return value;
}

// Sends the same notification as a clicked button. It is posted, not sent, so the bench does not
// wait while the dialog thread handles the press and can go on sampling.
void Press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The folder the program runs in (and records to).
std::wstring WorkFolder() {
  // The process id in the name keeps the folders of two benches running at once apart.
  // GetTempPathW ends its path with a backslash, so none is added.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"tarvik-bench-" + std::to_wstring(GetCurrentProcessId());
}

std::optional<Program> Start(const std::wstring& exe, std::uint16_t port,
                             const std::wstring& switches = L"") {
  const std::wstring dir = WorkFolder();
  CreateDirectoryW(dir.c_str(), nullptr);
  // Wine gives this process the same id in every run, so the folder is the
  // last run's: without its settings file every run starts as the first does
  // (a trace window left on "By identifier" would open on it).
  DeleteFileW((dir + L"\\Tarvik.ini").c_str());
  SetEnvironmentVariableW(L"TARVIK_SIM_CONTROL", std::to_wstring(port).c_str());
  std::wstring command = L"\"" + exe + L"\" /Simulate" + switches;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  Program program;
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                      &startup, &program.process)) {
    std::fprintf(stderr, "cannot start the program (error %lu)\n", GetLastError());
    return std::nullopt;
  }
  FindState state{program.process.dwProcessId, nullptr};
  WaitUntil(
      [&] {
        EnumWindows(FindMain, reinterpret_cast<LPARAM>(&state));
        return state.found != nullptr;
      },
      20s);
  program.window = state.found;
  return program;
}

// Rounds down to two significant digits: for 123,456 the scale is 10,000 and the result 120,000.
// Values under 100 merely lose their fraction, which also keeps zero away from the logarithm.
double RoundDown2(double value) {
  if (value < 100.0) {
    return std::floor(value);
  }
  const double scale = std::pow(10.0, std::floor(std::log10(value)) - 1.0);
  return std::floor(value / scale) * scale;
}

// Until Count: equals what the simulator queued and stands still for 300 ms.
bool Drain(Control& control, HWND dialog, std::chrono::milliseconds timeout = 15s) {
  // Starts at a value no real count is expected to have, so the first reading begins the quiet
  // period.
  std::uint64_t last = ~std::uint64_t{0};
  auto since = Clock::now();
  return WaitUntil(
      [&] {
        const std::uint64_t count = Count(dialog);
        if (count != last) {
          last = count;
          since = Clock::now();
        }
        // Compares running totals, not differences, so it holds only while the program has counted
        // nothing but the simulator's reports since it started. The quiet time guards against a
        // match that is merely momentary.
        return count == control.Number(std::string("sent ") + kSerial) &&
               Clock::now() - since > 300ms;
      },
      timeout);
}

// Each failed check adds its own phrase to why, so one trial can report several reasons.
struct Trial {
  double achieved = 0;
  std::uint64_t maxLag = 0;
  bool ok = false;
  std::string why;
};

// Holds one load rate for the given time and judges it by differences from the totals at the
// start, since those run on from one trial to the next.
Trial RunTrial(Control& control, HWND dialog, double rate, Seconds duration) {
  const std::string serial = kSerial;
  Trial trial;
  const std::uint64_t sent0 = control.Number("sent " + serial);
  const std::uint64_t count0 = Count(dialog);
  // Before any load report this is -1, which suits numbering from 0: a last number of 999 less -1
  // gives 1000 made.
  const std::int64_t seq0 = DataSeq(dialog);
  const auto start = Clock::now();
  control.Ask("load " + serial + " " + std::to_string(static_cast<long long>(rate)) + " 8");
  while (Clock::now() - start < duration) {
    std::this_thread::sleep_for(100ms);
    const std::uint64_t sent = control.Number("sent " + serial);
    const std::uint64_t count = Count(dialog);
    // Sent is read before Count:, so reports arriving in between can make count the larger; the
    // test keeps the unsigned subtraction from wrapping.
    trial.maxLag = std::max(trial.maxLag, sent > count ? sent - count : 0);
  }
  control.Ask("load " + serial + " off");
  const double elapsed = Seconds(Clock::now() - start).count();
  // The final totals mean something only once the queue has emptied; read earlier, reports still
  // waiting would look lost.
  const bool drained = Drain(control, dialog);
  const std::uint64_t sent = control.Number("sent " + serial) - sent0;
  const std::uint64_t counted = Count(dialog) - count0;
  const std::int64_t made = DataSeq(dialog) - seq0;
  trial.achieved = static_cast<double>(sent) / elapsed;
  trial.ok = true;
  char why[256];
  if (!drained || counted != sent) {
    std::snprintf(why, sizeof why, "Count: rose by %llu for %llu queued; ",
                  static_cast<unsigned long long>(counted), static_cast<unsigned long long>(sent));
    trial.why += why;
    trial.ok = false;
  }
  // The sequence number advances for reports made, while "sent" counts those queued. If the number
  // rises by 1000 and sent by 990, 10 found the queue full.
  if (made != static_cast<std::int64_t>(sent)) {
    std::snprintf(why, sizeof why, "%lld of %lld made were dropped by a full driver queue; ",
                  static_cast<long long>(made - static_cast<std::int64_t>(sent)),
                  static_cast<long long>(made));
    trial.why += why;
    trial.ok = false;
  }
  if (static_cast<double>(trial.maxLag) > rate) {
    trial.why += "backlog over one second's worth; ";
    trial.ok = false;
  }
  // Without this check a slow simulator would let a rate pass that was not really offered. At
  // 100,000/s, anything below 97,000/s fails.
  if (trial.achieved < 0.97 * rate) {
    trial.why += "the simulator did not make the rate; ";
    trial.ok = false;
  }
  if (HasBox(dialog)) {
    trial.why += "an error box is open; ";
    trial.ok = false;
  }
  return trial;
}

// First lets the simulator run flat out to learn how fast the program reads, then looks for a rate
// it can hold. The outcome is printed only and does not affect the exit status.
void RunRate(Control& control, HWND dialog, Seconds probe, Seconds sustain, int tries) {
  const std::string serial = kSerial;
  const std::uint64_t c0 = Count(dialog);
  const auto t0 = Clock::now();
  control.Ask("load " + serial + " max 8");
  std::this_thread::sleep_for(probe);
  const std::uint64_t c1 = Count(dialog);
  const double readRate = static_cast<double>(c1 - c0) / Seconds(Clock::now() - t0).count();
  control.Ask("load " + serial + " off");
  // The full-speed load can leave a long backlog, which must be gone before the first trial takes
  // its starting totals; hence the longer limit.
  Drain(control, dialog, 60s);
  std::printf("  as fast as read: %.0f reports/s\n", readRate);
  // For a read rate of 123,456/s the first trial runs at 110,000/s; if trials fail, 55,000 and
  // 27,000 follow.
  double rate = RoundDown2(0.9 * readRate);
  double kept = 0;
  for (int i = 0; i < tries && rate >= 100; ++i) {
    const Trial trial = RunTrial(control, dialog, rate, sustain);
    std::printf("  %.0f reports/s for %.0f s: %s (made %.0f/s, largest backlog %llu) %s\n", rate,
                sustain.count(), trial.ok ? "kept up" : "FAILED", trial.achieved,
                static_cast<unsigned long long>(trial.maxLag), trial.why.c_str());
    std::fflush(stdout);
    if (trial.ok) {
      // The measured rate is kept, not the requested one; it stays 0 if no trial passes.
      kept = trial.achieved;
      break;
    }
    rate = RoundDown2(rate * 0.5);
  }
  std::printf("rate: as fast as read %.0f/s, sustained %.0f/s -> %s (goal >= 100,000/s)\n",
              readRate, kept, kept >= 100000 ? "met" : "MISSED");
}

// Nearest-rank percentile: with 150 samples and q = 0.99, ceil(148.5) is 149, so index 148 is
// returned. The caller's vector is left sorted, and q must be above 0. An empty set gives 0.
double Percentile(std::vector<double>& v, double q) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

double CpuSeconds(HANDLE process) {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(process, &created, &exited, &kernel, &user);
  // A FILETIME counts units of 100 ns in two 32-bit halves, so 25,000,000 units are 2.5 s.
  const auto value = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32U) |
                               t.dwLowDateTime) *
           1e-7;
  };
  return value(kernel) + value(user);
}

// The Unix process that runs the program, found by its command line in the
// kernel's /proc (the Z: drive), whose clock counts every thread of it: Wine's
// GetProcessTimes for another process lags far behind.
std::string UnixProcess(const std::string& mark) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA("Z:\\proc\\*", &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return {};
  }
  std::string found;
  do {
    const std::string name = entry.cFileName;
    // Process folders in /proc have all-digit names. In a do-while loop, continue jumps to the
    // condition, so the search still moves on to the next entry.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // The arguments in cmdline are separated by zero bytes, so the whole file is read into a
    // string that can hold them, and find looks past them.
    std::ifstream in("Z:\\proc\\" + name + "\\cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This harness names the program and the scenario too, but not the switches.
    if (line.find("/Simulate") != std::string::npos && line.find(mark) != std::string::npos) {
      found = name;
    }
  } while (found.empty() && FindNextFileA(find, &entry));
  FindClose(find);
  return found;
}

// utime + stime of a Unix process in seconds (the kernel's 100 ticks a second).
double UnixCpuSeconds(const std::string& pid) {
  std::ifstream in("Z:\\proc\\" + pid + "\\stat");
  std::string stat;
  std::getline(in, stat);
  // The process name stands in parentheses and may itself contain spaces or a closing parenthesis,
  // so fields are counted from the last one.
  const auto close = stat.rfind(')');
  // A file that cannot be read leaves the line empty and gives 0.
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 3.. follow the name; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) {
      ticks += std::strtod(field.c_str(), nullptr);
    }
  }
  return ticks / 100.0;
}

void RunCeiling(Control& control, const Program& program, Seconds duration) {
  const std::string serial = kSerial;
  HWND dialog = program.window;
  const std::uint64_t sent0 = control.Number("sent " + serial);
  const std::uint64_t count0 = Count(dialog);
  std::vector<double> delays;
  std::size_t unmeasured = 0;
  std::size_t waited = 0;
  int presses = 0;
  std::int64_t lastSeq = -1;
  const std::string unix = UnixProcess("tarvik.exe");
  const double cpu0 = CpuSeconds(program.process.hProcess);
  const double unix0 = UnixCpuSeconds(unix);
  const auto start = Clock::now();
  auto nextPress = start + 100ms;
  control.Ask("load " + serial + " " + std::to_string(static_cast<long long>(kBusCeiling)) + " 0");
  while (Clock::now() - start < duration) {
    std::this_thread::sleep_for(2ms);
    const auto now = Clock::now();
    if (now >= nextPress) {
      Press(dialog, IDC_TRANSMIT);
      ++presses;
      nextPress += 100ms;
    }
    const auto asked = Clock::now();
    const std::wstring id = ItemText(dialog, IDC_RX_ID);
    const auto seen = Clock::now();
    // A read that waited out a hold is answered, being a sent message, before
    // the refresh that was posted during the hold, so it returns the field as
    // it stood when the hold began; the window paints only after that refresh.
    // Such an answer is no sample: the next read, 2 ms on, sees what the hold
    // left in the field, and counts it if the refresh did not replace it.
    if (seen - asked > 20ms) {
      ++waited;
      continue;
    }
    wchar_t* end = nullptr;
    const auto seq = static_cast<std::int64_t>(std::wcstoull(id.c_str(), &end, 16));
    if (end == id.c_str() || *end != L'\0' || seq == lastSeq) {
      continue;
    }
    lastSeq = seq;
    const auto queued = control.Ask("queuedat " + serial + " " + std::to_string(seq));
    if (!queued) {
      ++unmeasured;
      continue;
    }
    const auto queuedAt = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(std::strtoll(queued->c_str(), nullptr, 10))));
    if (queuedAt > seen) {
      ++unmeasured;
      continue;
    }
    delays.push_back(std::chrono::duration<double, std::milli>(seen - queuedAt).count());
  }
  const double wall = Seconds(Clock::now() - start).count();
  const double cpu = CpuSeconds(program.process.hProcess) - cpu0;
  const double unixCpu = UnixCpuSeconds(unix) - unix0;
  control.Ask("load " + serial + " off");
  const std::uint64_t made = static_cast<std::uint64_t>(wall * kBusCeiling);
  const bool drained = Drain(control, dialog);
  const std::uint64_t sent = control.Number("sent " + serial) - sent0;
  const std::uint64_t counted = Count(dialog) - count0;
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(program.process.hProcess, &memory, sizeof memory);
  std::printf(
      "ceiling: %.0f s, about %llu made, %llu queued, %llu counted, %s%s; presses %d\n"
      "  CPU of the process (utime + stime of its Unix process%s): %.2f %% of a core -> %s "
      "(goal <= 5 %%, the simulator inside included); GetProcessTimes says %.2f %%\n"
      "  delay queued -> identifier read back, ms: p50 %.2f p99 %.2f max %.2f (%zu samples, %zu "
      "unmeasured, %zu reads that waited out a hold) -> %s (goal p99 <= 20 ms)\n"
      "  working set %.1f MiB (peak %.1f), as Wine reports it for another process\n",
      wall, static_cast<unsigned long long>(made), static_cast<unsigned long long>(sent),
      static_cast<unsigned long long>(counted),
      drained && counted == sent ? "none lost" : "LOST OR NOT DRAINED",
      HasBox(dialog) ? ", an error box is open" : "", presses, unix.empty() ? ", NOT FOUND" : "",
      100 * unixCpu / wall, unixCpu / wall <= 0.05 ? "met" : "MISSED", 100 * cpu / wall,
      Percentile(delays, 0.5), Percentile(delays, 0.99), delays.empty() ? 0.0 : delays.back(),
      delays.size(), unmeasured, waited, Percentile(delays, 0.99) <= 20 ? "met" : "MISSED",
      static_cast<double>(memory.WorkingSetSize) / 1048576.0,
      static_cast<double>(memory.PeakWorkingSetSize) / 1048576.0);
}

// ---- trace-record ---------------------------------------------------------------

constexpr int kTraceIdentifiers = 2000;

// What a candump file holds of the load: its frames carry the sequence in
// data bytes 0..3 and 55 AA 55 AA after it, from 0 on.
struct FileCheck {
  // Lines the parser rejects go to skipped. Those that parse but do not look like load frames show
  // up in lines alone.
  bool opened = false;
  std::uint64_t lines = 0, skipped = 0, loadFrames = 0, missing = 0, outOfOrder = 0;
};

// Walks the file once, with next as the sequence number expected. The argument last is the highest
// number the file should reach, or -1 if no load report was seen, in which case nothing is missing
// at the end.
FileCheck ReadBack(const std::wstring& path, std::int64_t last) {
  FileCheck check;
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) {
    return check;
  }
  check.opened = true;
  std::int64_t next = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++check.lines;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    tarvik::trace::TraceRecord r;
    if (tarvik::trace::ParseCandumpLine(line, r) != nullptr) {
      ++check.skipped;
      continue;
    }
    if (r.length != 8 || r.present != 8 || r.data[4] != 0x55 || r.data[5] != 0xAA) {
      continue;
    }
    ++check.loadFrames;
    // The bytes are widened before shifting, so a top byte of 0x80 or more does not run into the
    // sign bit of an int.
    const std::int64_t seq = (std::int64_t{r.data[0]} << 24) | (std::int64_t{r.data[1]} << 16) |
                             (std::int64_t{r.data[2]} << 8) | std::int64_t{r.data[3]};
    if (seq == next) {
      ++next;
    } else if (seq > next) {
      // With 5 expected and 8 read, 5, 6 and 7 count as missing and 9 is expected next. Should 6
      // turn up later, it counts as out of order and missing stays at 3.
      check.missing += static_cast<std::uint64_t>(seq - next);
      next = seq + 1;
    } else {
      ++check.outOfOrder;
    }
  }
  // Frames lost at the end have no later frame to reveal them: with next at 990 and last at 999,
  // 10 more are missing.
  if (next <= last) {
    check.missing += static_cast<std::uint64_t>(last - next + 1);
  }
  return check;
}

// Looks for the window by class, since FindMain passes over windows that have an owner and the
// trace window has one.
BOOL CALLBACK FindTrace(HWND window, LPARAM parameter) {
  auto* state = reinterpret_cast<FindState*>(parameter);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (pid == state->pid && std::wcscmp(name, TARVIK_TRACE_CLASS) == 0 && IsWindowVisible(window)) {
    state->found = window;
    return FALSE;
  }
  return TRUE;
}

struct Stretch {
  double seconds = 0;
  double cpu = 0;  // share of one core
};

// Sleeps through the stretch without reading the window, so the bench adds no work to what it
// measures. The CPU time is divided by the time really slept: 0.3 s over 5 s gives 0.06.
Stretch Hold(const std::string& pid, Seconds duration) {
  const double cpu0 = UnixCpuSeconds(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(duration);
  Stretch stretch;
  stretch.seconds = Seconds(Clock::now() - start).count();
  stretch.cpu = (UnixCpuSeconds(pid) - cpu0) / stretch.seconds;
  return stretch;
}

// Runs its own session because it needs the extra switch and reads the recording after the program
// has ended. The steps depend on their order: load, hold, open the trace, switch the view, stop,
// drain, take the totals, close, then check the file.
bool RunTraceRecord(const std::wstring& exe, Seconds closedTime, Seconds openTime) {
  const std::wstring file = WorkFolder() + L"\\trace-record.log";
  const std::uint16_t port = FreePort();
  auto program = Start(exe, port, L" -Record \"" + file + L"\"");
  Control control;
  if (!program || program->window == nullptr || !control.Connect(port)) {
    std::printf("trace-record: the program or its simulator did not come up\n");
    return false;
  }
  HWND dialog = program->window;
  HANDLE process = program->process.hProcess;
  bool ok =
      WaitUntil([&] { return Text(dialog).find(L"Device Present") != std::wstring::npos; }, 10s);
  const std::string serial = kSerial;
  const std::string load = "load " + serial + " " +
                           std::to_string(static_cast<long long>(kBusCeiling)) + " 8 " +
                           std::to_string(kTraceIdentifiers);
  Stretch closed, chronological, byIdentifier;
  bool opened = false, switched = false, drained = false;
  std::uint64_t sent = 0, counted = 0;
  std::int64_t lastSeq = -1;
  // The recording's file name appears in the program's command line and so serves as the mark.
  const std::string unix = UnixProcess("trace-record.log");
  if (unix.empty()) {
    std::printf("trace-record: the program's Unix process was not found in Z:\\proc\n");
    ok = false;
  }
  if (ok && control.Ask(load)) {
    closed = Hold(unix, closedTime);
    // A zero high word and a zero lParam make this a menu choice, not a control's notification.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDM_TRACE_SHOW, 0), 0);
    FindState trace{program->process.dwProcessId, nullptr};
    opened = WaitUntil(
        [&] {
          EnumWindows(FindTrace, reinterpret_cast<LPARAM>(&trace));
          return trace.found != nullptr;
        },
        10s);
    chronological = Hold(unix, openTime / 2);
    if (opened) {
      // The right arrow on the tabs, as a user moves to the next view.
      HWND tabs = GetDlgItem(trace.found, IDC_TRACE_TABS);
      PostMessageW(tabs, WM_KEYDOWN, VK_RIGHT, 0);
      PostMessageW(tabs, WM_KEYUP, VK_RIGHT, 0);
      switched = WaitUntil(
          [&] { return IsWindowVisible(GetDlgItem(trace.found, IDC_TRACE_IDS)) != FALSE; }, 5s);
    }
    byIdentifier = Hold(unix, openTime / 2);
    control.Ask("load " + serial + " off");
    drained = Drain(control, dialog, 60s);
    sent = control.Number("sent " + serial);
    counted = Count(dialog);
    lastSeq = DataSeq(dialog);
  } else {
    ok = false;
  }
  // Looked for before the close request, as an owned box would go away with its owner.
  const bool box = HasBox(dialog);
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  // The wait comes before ReadBack so that the recording is complete and closed when it is read.
  const bool ended = WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  CloseHandle(program->process.hThread);
  CloseHandle(process);
  if (!ok) {
    std::printf("trace-record: the adapter never showed up, or the load did not start\n");
    return false;
  }
  const FileCheck check = ReadBack(file, lastSeq);
  DeleteFileW(file.c_str());
  // The frames in the file must equal the window's count, and that count must equal what was
  // queued, so a loss at either stage shows.
  const bool all = check.opened && check.loadFrames == counted && check.missing == 0 &&
                   check.outOfOrder == 0 && drained && counted == sent;
  // The two open stretches are equally long, so their plain mean stands for both: shares of 0.04
  // and 0.06 print as 5 %.
  std::printf(
      "trace-record (21,277 reports/s of 8 bytes over %d identifiers, -Record to .log; goals: "
      "every frame counted in the file, under 6 %% of a core)\n"
      "  CPU of the process (utime + stime of its Unix process, the simulator inside included), "
      "%% of a core:\n"
      "    trace window closed   %5.0f s: %.2f %%\n"
      "    open, chronological   %5.0f s: %.2f %%%s\n"
      "    open, by identifier   %5.0f s: %.2f %%%s\n"
      "    open, both halves     %5.0f s: %.2f %% -> %s\n"
      "  %llu queued, %llu counted%s%s; the program %s after its close box\n"
      "  file: %s%llu lines, %llu of the load, %llu skipped, %llu missing, %llu out of order -> "
      "%s\n",
      kTraceIdentifiers, closed.seconds, 100 * closed.cpu, chronological.seconds,
      100 * chronological.cpu, opened ? "" : " (the trace window did NOT open)",
      byIdentifier.seconds, 100 * byIdentifier.cpu, switched ? "" : " (the view did NOT switch)",
      chronological.seconds + byIdentifier.seconds, 50 * (chronological.cpu + byIdentifier.cpu),
      (chronological.cpu + byIdentifier.cpu) / 2 < 0.06 ? "met" : "MISSED",
      static_cast<unsigned long long>(sent), static_cast<unsigned long long>(counted),
      drained ? "" : " (NOT drained)", box ? ", an error box is open" : "",
      ended ? "ended" : "did NOT end", check.opened ? "" : "NOT OPENED, ",
      static_cast<unsigned long long>(check.lines),
      static_cast<unsigned long long>(check.loadFrames),
      static_cast<unsigned long long>(check.skipped),
      static_cast<unsigned long long>(check.missing),
      static_cast<unsigned long long>(check.outOfOrder), all ? "met" : "MISSED");
  // A missed CPU goal is printed but does not fail the scenario.
  return opened && switched && ended && all && !box;
}

// Returns 2 for a missing program path, 1 if a scenario failed and 0 otherwise. Unknown arguments,
// and an option lacking its value, are passed over.
int Run(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: tarvik_bench_wine.exe TARVIK_EXE [--full] [--scenario "
                 "rate,ceiling,trace-record] [--trace-seconds N]\n");
    return 2;
  }
  const std::wstring exe = argv[1];
  bool full = false;
  // The commas at both ends let each name be searched for as ",name,", so that a part of a longer
  // name does not match.
  std::wstring scenarios = L",rate,ceiling,";
  double traceSeconds = 0;
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--full") {
      full = true;
    } else if (arg == L"--scenario" && i + 1 < argc) {
      scenarios = L"," + std::wstring(argv[++i]) + L",";
    } else if (arg == L"--trace-seconds" && i + 1 < argc) {
      traceSeconds = std::wcstod(argv[++i], nullptr);
    }
  }
  const Seconds probe = full ? 10s : 3s;
  const Seconds sustain = full ? 30s : 6s;
  const Seconds ceiling = full ? 60s : 10s;
  const int tries = full ? 7 : 5;

  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  int failures = 0;
  // Each scenario gets a new program on a new port, so its counts start afresh, as Drain needs.
  // The program is asked to close even if the adapter did not show up, and failing to end counts
  // as a failure too.
  const auto session = [&](const wchar_t* name, const auto& body) {
    if (scenarios.find(std::wstring(L",") + name + L",") == std::wstring::npos) {
      return;
    }
    const std::uint16_t port = FreePort();
    auto program = Start(exe, port);
    Control control;
    if (!program || program->window == nullptr || !control.Connect(port)) {
      std::printf("%ls: the program or its simulator did not come up\n", name);
      ++failures;
      return;
    }
    if (!WaitUntil(
            [&] { return Text(program->window).find(L"Device Present") != std::wstring::npos; },
            10s)) {
      std::printf("%ls: the adapter never showed up\n", name);
      ++failures;
    } else {
      body(control, *program);
    }
    PostMessageW(program->window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(program->process.hProcess, 15000) != WAIT_OBJECT_0) {
      std::printf("%ls: the program did not end after its close box\n", name);
      ++failures;
    }
    CloseHandle(program->process.hThread);
    CloseHandle(program->process.hProcess);
  };
  // Without Init the demo adapter reports nothing of its own, so every report
  // that arrives is the load's.
  session(L"rate", [&](Control& control, const Program& program) {
    RunRate(control, program.window, probe, sustain, tries);
  });
  session(L"ceiling",
          [&](Control& control, const Program& program) { RunCeiling(control, program, ceiling); });
  if (scenarios.find(L",trace-record,") != std::wstring::npos) {
    // A positive --trace-seconds wins over the default of 600 or 20. The time covers both views
    // together, so 20 s gives each of them 10 s.
    const Seconds open = traceSeconds > 0 ? Seconds(traceSeconds) : full ? 600s : 20s;
    if (!RunTraceRecord(exe, full ? 60s : 5s, open)) {
      ++failures;
    }
  }
  WSACleanup();
  return failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  return Run(argc, argv);
}
