// The main dialog under test: the in-memory window (strict: workers' window
// calls are carried out by the test's thread, the dialog's thread here, only
// while it dispatches), a driver, an in-memory settings file and a clock that
// records every sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeDriver.h"
#include "tests/support/MemoryProfile.h"
#include "tests/support/MemoryWindow.h"
#include "ui/CDlgMain.h"
#include "ui/Messages.h"

namespace tarvik::test {

using namespace std::chrono_literals;

// Records every sleep with its thread and sleeps a tenth of it, so the
// dialog's 50 ms steps and the workers' turns keep their order but take less
// time. The time of day is fixed.
class TestClock final : public Clock {
public:
  void Sleep(std::chrono::milliseconds duration) override;
  TimeOfDay LocalTimeOfDay() override { return TimeOfDay{14, 5, 9}; }

  std::vector<std::chrono::milliseconds> SleepsOf(std::thread::id thread) const;
  std::vector<std::thread::id> Threads() const;
  void Forget();

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::thread::id, std::chrono::milliseconds>> sleeps_;
};

// One frame the program wrote.
struct SentFrame {
  std::uint8_t command;
  std::vector<std::uint8_t> payload;
  friend bool operator==(const SentFrame&, const SentFrame&) = default;
};
// Cuts the bytes written into frames; a malformed stream fails the test.
std::vector<SentFrame> SplitFrames(const std::vector<std::uint8_t>& bytes);
std::string Hex(const std::vector<std::uint8_t>& bytes);
// A well-formed frame to put into the program's receive stream.
std::vector<std::uint8_t> ReportFrame(std::uint8_t command,
                                      const std::vector<std::uint8_t>& payload);

inline constexpr char kSerial[] = "TVK00001";

class Dialog {
public:
  struct Setup {
    DlgOptions options{};
    // Real sleeps (SystemClock) instead of the recording clock.
    bool realClock = false;
    // Without a device at the start.
    bool adapter = true;
    // Workers' window calls are routed to the test's thread.
    bool strict = true;
    // A settings layer of the test's (else the in-memory one).
    PrivateProfile* profile = nullptr;
    // A driver of the test's, such as the simulator (else the fake one).
    FtDriver* driver = nullptr;
  };

  Dialog() : Dialog(Setup{}) {}
  explicit Dialog(const Setup& setup);
  ~Dialog();

  // WM_INITDIALOG, then the first WM_SHOWWINDOW.
  void Open();
  bool Send(std::uint32_t message, std::uintptr_t wParam = 0);
  std::intptr_t LastResult() const { return result_; }
  // The user's click: the window's own state change, then the command.
  bool Click(int id);
  bool Command(int id, std::uint32_t notification = kBnClicked);
  void Close() { Send(kWmClose); }

  // Serves the window until `done` or `timeout`.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
  bool WaitForDevice() {
    return WaitFor([this] { return dlg->Link().devicePresent.load() == 1; });
  }
  std::vector<SentFrame> Sent() const { return SplitFrames(driver.Written(kSerial)); }
  // The dialog thread's sleeps since the last Forget.
  std::vector<std::chrono::milliseconds> DialogSleeps() const {
    return testClock.SleepsOf(std::this_thread::get_id());
  }

  FakeDriver driver;
  test::MemoryWindow window;
  MemoryProfile profile;
  TestClock testClock;
  std::unique_ptr<CDlgMain> dlg;

private:
  std::intptr_t result_ = -1;
};

}  // namespace tarvik::test
