// The adapters of a shared bus, and the log of what it carried, read by each
// channel from its own position.
//
// With TARVIK_SIM_TRAFFIC set to a file name when a bus is made, what it
// carried (and not every channel took) is written there as candump lines when
// it ends, so that a program run on the simulator can be compared with its bus:
//   (12.345678) sim 123#0102     (29-bit: 8 digits; remote: 123#R4)
#include "sim/SharedBus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "sim/Demo.h"
#include "sim/Nodes.h"

namespace tarvik::sim {
namespace {

constexpr std::size_t kTrafficLimit = 100000;
constexpr std::uint32_t kBareBitRate = 500000;

SimOptions Options() {
  SimOptions o;
  // A bus may run for hours: keep short records only.
  o.callRecordLimit = 4096;
  o.writtenLimit = 1U << 20;
  o.trafficLimit = kTrafficLimit;
  return o;
}

// The serial number of the n-th adapter on a bus: the demo's first, then the
// numbers after it.
std::string NthSerial(std::size_t n) {
  if (n == 0) {
    return kDemoSerial;
  }
  char text[16];
  std::snprintf(text, sizeof text, "TVK%05zX", std::size_t{0x0A417} + n);
  return text;
}

// Another node on the bus that sends what it is given, one frame after the
// other, as soon as the bus lets it.
class Injector final : public BusNode {
public:
  std::string Name() const override { return "injector"; }
  std::optional<SimTime> NextFrameTime() const override {
    if (queue_.empty()) {
      return std::nullopt;
    }
    return queue_.front().due;
  }
  CanFrame PendingFrame() const override { return queue_.front().frame; }
  void OnSent(SimTime start, SimTime end, bool acknowledged) override {
    (void)start, (void)end, (void)acknowledged;
    queue_.pop_front();
  }
  // With the simulator's lock held.
  void Add(const CanFrame& frame, SimTime now) { queue_.push_back({frame, now}); }

private:
  struct Pending {
    CanFrame frame;
    SimTime due;
  };
  std::deque<Pending> queue_;
};

}  // namespace

class SharedBus {
public:
  explicit SharedBus(bool demo) : sim_(Options()) {
    if (demo) {
      AddDemoScenario(sim_);
    } else {
      sim_.SetBusBitRate(kBareBitRate);
      sim_.AddAdapter(kDemoSerial);
      sim_.AddNode(MakeListenerNode());
    }
    serials_.emplace_back(kDemoSerial);
    injector_ = static_cast<Injector*>(sim_.AddNode(std::make_unique<Injector>()));
    sim_.StartControlFromEnvironment();
    if (const char* file = std::getenv("TARVIK_SIM_TRAFFIC"); file != nullptr) {
      trafficFile_ = file;
    }
  }
  ~SharedBus() { WriteTrafficFile(); }
  SharedBus(const SharedBus&) = delete;
  SharedBus& operator=(const SharedBus&) = delete;

  SimDriver& Driver() { return sim_; }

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

  void Release(const std::string& serial) {
    const std::lock_guard lock(mutex_);
    sim_.Unplug(serial);
    cursors_.erase(serial);
    Trim();
  }

  void FollowSetup(const std::string& serial, SimTime bitTime) {
    const std::lock_guard lock(mutex_);
    if (fixed_) {
      return;
    }
    for (const auto& [other, cursor] : cursors_) {
      const auto state = other != serial ? sim_.State(other) : std::nullopt;
      if (state && state->mode == AdapterMode::Running) {
        return;
      }
    }
    sim_.WithLock([&](VirtualBus& bus) { bus.SetBitTime(bitTime); });
  }

  void FixBitRate(std::uint32_t bitsPerSecond) {
    const std::lock_guard lock(mutex_);
    fixed_ = bitsPerSecond != 0;
    if (fixed_) {
      sim_.SetBusBitRate(bitsPerSecond);
    }
  }

  void Inject(const CanFrame& frame) {
    sim_.WithLock([&](VirtualBus& bus) { injector_->Add(frame, bus.Now()); });
  }

  void TakeTraffic(const std::string& serial, std::vector<BusTraffic>& out) {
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
    sim_.WithLock([&](VirtualBus& bus) {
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
    for (const BusTraffic& t : carried_) {
      const CanFrame& f = t.frame;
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

  SimDriver sim_;
  Injector* injector_ = nullptr;
  std::string trafficFile_;

  std::mutex mutex_;
  bool fixed_ = false;
  std::vector<std::string> serials_;  // every adapter made, in order
  // The open channels' adapters, each with the log position it has read to.
  std::map<std::string, std::uint64_t> cursors_;
  std::deque<BusTraffic> carried_;
  std::uint64_t first_ = 0;  // log position of carried_.front()
};

namespace {

class LocalChannel final : public BusChannel {
public:
  LocalChannel(std::shared_ptr<SharedBus> bus, std::string serial)
      : bus_(std::move(bus)), serial_(std::move(serial)) {}
  ~LocalChannel() override { bus_->Release(serial_); }

  FtDriver& Driver() override { return bus_->Driver(); }
  const std::string& Serial() const override { return serial_; }
  void FollowSetup(SimTime bitTime) override { bus_->FollowSetup(serial_, bitTime); }
  void FixBitRate(std::uint32_t bitsPerSecond) override { bus_->FixBitRate(bitsPerSecond); }
  void Inject(const CanFrame& frame) override { bus_->Inject(frame); }
  void TakeTraffic(std::vector<BusTraffic>& out) override { bus_->TakeTraffic(serial_, out); }
  void BusLoad(int length) override {
    if (length < 0) {
      bus_->Driver().StopBusLoad();
    } else {
      bus_->Driver().StartBusLoad(static_cast<std::uint8_t>(length));
    }
  }
  void Plug(bool plugged) override {
    if (plugged) {
      bus_->Driver().Plug(serial_);
    } else {
      bus_->Driver().Unplug(serial_);
    }
  }
  std::uint64_t ClosedHandleCalls() override { return bus_->Driver().ClosedHandleCalls(); }

private:
  std::shared_ptr<SharedBus> bus_;
  std::string serial_;
};

// The buses of the process by name, while any channel holds them.
struct ProcessBuses {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<SharedBus>> byName;
};

ProcessBuses& TheProcessBuses() {
  static auto* buses = new ProcessBuses;  // never destroyed: a channel may end during exit
  return *buses;
}

}  // namespace

std::shared_ptr<SharedBus> MakeSharedBus(bool demo) {
  return std::make_shared<SharedBus>(demo);
}

SimDriver& SharedBusDriver(SharedBus& bus) {
  return bus.Driver();
}

std::unique_ptr<BusChannel> JoinBus(const std::shared_ptr<SharedBus>& bus) {
  std::string serial = bus->Acquire();
  if (serial.empty()) {
    return nullptr;
  }
  return std::make_unique<LocalChannel>(bus, std::move(serial));
}

std::unique_ptr<BusChannel> JoinProcessBus(const std::string& name) {
  if (name != "sim" && name != "sim:bare") {
    return nullptr;
  }
  std::shared_ptr<SharedBus> bus;
  {
    ProcessBuses& buses = TheProcessBuses();
    const std::lock_guard lock(buses.mutex);
    bus = buses.byName[name].lock();
    if (!bus) {
      bus = MakeSharedBus(name == "sim");
      buses.byName[name] = bus;
    }
  }
  return JoinBus(bus);
}

}  // namespace tarvik::sim
