#include "capi/SimChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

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

// The serial number of the n-th adapter on a bus: the demo's first, then the
// numbers after it (TVK0A418, TVK0A419, ...).
std::string NthSerial(std::size_t n) {
  if (n == 0) {
    return sim::kDemoSerial;
  }
  char text[16];
  std::snprintf(text, sizeof text, "TVK%05zX", std::size_t{0x0A417} + n);
  return text;
}

// Another node on the bus that sends what it is given, one frame after the
// other, as soon as the bus lets it.
class Injector final : public sim::BusNode {
public:
  std::string Name() const override { return "injector"; }
  std::optional<sim::SimTime> NextFrameTime() const override {
    if (queue_.empty()) {
      return std::nullopt;
    }
    return queue_.front().due;
  }
  sim::CanFrame PendingFrame() const override { return queue_.front().frame; }
  void OnSent(sim::SimTime start, sim::SimTime end, bool acknowledged) override {
    (void)start, (void)end, (void)acknowledged;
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

}  // namespace

// One simulated bus and the adapters the channels of its name hold on it.
class SimChannel::Bus {
public:
  explicit Bus(bool demo) : sim_(Options()) {
    if (demo) {
      sim::AddDemoScenario(sim_);
    } else {
      sim_.SetBusBitRate(kBareBitRate);
      sim_.AddAdapter(sim::kDemoSerial);
      sim_.AddNode(sim::MakeListenerNode());
    }
    serials_.push_back(sim::kDemoSerial);
    injector_ = static_cast<Injector*>(sim_.AddNode(std::make_unique<Injector>()));
    sim_.StartControlFromEnvironment();
    if (const char* file = std::getenv("TARVIK_SIM_TRAFFIC"); file != nullptr) {
      trafficFile_ = file;
    }
  }
  ~Bus() { WriteTrafficFile(); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  sim::SimDriver& Driver() { return sim_; }

  // An adapter for a new channel: one given back earlier, plugged in afresh,
  // or a new one. Empty when the simulator refuses it.
  std::string Acquire() {
    const std::lock_guard lock(mutex_);
    std::string serial;
    for (std::size_t i = 0; i < serials_.size() && serial.empty(); ++i) {
      if (!cursors_.contains(serials_[i])) {
        serial = serials_[i];
      }
    }
    if (serial.empty()) {
      serial = NthSerial(serials_.size());
      if (!sim_.AddAdapter(serial)) {
        return {};
      }
      serials_.push_back(serial);
    } else {
      sim_.Plug(serial);
    }
    Drain();
    cursors_[serial] = first_ + carried_.size();
    return serial;
  }

  // The channel's adapter leaves the bus until an open takes it again.
  void Release(const std::string& serial) {
    const std::lock_guard lock(mutex_);
    sim_.Unplug(serial);
    cursors_.erase(serial);
    Trim();
  }

  void FollowSetup(const std::string& serial, sim::SimTime bitTime) {
    const std::lock_guard lock(mutex_);
    if (fixed_) {
      return;
    }
    for (const auto& [other, cursor] : cursors_) {
      const auto state = other != serial ? sim_.State(other) : std::nullopt;
      if (state && state->mode == sim::AdapterMode::Running) {
        return;
      }
    }
    sim_.WithLock([&](sim::VirtualBus& bus) { bus.SetBitTime(bitTime); });
  }

  void FixBitRate(std::uint32_t bitsPerSecond) {
    const std::lock_guard lock(mutex_);
    fixed_ = bitsPerSecond != 0;
    if (fixed_) {
      sim_.SetBusBitRate(bitsPerSecond);
    }
  }

  void Inject(const sim::CanFrame& frame) {
    sim_.WithLock([&](sim::VirtualBus& bus) { injector_->Add(frame, bus.Now()); });
  }

  void TakeTraffic(const std::string& serial, std::vector<sim::BusTraffic>& out) {
    const std::lock_guard lock(mutex_);
    Drain();
    const auto it = cursors_.find(serial);
    if (it == cursors_.end()) {
      return;
    }
    const std::uint64_t from = std::max(it->second, first_);
    out.insert(out.end(), carried_.begin() + static_cast<std::ptrdiff_t>(from - first_),
               carried_.end());
    it->second = first_ + carried_.size();
    Trim();
  }

private:
  // Moves the bus's log to `carried_`, dropping the oldest beyond the limit
  // (a channel that never reads then misses them, as the bus's own log would).
  void Drain() {
    sim_.WithLock([&](sim::VirtualBus& bus) {
      const auto fresh = bus.Traffic();
      bus.ClearTraffic();
      carried_.insert(carried_.end(), fresh.begin(), fresh.end());
    });
    while (carried_.size() > kTrafficLimit) {
      carried_.pop_front();
      ++first_;
    }
  }

  // Drops what every open channel has taken.
  void Trim() {
    if (cursors_.empty()) {
      return;
    }
    std::uint64_t taken = first_ + carried_.size();
    for (const auto& [serial, cursor] : cursors_) {
      taken = std::min(taken, cursor);
    }
    while (first_ < taken && !carried_.empty()) {
      carried_.pop_front();
      ++first_;
    }
  }

  void WriteTrafficFile() {
    if (trafficFile_.empty()) {
      return;
    }
    Drain();
    std::FILE* file =
        std::fopen(trafficFile_.c_str(), "w");  // NOLINT(cppcoreguidelines-owning-memory)
    if (file == nullptr) {
      return;
    }
    for (const sim::BusTraffic& t : carried_) {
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

  sim::SimDriver sim_;
  Injector* injector_ = nullptr;
  std::string trafficFile_;

  std::mutex mutex_;
  bool fixed_ = false;
  std::vector<std::string> serials_;  // every adapter made, in order
  // The open channels' adapters, each with the log position it has read to.
  std::map<std::string, std::uint64_t> cursors_;
  std::deque<sim::BusTraffic> carried_;
  std::uint64_t first_ = 0;  // log position of carried_.front()
};

namespace {

// The buses of the process by channel name, while any channel holds them.
struct Buses {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<SimChannel::Bus>> byName;
};

Buses& TheBuses() {
  static auto* buses = new Buses;  // never destroyed: a session may close during exit
  return *buses;
}

}  // namespace

std::unique_ptr<SimChannel> SimChannel::Make(const std::string& channel) {
  if (channel != "sim" && channel != "sim:bare") {
    return nullptr;
  }
  std::shared_ptr<Bus> bus;
  {
    Buses& buses = TheBuses();
    const std::lock_guard lock(buses.mutex);
    bus = buses.byName[channel].lock();
    if (!bus) {
      bus = std::make_shared<Bus>(channel == "sim");
      buses.byName[channel] = bus;
    }
  }
  std::string serial = bus->Acquire();
  if (serial.empty()) {
    return nullptr;
  }
  return std::unique_ptr<SimChannel>(new SimChannel(std::move(bus), std::move(serial)));
}

SimChannel::SimChannel(std::shared_ptr<Bus> bus, std::string serial)
    : bus_(std::move(bus)), serial_(std::move(serial)) {}

SimChannel::~SimChannel() {
  bus_->Release(serial_);
}

sim::SimDriver& SimChannel::Driver() {
  return bus_->Driver();
}

void SimChannel::FollowSetup(int bitRateRow) {
  if (bitRateRow < 0 || bitRateRow >= static_cast<int>(kBitRateCount)) {
    return;
  }
  // The adapter's own bit time for that row (8 MHz quanta), so that the two
  // agree exactly even where the rate is not a whole number (33.3, 83.3).
  const BitTiming& t = BitTimingTable[static_cast<std::size_t>(bitRateRow)][kInitTimingVariant];
  bus_->FollowSetup(serial_, sim::SimTime((t.p + 1LL) * 125LL * (4LL + t.s1 + t.s2 + t.s3)));
}

void SimChannel::FixBitRate(std::uint32_t bitsPerSecond) {
  bus_->FixBitRate(bitsPerSecond);
}

void SimChannel::Inject(const sim::CanFrame& frame) {
  bus_->Inject(frame);
}

void SimChannel::TakeTraffic(std::vector<sim::BusTraffic>& out) {
  bus_->TakeTraffic(serial_, out);
}

}  // namespace tarvik::capi
