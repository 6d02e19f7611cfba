// Simulated devices on the bus besides the adapters.
#include <deque>

#include "sim/Nodes.h"

namespace tarvik::sim {
namespace {

// NextFrameTime has no value at any time, so the empty frame from PendingFrame only completes the
// interface.
class ListenerNode final : public BusNode {
public:
  explicit ListenerNode(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  std::optional<SimTime> NextFrameTime() const override { return std::nullopt; }
  CanFrame PendingFrame() const override { return {}; }
  void OnSent(SimTime /*start*/, SimTime /*end*/, bool /*acknowledged*/) override {}

private:
  std::string name_;
};

// The frame is built on demand from count_, which moves only in OnSent. Asking for PendingFrame
// again before then calls make_ with the same number.
class PeriodicNode final : public BusNode {
public:
  PeriodicNode(std::string name, SimTime period, SimTime first,
               std::function<CanFrame(std::uint64_t)> make)
      : name_(std::move(name)), period_(period), due_(first), make_(std::move(make)) {}
  std::string Name() const override { return name_; }
  std::optional<SimTime> NextFrameTime() const override { return due_; }
  CanFrame PendingFrame() const override { return make_(count_); }
  void OnSent(SimTime /*start*/, SimTime end, bool /*acknowledged*/) override {
    ++count_;
    // Counts from the due time, not the actual end, so small delays do not add up: due at 7 ms
    // with a period of 100 ms gives 107 ms, even if the frame ended at 9 ms. Had it ended at 130
    // ms, the next would be due at 130 ms and later ones count from there, so a long delay is not
    // followed by a burst.
    due_ = std::max(due_ + period_, end);
  }

private:
  std::string name_;
  SimTime period_;
  SimTime due_;
  std::function<CanFrame(std::uint64_t)> make_;
  std::uint64_t count_ = 0;
};

// Keeps answers in the order of their requests. The front entry supplies both due time and frame
// until OnSent removes it, so PendingFrame may be called only while NextFrameTime has a value.
class ResponderNode final : public BusNode {
public:
  ResponderNode(std::string name, std::function<std::optional<CanFrame>(const CanFrame&)> answers)
      : name_(std::move(name)), answers_(std::move(answers)) {}
  std::string Name() const override { return name_; }
  std::optional<SimTime> NextFrameTime() const override {
    if (queue_.empty()) {
      return std::nullopt;
    }
    return queue_.front().first;
  }
  CanFrame PendingFrame() const override { return queue_.front().second; }
  void OnSent(SimTime /*start*/, SimTime /*end*/, bool /*acknowledged*/) override {
    if (!queue_.empty()) {
      queue_.pop_front();
    }
  }
  void OnReceived(const CanFrame& frame, SimTime end) override {
    // With 16 answers waiting, a further request is dropped before answers_ is called, so any
    // state inside that function does not advance for it.
    if (!frame.remote || queue_.size() >= 16) {
      return;
    }
    if (auto answer = answers_(frame)) {
      // The answer is due the moment its request ends.
      queue_.emplace_back(end, *answer);
    }
  }

private:
  std::string name_;
  std::function<std::optional<CanFrame>(const CanFrame&)> answers_;
  std::deque<std::pair<SimTime, CanFrame>> queue_;
};

// The due time stays at 0, so the next frame is ready as soon as the previous one has gone out.
// seq_ numbers the frames, and the receiver can read it from the identifier or from the data.
class BusLoadNode final : public BusNode {
public:
  // Any length other than 0 becomes 8, the only two forms PendingFrame builds.
  BusLoadNode(std::string name, std::uint8_t length)
      : name_(std::move(name)), length_(length == 0 ? std::uint8_t{0} : std::uint8_t{8}) {}
  std::string Name() const override { return name_; }
  std::optional<SimTime> NextFrameTime() const override { return SimTime(0); }
  CanFrame PendingFrame() const override {
    CanFrame f;
    if (length_ == 0) {
      // An empty frame has room for the number only in its 11-bit identifier, which wraps: after
      // 2047 comes 0.
      f.id = seq_ & 0x7FFU;
    } else {
      f.id = 0x7E1;
      f.length = 8;
      // Most significant byte first: number 258 starts the data with 00 00 01 02.
      f.data = {static_cast<std::uint8_t>(seq_ >> 24),
                static_cast<std::uint8_t>(seq_ >> 16),
                static_cast<std::uint8_t>(seq_ >> 8),
                static_cast<std::uint8_t>(seq_),
                0x55,
                0xAA,
                0x55,
                0xAA};
    }
    return f;
  }
  void OnSent(SimTime /*start*/, SimTime /*end*/, bool /*acknowledged*/) override { ++seq_; }

private:
  std::string name_;
  std::uint8_t length_;
  std::uint32_t seq_ = 0;
};

}  // namespace

std::unique_ptr<BusNode> MakeListenerNode(std::string name) {
  return std::make_unique<ListenerNode>(std::move(name));
}

std::unique_ptr<BusNode> MakePeriodicNode(std::string name, SimTime period, SimTime first,
                                          std::function<CanFrame(std::uint64_t n)> make) {
  return std::make_unique<PeriodicNode>(std::move(name), period, first, std::move(make));
}

std::unique_ptr<BusNode> MakeResponderNode(
    std::string name, std::function<std::optional<CanFrame>(const CanFrame& request)> answers) {
  return std::make_unique<ResponderNode>(std::move(name), std::move(answers));
}

std::unique_ptr<BusNode> MakeBusLoadNode(std::string name, std::uint8_t length) {
  return std::make_unique<BusLoadNode>(std::move(name), length);
}

}  // namespace tarvik::sim
