// The receiver on the simulator when the driver signals arrivals only: a
// burst that came with one signal, and a stream that never lets the queue run
// dry. Nothing here is timed: the receiver's event is watched, and a wait that
// runs out while part of a burst is still queued is the fault.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/ReceiveBuffer.h"
#include "link/Receiver.h"
#include "tests/support/ForwardingDriver.h"
#include "tests/support/SimProgram.h"

namespace tarvik::sim {
namespace {

using namespace tarvik::test;

// The test's view of the receiver's progress: reports handed on, turns.
struct Progress {
  std::atomic<std::uint32_t> reports{0};
  std::atomic<std::uint32_t> turns{0};
};

// The receiver's event, counting signals and every wait that ran out, with
// how many reports had been handed on at that moment.
class WatchedEvent final : public DriverEvent {
public:
  WatchedEvent(std::unique_ptr<DriverEvent> inner, const Progress& progress)
      : inner_(std::move(inner)), progress_(progress) {}
  bool Wait(std::uint32_t timeoutMs) override {
    const bool signalled = inner_->Wait(timeoutMs);
    if (!signalled) {
      const std::lock_guard lock(mutex_);
      timedOutAt_.push_back(progress_.reports.load());
    }
    return signalled;
  }
  void Signal() override {
    signals_.fetch_add(1);
    inner_->Signal();
  }
  std::uint32_t Signals() const { return signals_.load(); }
  // Waits that ran out while `from` <= reports handed on < `to`.
  std::size_t TimedOutBetween(std::uint32_t from, std::uint32_t to) const {
    const std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const std::uint32_t at : timedOutAt_) {
      n += at >= from && at < to ? 1 : 0;
    }
    return n;
  }

private:
  std::unique_ptr<DriverEvent> inner_;
  const Progress& progress_;
  std::atomic<std::uint32_t> signals_{0};
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> timedOutAt_;
};

// The simulator, with the receiver's event watched.
class WatchedDriver final : public ForwardingDriver {
public:
  WatchedDriver(SimDriver& sim, const Progress& progress)
      : ForwardingDriver(sim), progress_(progress) {}
  std::unique_ptr<DriverEvent> NewEvent() override {
    auto event = std::make_unique<WatchedEvent>(ForwardingDriver::NewEvent(), progress_);
    event_ = event.get();
    return event;
  }
  WatchedEvent& Event() const { return *event_; }

private:
  const Progress& progress_;
  WatchedEvent* event_ = nullptr;
};

class CountingSink final : public ReceiveBuffer::Sink, public Receiver::Client {
public:
  explicit CountingSink(Progress& progress) : progress_(progress) {}
  void OnFrame(const std::uint8_t* /*frame*/, std::uint8_t /*length*/) override {
    progress_.reports.fetch_add(1);
  }
  void OnBufferError(BufferError /*error*/) override { bufferErrors.fetch_add(1); }
  void OnNotificationFailed() override {}
  std::chrono::milliseconds WaitLimit(std::chrono::milliseconds normal) override { return normal; }
  void AfterTurn() override { progress_.turns.fetch_add(1); }

  std::atomic<std::uint32_t> bufferErrors{0};

private:
  Progress& progress_;
};

bool PollUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A receiver reading the open adapter "SIM1" of a virtual-time simulation.
struct ReceiverOnSim {
  ReceiverOnSim() {
    link.deviceHandle.store(program.Handle());
    generation.store(1);
    link.devicePresent.store(1);
    receiver.Start();
  }
  ~ReceiverOnSim() {
    receiver.RequestStop();
    receiver.Join();
  }

  VirtualSim v;
  Program program{v.sim};
  Progress progress;
  WatchedDriver driver{v.sim, progress};
  CountingSink sink{progress};
  LinkState link;
  std::atomic<std::uint32_t> generation{0};
  ReceiveBuffer buffer;
  Receiver receiver{driver, link, generation, buffer, sink, sink, SystemClock()};
};

TEST(ReceiverDrain, BurstSignalledOnceIsHandedOnBeforeAnyWaitRunsOut) {
  ReceiverOnSim r;
  ASSERT_TRUE(PollUntil([&] { return r.v.sim.CallCount(DriverOp::SetEventNotification) == 1; }));

  // 2,000 reports of 26 bytes, queued at once: one arrival, one signal.
  constexpr std::uint32_t kReports = 2000;
  Bytes burst;
  for (std::uint32_t i = 0; i < kReports; ++i) {
    const Bytes frame =
        Cmd(11, {0, 14, 5, 9, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0x3F,
                 0xC0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8});
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(burst.size(), 52000U);
  ASSERT_TRUE(r.v.sim.Inject("SIM1", burst));
  EXPECT_EQ(r.driver.Event().Signals(), 1U);

  // Either all of it is handed on, or a wait runs out with some still queued.
  ASSERT_TRUE(PollUntil([&] {
    return r.progress.reports.load() == kReports ||
           r.driver.Event().TimedOutBetween(1, kReports) > 0;
  }));
  EXPECT_EQ(r.driver.Event().TimedOutBetween(1, kReports), 0U)
      << "a wait ran out with " << r.progress.reports.load() << " of " << kReports
      << " reports handed on";
  EXPECT_EQ(r.progress.reports.load(), kReports);
  EXPECT_EQ(r.sink.bufferErrors.load(), 0U);
  EXPECT_EQ(r.driver.Event().Signals(), 1U);
}

TEST(ReceiverDrain, StreamThatNeverRunsDryStillGivesTheDialogItsTurnsAndStops) {
  ReceiverOnSim r;
  // As fast as the receiver reads: the queue is topped up at every read.
  ASSERT_TRUE(r.v.sim.StartReportLoad("SIM1", 0, 8));
  ASSERT_TRUE(PollUntil([&] { return r.progress.reports.load() >= 5000; }));
  // Many reads a turn, but the turns go on: a drain without a bound would
  // never end one.
  EXPECT_GE(r.progress.turns.load(), 5U);
  r.receiver.RequestStop();
  r.receiver.Join();
  EXPECT_TRUE(r.receiver.Ended());
  EXPECT_EQ(r.v.sim.ClosedHandleCalls(), 0U);
}

}  // namespace
}  // namespace tarvik::sim
