// The driver contract on the simulator, on real time and on virtual time.
#include <thread>

#include "DriverContract.h"
#include "sim/Simulator.h"

namespace tarvik::contract {
namespace {

// Plays the device on a simulator with one adapter and one listener node. Bytes to the program go
// in through Inject, and bytes from it are read out of the simulator's record of writes.
class SimTarget final : public DriverContractTarget {
public:
  explicit SimTarget(sim::SimClock* clock) : sim_(Options(clock)) {
    sim_.AddAdapter("CONTRACT1");
    sim_.AddNode(sim::MakeListenerNode());
  }
  // TearDown closes the handles before it drops the target, so a stray call made during the
  // teardown is counted here too.
  ~SimTarget() override { EXPECT_EQ(sim_.ClosedHandleCalls(), expectedClosedCalls_); }

  FtDriver& Driver() override { return sim_; }
  std::string Serial() override { return "CONTRACT1"; }
  void Unplug() override { sim_.Unplug("CONTRACT1"); }
  void Plug() override { sim_.Plug("CONTRACT1"); }
  void ExpectClosedHandleCall() override { ++expectedClosedCalls_; }
  void PeerWrite(const std::vector<std::uint8_t>& bytes) override {
    EXPECT_TRUE(sim_.Inject("CONTRACT1", bytes));
  }
  std::vector<std::uint8_t> PeerRead(std::size_t atLeast,
                                     std::chrono::milliseconds timeout) override {
    // The deadline runs on real time, whichever clock the simulator was given.
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> all = sim_.Written("CONTRACT1");
    while (all.size() - taken_ < atLeast && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      all = sim_.Written("CONTRACT1");
    }
    // Written returns everything so far and taken_ marks what was already handed out: with 24
    // bytes written and 16 taken, the last 8 are returned. After a time-out the result may be
    // short, and later bytes come with the next call.
    std::vector<std::uint8_t> fresh(all.begin() + static_cast<std::ptrdiff_t>(taken_), all.end());
    taken_ = all.size();
    return fresh;
  }

private:
  static sim::SimOptions Options(sim::SimClock* clock) {
    sim::SimOptions o;
    o.clock = clock;
    return o;
  }
  sim::SimDriver sim_;
  std::size_t taken_ = 0;
  std::uint64_t expectedClosedCalls_ = 0;
};

// Holds a SimTarget instead of deriving from it: a base would be built before the clock member it
// needs.
class VirtualTimeTarget final : public DriverContractTarget {
public:
  VirtualTimeTarget() : inner_(&clock_) {}
  FtDriver& Driver() override { return inner_.Driver(); }
  std::string Serial() override { return inner_.Serial(); }
  void Unplug() override { inner_.Unplug(); }
  void Plug() override { inner_.Plug(); }
  void ExpectClosedHandleCall() override { inner_.ExpectClosedHandleCall(); }
  void PeerWrite(const std::vector<std::uint8_t>& bytes) override { inner_.PeerWrite(bytes); }
  std::vector<std::uint8_t> PeerRead(std::size_t atLeast,
                                     std::chrono::milliseconds timeout) override {
    return inner_.PeerRead(atLeast, timeout);
  }

private:
  // Must stay above inner_, which keeps its address: members are built in this order and destroyed
  // in reverse.
  sim::ManualClock clock_;
  SimTarget inner_;
};

// A null clock selects real time. Each entry is a factory, so every test gets a target of its own.
INSTANTIATE_TEST_SUITE_P(
    Simulator, DriverContract,
    ::testing::Values(
        DriverContractParam{"RealTime", [] { return std::make_unique<SimTarget>(nullptr); }},
        DriverContractParam{"VirtualTime", [] { return std::make_unique<VirtualTimeTarget>(); }}),
    DriverContractName);

}  // namespace
}  // namespace tarvik::contract
