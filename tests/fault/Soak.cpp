// The soak: the program's logic on the simulator for a long time at the bus
// ceiling, with the adapter pulled out and plugged back at a fixed interval and
// buttons pressed all along. It prints its figures and ends with exit code 0
// when all of these held:
//  - resident memory grew by at most 1 MiB from the end of the warm-up;
//  - every report is accounted for: what the counters show equals the valid
//    reports in the bytes the receiver read, and what the adapter sent but the
//    receiver never read was lost in the driver's queue at an unplug;
//  - after the close, no thread and no file descriptor more than before the
//    dialog, no handle left open, no driver call on a closed handle.
//
//   tarvik_soak [--seconds 600] [--unplug-every 30] [--rate 21277] [--length 0]
//
// The buttons pressed are those that leave the receive buffer and the counters
// alone (Transmit, Abort, Pause, the speed buttons); Init is pressed after each
// re-plug while nothing flows, where its emptying of the buffer is mirrored.
// The fault schedules cover the others.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "CountModel.h"
#include "res/TarvikResources.h"
#include "sim/Simulator.h"
#include "tests/support/ForwardingDriver.h"
#include "tests/support/MemoryProfile.h"
#include "tests/support/MemoryWindow.h"
#include "ui/CDlgMain.h"
#include "ui/Messages.h"

namespace tarvik::fault {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr char kSerial[] = "SOAK0001";

// Passes every call to the simulator and counts the reports in what the
// receiver reads, by the reassembly rules, without keeping the bytes.
class CountingDriver final : public test::ForwardingDriver {
public:
  explicit CountingDriver(sim::SimDriver& sim) : ForwardingDriver(sim) {}

  FT_STATUS Read(FT_HANDLE h, void* buffer, std::uint32_t size, std::uint32_t* got) override {
    const FT_STATUS status = ForwardingDriver::Read(h, buffer, size, got);
    if (status == FT_OK && got != nullptr && *got > 0) {
      const std::lock_guard lock(mutex_);
      counter_.Append(static_cast<const std::uint8_t*>(buffer), *got);
      bytes_ += *got;
      lastRead_ = SteadyClock::now();
    }
    return status;
  }

  struct Totals {
    std::uint64_t frames = 0;
    std::uint64_t errors = 0;
    std::uint64_t handedOn = 0;
    std::uint64_t bytes = 0;
    SteadyClock::time_point lastRead{};
  };
  Totals Get() const {
    const std::lock_guard lock(mutex_);
    return {counter_.frames(), counter_.errors(), counter_.handedOn(), bytes_, lastRead_};
  }
  // The program emptied its buffer while nothing was being read: so does the
  // model, at the same place in the stream.
  void EmptyModel() {
    const std::lock_guard lock(mutex_);
    counter_.EmptyBuffer();
  }

private:
  mutable std::mutex mutex_;
  StreamCounter counter_;
  std::uint64_t bytes_ = 0;
  SteadyClock::time_point lastRead_{};
};

std::size_t Entries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) {
    ++n;
  }
  return n;
}

std::uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Bytes the allocator has handed out and not got back: a leak shows here even
// when the resident size hides it in pages already touched.
std::uint64_t HeapInUse() {
  return mallinfo2().uordblks;
}

double Seconds(SteadyClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Options {
  double seconds = 600;
  double unplugEvery = 30;
  double rate = 21277;
  int length = 0;
};

int Run(const Options& options) {
  std::printf("soak: %.0f s at %.0f reports/s (%d data bytes), unplug every %.0f s\n",
              options.seconds, options.rate, options.length, options.unplugEvery);
  // The simulator's own records of every call would grow for the whole run;
  // they are a test aid, not part of the program.
  sim::SimOptions simOptions;
  simOptions.recordCalls = false;
  sim::SimDriver sim(simOptions);
  sim.AddAdapter(kSerial);
  sim.AddNode(sim::MakeListenerNode());
  CountingDriver driver(sim);
  test::MemoryWindow window;
  window.SetDialogThread(std::this_thread::get_id());
  test::MemoryProfile profile;
  std::mt19937 rng(1);

  const std::size_t threadsBefore = Entries("/proc/self/task");
  const std::size_t fdsBefore = Entries("/proc/self/fd");
  auto dialog = std::make_unique<CDlgMain>(
      nullptr, DlgServices{driver, window, profile, CompiledStringResources(), SystemClock()});
  auto dispatch = [&](std::uint32_t message, std::uintptr_t wParam) {
    std::intptr_t result = 0;
    dialog->ProcessWindowMessage(message, wParam, 0, result);
  };
  auto press = [&](int id) { dispatch(kWmCommand, MakeCommandParam(id, kBnClicked)); };
  auto serveFor = [&](SteadyClock::duration d) {
    const auto until = SteadyClock::now() + d;
    window.WaitDispatching([&] { return SteadyClock::now() >= until; });
  };
  auto waitPresent = [&] {
    const auto until = SteadyClock::now() + 10s;
    window.WaitDispatching(
        [&] { return dialog->Link().devicePresent.load() == 1 || SteadyClock::now() >= until; });
    return dialog->Link().devicePresent.load() == 1;
  };
  int failures = 0;
  auto fail = [&failures](const std::string& what) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
  };

  dispatch(kWmInitDialog, 0);
  dispatch(kWmShowWindow, 1);
  // Init while nothing flows, and the model emptied with the buffer.
  auto initQuietly = [&] {
    const auto before = driver.Get().bytes;
    press(IDC_INIT);
    serveFor(100ms);
    if (driver.Get().bytes != before) {
      fail("bytes arrived around an Init before the load");
    }
    driver.EmptyModel();
  };
  auto startLoad = [&] {
    for (int i = 0; i < 100 && !sim.StartReportLoad(kSerial, options.rate,
                                                    static_cast<std::uint8_t>(options.length));
         ++i) {
      serveFor(10ms);
    }
  };
  if (!waitPresent()) {
    fail("the adapter was not found at start");
  }
  initQuietly();
  startLoad();

  const auto began = SteadyClock::now();
  const auto end = began + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(options.seconds));
  const auto warmUp = std::min<SteadyClock::duration>(
      30s, std::chrono::duration_cast<SteadyClock::duration>((end - began) / 4));
  auto nextUnplug = began + std::chrono::duration_cast<SteadyClock::duration>(
                                std::chrono::duration<double>(options.unplugEvery));
  auto nextSample = began + 1s;
  auto nextProgress = began + 60s;
  std::uint64_t baseline = 0;
  std::uint64_t heapBaseline = 0;
  std::uint64_t highest = 0;
  std::uint64_t presses = 0;
  std::uint64_t unplugs = 0;

  const int harmless[] = {IDC_TRANSMIT,   IDC_TRANSMIT,  IDC_ABORT,   IDC_PAUSE,
                          IDC_HIGH_SPEED, IDC_LOW_SPEED, IDC_ONE_WIRE};
  while (SteadyClock::now() < end) {
    serveFor(std::chrono::milliseconds(50 + rng() % 250));
    const int id = harmless[rng() % std::size(harmless)];
    if (id == IDC_TRANSMIT) {
      window.TypeText(IDC_PERIOD, std::to_wstring(1 + rng() % 100));
      window.TypeText(IDC_TX_DATA, (rng() % 2) != 0U ? L"01 02 03" : L"");
      if (rng() % 3 == 0) {
        window.Click(IDC_PERIODIC);
      }
      if (rng() % 3 == 0) {
        window.Click(IDC_SHOW_TX);
      }
    }
    if (id == IDC_HIGH_SPEED || id == IDC_LOW_SPEED || id == IDC_ONE_WIRE) {
      window.Click(id);
    }
    press(id);
    ++presses;

    const auto now = SteadyClock::now();
    if (now >= nextUnplug) {
      nextUnplug = now + std::chrono::duration_cast<SteadyClock::duration>(
                             std::chrono::duration<double>(options.unplugEvery));
      sim.Unplug(kSerial);
      ++unplugs;
      serveFor(1s);
      sim.Plug(kSerial);
      if (!waitPresent()) {
        fail("the adapter was not taken again after a re-plug");
      }
      initQuietly();
      startLoad();
    }
    if (now >= nextSample) {
      nextSample = now + 1s;
      const std::uint64_t rss = ResidentBytes();
      if (now - began >= warmUp && baseline == 0) {
        baseline = rss;
        heapBaseline = HeapInUse();
      }
      highest = std::max(highest, rss);
    }
    if (now >= nextProgress) {
      nextProgress = now + 60s;
      std::printf("  %4.0f s: %llu reports counted, resident %.1f MiB\n", Seconds(now - began),
                  static_cast<unsigned long long>(dialog->FramesCounted()),
                  static_cast<double>(ResidentBytes()) / 1048576.0);
      std::fflush(stdout);
    }
  }
  const std::uint64_t finalRss = ResidentBytes();
  const std::uint64_t finalHeap = HeapInUse();

  // Let everything in flight arrive, then compare.
  sim.StopReportLoad(kSerial);
  press(IDC_ABORT);
  for (int i = 0; i < 100; ++i) {
    serveFor(100ms);
    if (SteadyClock::now() - driver.Get().lastRead > 1s) {
      break;
    }
  }
  const auto read = driver.Get();
  const std::uint64_t counted = dialog->FramesCounted();
  const std::uint64_t errors = dialog->ErrorsCounted();
  const std::uint64_t sent = sim.ReportsSent(kSerial);
  if (counted != read.frames) {
    fail("Count: " + std::to_string(counted) + " but " + std::to_string(read.frames) +
         " valid frame reports were read");
  }
  if (errors != read.errors) {
    fail("Errors: " + std::to_string(errors) + " but " + std::to_string(read.errors) +
         " error reports were read");
  }
  if (read.handedOn > sent) {
    fail("more frames read than the adapter sent");
  }

  const auto closeBegin = SteadyClock::now();
  dispatch(kWmClose, 0);
  const auto closeTime = SteadyClock::now() - closeBegin;
  dialog.reset();
  serveFor(200ms);
  const std::size_t threadsAfter = Entries("/proc/self/task");
  const std::size_t fdsAfter = Entries("/proc/self/fd");
  if (threadsAfter != threadsBefore) {
    fail(std::to_string(threadsAfter) + " threads after the close, " +
         std::to_string(threadsBefore) + " before the dialog");
  }
  if (fdsAfter != fdsBefore) {
    fail(std::to_string(fdsAfter) + " file descriptors after the close, " +
         std::to_string(fdsBefore) + " before the dialog");
  }
  if (const auto state = sim.State(kSerial); state && state->open) {
    fail("the handle was left open");
  }
  if (sim.ClosedHandleCalls() != 0) {
    fail("driver calls on closed handles");
  }
  if (window.StarvedCalls() != 0) {
    fail("window calls left waiting for the dialog thread");
  }
  if (window.BoxCount() != 0) {
    fail(std::to_string(window.BoxCount()) + " error boxes");
  }

  const double growth =
      baseline == 0 ? 0.0
                    : (static_cast<double>(finalRss) - static_cast<double>(baseline)) / 1048576.0;
  const double peak =
      baseline == 0 ? 0.0
                    : (static_cast<double>(highest) - static_cast<double>(baseline)) / 1048576.0;
  if (growth > 1.0) {
    fail("resident memory grew by more than 1 MiB");
  }
  std::printf(
      "soak: %.0f s, %llu presses, %llu unplugs\n"
      "  reports sent %llu, read %llu (lost in the driver's queue at unplugs: %llu)\n"
      "  counted %llu frame reports and %llu error reports, as read\n"
      "  resident memory after warm-up %.1f MiB, growth to the end %+.2f MiB (peak %+.2f MiB);\n"
      "  heap in use %+.3f MiB\n"
      "  close %.0f ms; threads %zu -> %zu, file descriptors %zu -> %zu\n"
      "soak: %s\n",
      Seconds(SteadyClock::now() - began), static_cast<unsigned long long>(presses),
      static_cast<unsigned long long>(unplugs), static_cast<unsigned long long>(sent),
      static_cast<unsigned long long>(read.handedOn),
      static_cast<unsigned long long>(sent - std::min(sent, read.handedOn)),
      static_cast<unsigned long long>(counted), static_cast<unsigned long long>(errors),
      static_cast<double>(baseline) / 1048576.0, growth, peak,
      (static_cast<double>(finalHeap) - static_cast<double>(heapBaseline)) / 1048576.0,
      Seconds(closeTime) * 1000.0, threadsBefore, threadsAfter, fdsBefore, fdsAfter,
      failures == 0 ? "passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tarvik::fault

int main(int argc, char** argv) {
  tarvik::fault::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const double value = std::strtod(argv[i + 1], nullptr);
    if (name == "--seconds") {
      options.seconds = value;
    } else if (name == "--unplug-every") {
      options.unplugEvery = value;
    } else if (name == "--rate") {
      options.rate = value;
    } else if (name == "--length") {
      options.length = static_cast<int>(value);
    } else {
      std::fprintf(stderr, "tarvik_soak: unknown option %s\n", name.c_str());
      return 2;
    }
  }
  return tarvik::fault::Run(options);
}
