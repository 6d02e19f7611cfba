#include "tests/support/DialogHarness.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <array>
#include <cstdio>

#include "link/LinkFrame.h"

namespace tarvik::test {

void TestClock::Sleep(std::chrono::milliseconds duration) {
  {
    // The lock covers only the record, so threads can sleep at the same time and the record can be
    // read meanwhile.
    const std::lock_guard lock(mutex_);
    sleeps_.emplace_back(std::this_thread::get_id(), duration);
  }
  // Integer division: 50 ms becomes 5 ms, and anything under 10 ms becomes no wait at all.
  std::this_thread::sleep_for(duration / 10);
}

std::vector<std::chrono::milliseconds> TestClock::SleepsOf(std::thread::id thread) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::chrono::milliseconds> result;
  for (const auto& [id, duration] : sleeps_) {
    if (id == thread) {
      result.push_back(duration);
    }
  }
  return result;
}

std::vector<std::thread::id> TestClock::Threads() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::thread::id> result;
  for (const auto& entry : sleeps_) {
    if (std::find(result.begin(), result.end(), entry.first) == result.end()) {
      result.push_back(entry.first);
    }
  }
  return result;
}

void TestClock::Forget() {
  const std::lock_guard lock(mutex_);
  sleeps_.clear();
}

std::vector<SentFrame> SplitFrames(const std::vector<std::uint8_t>& bytes) {
  std::vector<SentFrame> frames;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // The size test must come first, as it keeps the header reads below inside the buffer.
    if (bytes.size() - pos < kFrameOverhead || bytes[pos] != kFrameHead0 ||
        bytes[pos + 1] != kFrameHead1) {
      ADD_FAILURE() << "no frame at byte " << pos << " of " << Hex(bytes);
      return frames;
    }
    // Payload length n places the rest: the checksum is at n + 4 and the trailer at n + 5 and n +
    // 6. With n = 2 these are offsets 6, 7 and 8, and the next frame starts at 9.
    const std::size_t n = bytes[pos + 3];
    if (bytes.size() - pos < n + kFrameOverhead || bytes[pos + n + 5] != kFrameTrail0 ||
        bytes[pos + n + 6] != kFrameTrail1 ||
        bytes[pos + n + 4] != LinkChecksum(&bytes[pos], static_cast<std::uint32_t>(n))) {
      ADD_FAILURE() << "malformed frame at byte " << pos << " of " << Hex(bytes);
      return frames;
    }
    frames.push_back(SentFrame{bytes[pos + 2],
                               {bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4 + n)}});
    pos += n + kFrameOverhead;
  }
  return frames;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    // Two digits, a space and the terminating null fill the four characters; the last space is
    // dropped after the loop.
    std::array<char, 4> cell{};
    std::snprintf(cell.data(), cell.size(), "%02X ", b);
    text += cell.data();
  }
  if (!text.empty()) {
    text.pop_back();
  }
  return text;
}

std::vector<std::uint8_t> ReportFrame(std::uint8_t command,
                                      const std::vector<std::uint8_t>& payload) {
  // Sized up front: GCC 12 at -O2 misreads an insert after a four-byte
  // initializer list as an out-of-bounds copy.
  std::vector<std::uint8_t> frame(payload.size() + 4);
  frame[0] = kFrameHead0;
  frame[1] = kFrameHead1;
  frame[2] = command;
  // The length field is one byte, so a payload must not exceed 255 bytes.
  frame[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  frame.push_back(LinkChecksum(frame.data(), static_cast<std::uint32_t>(payload.size())));
  frame.push_back(kFrameTrail0);
  frame.push_back(kFrameTrail1);
  return frame;
}

Dialog::Dialog(const Setup& setup) {
  if (setup.adapter) {
    driver.AddAdapter(kSerial);
  }
  if (setup.strict) {
    window.SetDialogThread(std::this_thread::get_id());
  }
  // The close request reaches the dispatch as the close box's does.
  window.SetCloseHandler([this] {
    if (dlg) {
      Send(kWmClose);
    }
  });
  Clock& clock = setup.realClock ? SystemClock() : static_cast<Clock&>(testClock);
  dlg = std::make_unique<CDlgMain>(
      nullptr,
      DlgServices{setup.driver != nullptr ? *setup.driver : driver, window,
                  setup.profile != nullptr ? *setup.profile : profile, CompiledStringResources(),
                  clock},
      setup.options);
}

Dialog::~Dialog() {
  // Serves any worker still waiting in the window while the dialog goes away.
  window.SetHoldBoxes(false);
  dlg.reset();
}

void Dialog::Open() {
  Send(kWmInitDialog);
  Send(kWmShowWindow, 1);
}

bool Dialog::Send(std::uint32_t message, std::uintptr_t wParam) {
  // Stays -1 in LastResult when the dialog sets no result.
  std::intptr_t result = -1;
  const bool handled = dlg->ProcessWindowMessage(message, wParam, 0, result);
  result_ = result;
  return handled;
}

bool Dialog::Click(int id) {
  window.Click(id);
  return Command(id);
}

bool Dialog::Command(int id, std::uint32_t notification) {
  return Send(kWmCommand, MakeCommandParam(id, notification));
}

bool Dialog::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Posted work runs before each check, since the condition may depend on it. The condition is
    // tested at least once, even with a zero timeout.
    window.RunPosted();
    if (done()) {
      return true;
    }
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    // A real sleep, not the test clock's, so waiting here adds nothing to the recorded sleeps.
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace tarvik::test
