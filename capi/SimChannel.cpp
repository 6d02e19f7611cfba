/*
 * Runs a simulated bus in the process, puts frames on it, sets its bit rate and hands out its log.
 * The constructor adds the nodes and then an injector, whose queue Inject fills. The bus and that
 * queue are used under the simulator's lock, while mutex_ guards the fixed-rate flag. TakeTraffic
 * empties the log, and the destructor uses it too when a traffic file was named.
 */
#include "capi/SimChannel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "can/BusSetup.h"

namespace tarvik::capi {
namespace {

constexpr std::size_t kTrafficLimit = 100000;
constexpr std::uint32_t kBareBitRate = 500000;

sim::SimOptions Options() {
  sim::SimOptions o;
  // A session may run for hours: keep short records only.
  o.callRecordLimit = 4096;
  o.writtenLimit = 1U << 20;
  o.trafficLimit = kTrafficLimit;
  return o;
}

}  // namespace

// Another node on the bus that sends what it is given, one frame after the
// other, as soon as the bus lets it.
class SimChannel::Injector final : public sim::BusNode {
public:
  std::string Name() const override { return "injector"; }
  std::optional<sim::SimTime> NextFrameTime() const override {
    if (queue_.empty()) {
      return std::nullopt;
    }
    return queue_.front().due;
  }
  // Needs a queued frame; NextFrameTime reports nothing when the queue is empty.
  sim::CanFrame PendingFrame() const override { return queue_.front().frame; }
  void OnSent(sim::SimTime start, sim::SimTime end, bool acknowledged) override {
    (void)start, (void)end, (void)acknowledged;
    // The frame leaves the queue whether or not it was acknowledged, so the injector does not
    // repeat it.
    queue_.pop_front();
  }
  // With the simulator's lock held.
  void Add(const sim::CanFrame& frame, sim::SimTime now) { queue_.push_back({frame, now}); }

private:
  struct Pending {
    sim::CanFrame frame;
    sim::SimTime due;
  };
  std::deque<Pending> queue_;
};

std::unique_ptr<SimChannel> SimChannel::Make(const std::string& channel) {
  if (channel == "sim") {
    return std::unique_ptr<SimChannel>(new SimChannel(true));
  }
  if (channel == "sim:bare") {
    return std::unique_ptr<SimChannel>(new SimChannel(false));
  }
  return nullptr;
}

SimChannel::SimChannel(bool demo) : sim_(Options()) {
  if (demo) {
    sim::AddDemoScenario(sim_);
  } else {
    sim_.SetBusBitRate(kBareBitRate);
    sim_.AddAdapter(sim::kDemoSerial);
    sim_.AddNode(sim::MakeListenerNode());
  }
  // The simulator owns the injector; the raw pointer is kept for Inject and is usable as long as
  // sim_ keeps the node.
  injector_ = static_cast<Injector*>(sim_.AddNode(std::make_unique<Injector>()));
  sim_.StartControlFromEnvironment();
  if (const char* file = std::getenv("TARVIK_SIM_TRAFFIC"); file != nullptr) {
    trafficFile_ = file;
  }
}

SimChannel::~SimChannel() {
  if (trafficFile_.empty()) {
    return;
  }
  std::vector<sim::BusTraffic> carried;
  TakeTraffic(carried);
  // Mode "w" replaces what an earlier run left in the file.
  std::FILE* file =
      std::fopen(trafficFile_.c_str(), "w");  // NOLINT(cppcoreguidelines-owning-memory)
  if (file == nullptr) {
    return;
  }
  for (const sim::BusTraffic& t : carried) {
    const sim::CanFrame& f = t.frame;
    const double seconds = std::chrono::duration<double>(t.end).count();
    std::fprintf(file, f.extended ? "(%.6f) sim %08X#" : "(%.6f) sim %03X#", seconds, f.id);
    if (f.remote) {
      std::fprintf(file, "R%u", static_cast<unsigned>(f.length));
    } else {
      for (std::uint8_t i = 0; i < f.length && i < 8; ++i) {
        std::fprintf(file, "%02X", static_cast<unsigned>(f.data[i]));
      }
    }
    std::fprintf(file, "\n");
  }
  std::fclose(file);
}

void SimChannel::FollowSetup(int bitRateRow) {
  {
    const std::lock_guard lock(mutex_);
    if (fixed_) {
      return;
    }
  }
  if (bitRateRow < 0 || bitRateRow >= static_cast<int>(kBitRateCount)) {
    return;
  }
  // The adapter's own bit time for that row (8 MHz quanta), so that the two
  // agree exactly even where the rate is not a whole number (33.3, 83.3).
  const BitTiming& t = BitTimingTable[static_cast<std::size_t>(bitRateRow)][kInitTimingVariant];
  // One quantum lasts 125 ns. Row 2 gives 15 * 125 * 16 = 30000 ns per bit, which a rate of 33333
  // bit/s could not express exactly.
  const sim::SimTime bitTime((t.p + 1LL) * 125LL * (4LL + t.s1 + t.s2 + t.s3));
  sim_.WithLock([&](sim::VirtualBus& bus) { bus.SetBitTime(bitTime); });
}

void SimChannel::FixBitRate(std::uint32_t bitsPerSecond) {
  const std::lock_guard lock(mutex_);
  // Zero only clears the flag; the bus keeps its present rate until the next FollowSetup.
  fixed_ = bitsPerSecond != 0;
  if (fixed_) {
    sim_.SetBusBitRate(bitsPerSecond);
  }
}

void SimChannel::Inject(const sim::CanFrame& frame) {
  // The due time is the bus's present time, read under the same lock as the insertion, so the
  // frame is ready to go at once.
  sim_.WithLock([&](sim::VirtualBus& bus) { injector_->Add(frame, bus.Now()); });
}

void SimChannel::TakeTraffic(std::vector<sim::BusTraffic>& out) {
  // Copying and clearing under one lock means that no frame is lost or handed out twice between
  // the two steps.
  sim_.WithLock([&](sim::VirtualBus& bus) {
    const auto carried = bus.Traffic();
    out.insert(out.end(), carried.begin(), carried.end());
    bus.ClearTraffic();
  });
}

}  // namespace tarvik::capi
