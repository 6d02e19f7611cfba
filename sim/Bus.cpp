// The virtual CAN bus: arbitration, frame lengths in time, acknowledgement.
#include <algorithm>
#include <limits>

#include "sim/VirtualBus.h"

namespace tarvik::sim {
namespace {

class SteadyClock final : public SimClock {
public:
  SimTime Now() const override {
    return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now().time_since_epoch());
  }
  bool IsRealTime() const override { return true; }
};

}  // namespace

SimClock& RealTimeClock() {
  static SteadyClock clock;
  return clock;
}

std::uint32_t FrameBits(const CanFrame& frame) {
  const std::uint32_t dataBits = frame.remote ? 0U : 8U * std::min<std::uint32_t>(frame.length, 8U);
  return (frame.extended ? 64U : 44U) + dataBits + 3U;
}

// The arbitration field in the order its bits go on the wire; a dominant 0
// wins, so the lower key wins. Standard: ID10..0, RTR, IDE=0. Extended:
// ID28..18, SRR=1, IDE=1, ID17..0, RTR. So a standard frame beats an extended
// one with the same base identifier, and a data frame beats a remote one.
std::uint64_t ArbitrationKey(const CanFrame& frame) {
  const std::uint64_t rtr = frame.remote ? 1U : 0U;
  if (frame.extended) {
    const std::uint64_t id = frame.id & 0x1FFFFFFFU;
    const std::uint64_t base = id >> 18;
    const std::uint64_t low = id & 0x3FFFFU;
    return (base << 21) | (1ULL << 20) | (1ULL << 19) | (low << 1) | rtr;
  }
  const std::uint64_t id = frame.id & 0x7FFU;
  return (id << 21) | (rtr << 20);
}

VirtualBus::VirtualBus(std::uint32_t bitRate) : bitTime_(SimTime(10000)) {
  SetBitRate(bitRate);
}

void VirtualBus::SetBitRate(std::uint32_t bitsPerSecond) {
  if (bitsPerSecond == 0) {
    return;
  }
  // Rounded to the nearest nanosecond: every rate of the program's table has a
  // whole number of nanoseconds per bit, so they compare exactly.
  const std::uint64_t ns = (1'000'000'000ULL + bitsPerSecond / 2) / bitsPerSecond;
  bitTime_ = SimTime(static_cast<SimTime::rep>(std::max<std::uint64_t>(ns, 1)));
}

void VirtualBus::SetBitTime(SimTime bitTime) {
  if (bitTime.count() > 0) {
    bitTime_ = bitTime;
  }
}

std::uint32_t VirtualBus::BitRate() const {
  return static_cast<std::uint32_t>((1'000'000'000LL + bitTime_.count() / 2) / bitTime_.count());
}

void VirtualBus::Attach(BusNode* node) {
  if (node != nullptr && std::find(nodes_.begin(), nodes_.end(), node) == nodes_.end()) {
    nodes_.push_back(node);
  }
}

void VirtualBus::Detach(BusNode* node) {
  std::erase(nodes_, node);
  if (inFlight_ && inFlight_->sender == node) {
    inFlight_.reset();  // the frame is cut off; the bus is free at once
  }
}

bool VirtualBus::RunsAtBusRate(const BusNode& node) const {
  const auto own = node.BitTime();
  return !own || *own == bitTime_;
}

std::optional<SimTime> VirtualBus::NextEventTime() const {
  std::optional<SimTime> next;
  const auto consider = [&next](SimTime t) {
    if (!next || t < *next) {
      next = t;
    }
  };
  if (inFlight_) {
    consider(inFlight_->end);
  }
  for (const BusNode* node : nodes_) {
    if (const auto timer = node->NextTimer()) {
      consider(*timer);
    }
    if (!inFlight_ && node->OnBus()) {
      if (const auto frame = node->NextFrameTime()) {
        consider(std::max(*frame, now_));
      }
    }
  }
  return next;
}

void VirtualBus::AdvanceTo(SimTime t) {
  if (mostLag_ && t - now_ > *mostLag_) {
    // Fallen this far behind (the machine cannot simulate the bus as fast as
    // it runs, or the thread was held up), catching up event by event would
    // hold the simulation's lock for longer than the time it covers, and every
    // driver call would wait behind it. The bus goes on from `t - lag`; a frame
    // on the bus completes at its own end, first thing.
    const SimTime to = t - *mostLag_;
    skipped_ += to - now_;
    now_ = to;
    const std::vector<BusNode*> nodes = nodes_;
    for (BusNode* node : nodes) {
      node->OnSkipped(to);
    }
  }
  enum class Kind { None, Complete, Timer, Frame };
  for (;;) {
    Kind kind = Kind::None;
    SimTime next = SimTime::max();
    BusNode* timerNode = nullptr;
    if (inFlight_) {
      kind = Kind::Complete;
      next = inFlight_->end;
    }
    for (BusNode* node : nodes_) {
      if (const auto timer = node->NextTimer(); timer && std::max(*timer, now_) < next) {
        next = std::max(*timer, now_);
        kind = Kind::Timer;
        timerNode = node;
      }
    }
    if (!inFlight_) {
      for (const BusNode* node : nodes_) {
        if (!node->OnBus()) {
          continue;
        }
        if (const auto frame = node->NextFrameTime(); frame && std::max(*frame, now_) < next) {
          next = std::max(*frame, now_);
          kind = Kind::Frame;
        }
      }
    }
    if (kind == Kind::None || next > t) {
      break;
    }
    now_ = std::max(now_, next);
    switch (kind) {
      case Kind::Complete:
        Complete();
        break;
      case Kind::Timer:
        timerNode->OnTimer(now_);
        break;
      case Kind::Frame: {
        BusNode* winner = nullptr;
        CanFrame winning;
        std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
        // Copy: a node that fails may change what the others see.
        const std::vector<BusNode*> nodes = nodes_;
        for (BusNode* node : nodes) {
          if (!node->OnBus()) {
            continue;
          }
          const auto ready = node->NextFrameTime();
          if (!ready || *ready > now_) {
            continue;
          }
          const CanFrame frame = node->PendingFrame();
          if (!RunsAtBusRate(*node)) {
            // At the wrong bit rate the frame is lost in error frames: it never
            // wins the bus, and its sender counts an error.
            const SimTime end = now_ + *node->BitTime() * FrameBits(frame);
            Log({now_, end, node->Name(), frame, false, true});
            node->OnSent(now_, end, false);
            continue;
          }
          const std::uint64_t key = ArbitrationKey(frame);
          if (key < best) {
            best = key;
            winner = node;
            winning = frame;
          }
        }
        if (winner != nullptr) {
          inFlight_ = InFlight{winner, winning, now_, now_ + bitTime_ * FrameBits(winning)};
        }
        break;
      }
      case Kind::None:
        break;
    }
  }
  now_ = std::max(now_, t);
}

void VirtualBus::Complete() {
  const InFlight done = *inFlight_;
  inFlight_.reset();
  ++framesCompleted_;
  busyTime_ += done.end - done.start;
  bool acknowledged = false;
  for (const BusNode* node : nodes_) {
    if (node != done.sender && node->OnBus() && node->Acknowledges() && RunsAtBusRate(*node)) {
      acknowledged = true;
      break;
    }
  }
  Log({done.start, done.end, done.sender->Name(), done.frame, acknowledged, false});
  const std::vector<BusNode*> nodes = nodes_;
  for (BusNode* node : nodes) {
    if (node == done.sender || !node->OnBus()) {
      continue;
    }
    if (!RunsAtBusRate(*node)) {
      node->OnBusError(done.end);
    } else if (acknowledged) {
      node->OnReceived(done.frame, done.end);
    }
  }
  done.sender->OnSent(done.start, done.end, acknowledged);
}

void VirtualBus::KeepTraffic(std::size_t limit) {
  trafficLimit_ = limit;
  ClearTraffic();
}

void VirtualBus::Log(const BusTraffic& entry) {
  if (trafficLimit_ == 0) {
    return;
  }
  if (traffic_.size() < trafficLimit_) {
    traffic_.push_back(entry);
    return;
  }
  traffic_[trafficNext_] = entry;
  trafficNext_ = (trafficNext_ + 1) % trafficLimit_;
}

std::vector<BusTraffic> VirtualBus::Traffic() const {
  std::vector<BusTraffic> out;
  out.reserve(traffic_.size());
  for (std::size_t i = 0; i < traffic_.size(); ++i) {
    out.push_back(traffic_[(trafficNext_ + i) % traffic_.size()]);
  }
  return out;
}

void VirtualBus::ClearTraffic() {
  traffic_.clear();
  trafficNext_ = 0;
}

}  // namespace tarvik::sim
