#include "capi/RemoteChannel.h"

#include <array>
#include <chrono>
#include <deque>
#include <vector>

#include "adapter/BusSettings.h"

namespace tarvik::capi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kDefaultPort = 29536;
constexpr int kConnectMs = 5000;
constexpr auto kAnswerWait = 5s;
// Frames from the server waiting for the stand-in's bus; beyond this the
// newest are dropped (a bus set up slower than the remote one).
constexpr std::size_t kMostWaiting = 1U << 16;

struct Address {
  std::string host;
  std::uint16_t port = kDefaultPort;
  std::string bus = "can0";
};

// "socketcand://127.0.0.1:29536/can0", "socketcand://[::1]/vcan1",
// "socketcand://bench" (port 29536, bus can0).
bool ParseAddress(std::string_view text, Address& a) {
  text.remove_prefix(std::string_view(kRemotePrefix).size());
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    a.bus = std::string(text.substr(slash + 1));
    text = text.substr(0, slash);
    if (a.bus.empty() || a.bus.find_first_of(" <>") != std::string::npos) {
      return false;
    }
  }
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    a.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return false;
      }
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = text.find(':');
    a.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
    }
  }
  if (a.host.empty()) {
    return false;
  }
  if (port.data() != nullptr) {
    unsigned value = 0;
    if (port.empty() || port.size() > 5) {
      return false;
    }
    for (const char c : port) {
      if (c < '0' || c > '9') {
        return false;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
      return false;
    }
    a.port = static_cast<std::uint16_t>(value);
  }
  return true;
}

}  // namespace

// On the stand-in's bus: sends what came from the server, and hands the
// server what the stand-in sent. Called with the simulator's lock held.
class RemoteChannel::Bridge final : public sim::BusNode {
public:
  std::string Name() const override { return "remote"; }
  std::optional<sim::SimTime> NextFrameTime() const override {
    if (inbound_.empty()) {
      return std::nullopt;
    }
    return inbound_.front().due;
  }
  sim::CanFrame PendingFrame() const override { return inbound_.front().frame; }
  void OnSent(sim::SimTime /*start*/, sim::SimTime /*end*/, bool /*acknowledged*/) override {
    inbound_.pop_front();
  }
  void OnReceived(const sim::CanFrame& frame, sim::SimTime /*end*/) override {
    if (frame.remote) {
      return;
    }
    remote::Frame f;
    f.id = frame.id;
    f.extended = frame.extended;
    f.length = frame.length;
    f.data = frame.data;
    const std::lock_guard lock(outMutex_);
    out_ += remote::FormatSend(f);
  }

  void Add(const sim::CanFrame& frame, sim::SimTime now) {
    if (inbound_.size() < kMostWaiting) {
      inbound_.push_back({frame, now});
    }
  }
  // What is to go to the server, taken.
  std::string TakeOut() {
    const std::lock_guard lock(outMutex_);
    std::string taken;
    taken.swap(out_);
    return taken;
  }

private:
  struct Waiting {
    sim::CanFrame frame;
    sim::SimTime due;
  };
  std::deque<Waiting> inbound_;
  std::mutex outMutex_;
  std::string out_;
};

const std::string& RemoteChannel::Serial() {
  static const std::string serial = "REMOTE";
  return serial;
}

RemoteChannel::RemoteChannel()
    : sim_([] {
        sim::SimOptions o;
        o.recordCalls = false;
        return o;
      }()) {
  sim_.AddAdapter(Serial());
  // Acknowledges the server's frames when the stand-in listens only.
  sim_.AddNode(sim::MakeListenerNode());
  bridge_ = static_cast<Bridge*>(sim_.AddNode(std::make_unique<Bridge>()));
}

std::unique_ptr<RemoteChannel> RemoteChannel::Make(const std::string& channel, Failure& failure) {
  failure = Failure::None;
  if (channel.rfind(kRemotePrefix, 0) != 0) {
    failure = Failure::NotRemote;
    return nullptr;
  }
  Address address;
  if (!ParseAddress(channel, address)) {
    failure = Failure::BadChannel;
    return nullptr;
  }
  std::unique_ptr<RemoteChannel> r(new RemoteChannel());
  if (!r->sockets_.Ok()) {
    failure = Failure::Unreachable;
    return nullptr;
  }
  std::string error;
  r->socket_ = net::Connect(address.host, address.port, kConnectMs, error);
  if (r->socket_ == net::kInvalid) {
    failure = Failure::Unreachable;
    return nullptr;
  }
  // The greeting, then the bus in raw mode, each answered before the next.
  std::vector<remote::ElementReader::Item> items;
  std::size_t next = 0;
  const auto answer = [&]() -> std::optional<remote::Command> {
    const auto until = Clock::now() + kAnswerWait;
    std::array<char, 4096> buffer{};
    while (Clock::now() < until) {
      for (; next < items.size(); ++next) {
        if (items[next].kind == remote::ElementReader::Kind::Element) {
          return remote::ParseElement(items[next++].text).command;
        }
      }
      std::vector<net::PollEntry> p = {{r->socket_}};
      net::Poll(p, 50);
      bool closed = false;
      const long n = net::Receive(r->socket_, buffer.data(), buffer.size(), closed);
      if (n < 0 || closed) {
        return std::nullopt;
      }
      r->reader_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), items);
    }
    return std::nullopt;
  };
  const auto say = [&](const std::string& text) {
    return net::Send(r->socket_, text.data(), text.size()) == static_cast<long>(text.size());
  };
  const auto hi = answer();
  if (!hi || hi->verb != remote::Verb::Hi) {
    failure = Failure::Refused;
    return nullptr;
  }
  for (const std::string& command : {"< open " + address.bus + " >", std::string("< rawmode >")}) {
    std::optional<remote::Command> ok;
    if (say(command)) {
      ok = answer();
    }
    if (!ok || ok->verb != remote::Verb::Ok) {
      failure = Failure::Refused;
      return nullptr;
    }
  }
  // Frames that came with the last answer are the bus's too.
  for (; next < items.size(); ++next) {
    const auto c = remote::ParseElement(items[next].text).command;
    if (c && c->verb == remote::Verb::Frame) {
      sim::CanFrame f{c->frame.id, c->frame.extended, false, c->frame.length, c->frame.data};
      r->sim_.WithLock([&](sim::VirtualBus& bus) { r->bridge_->Add(f, bus.Now()); });
    }
  }
  RemoteChannel* raw = r.get();
  r->thread_ = std::thread([raw] { raw->Run(); });
  return r;
}

RemoteChannel::~RemoteChannel() {
  stop_.store(true);
  if (thread_.joinable()) {
    thread_.join();
  }
  if (socket_ != net::kInvalid) {
    net::Close(socket_);
  }
}

void RemoteChannel::FollowSetup(int bitRateRow) {
  const std::uint32_t rate = adapter::BitRateOfRow(bitRateRow);
  if (rate != 0) {
    sim_.SetBusBitRate(rate);
  }
}

void RemoteChannel::Run() {
  std::array<char, 65536> buffer{};
  std::vector<remote::ElementReader::Item> items;
  std::vector<sim::CanFrame> frames;
  std::string out;
  while (!stop_.load()) {
    out += bridge_->TakeOut();
    std::vector<net::PollEntry> p = {{socket_, !out.empty()}};
    net::Poll(p, out.empty() ? 5 : 1);
    if (!out.empty()) {
      const long n = net::Send(socket_, out.data(), out.size());
      if (n < 0) {
        break;
      }
      out.erase(0, static_cast<std::size_t>(n));
    }
    bool closed = false;
    const long n = net::Receive(socket_, buffer.data(), buffer.size(), closed);
    if (n < 0 || closed) {
      break;
    }
    if (n == 0) {
      continue;
    }
    items.clear();
    frames.clear();
    reader_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), items);
    for (const auto& item : items) {
      if (item.kind != remote::ElementReader::Kind::Element) {
        continue;
      }
      const auto c = remote::ParseElement(item.text).command;
      if (c && c->verb == remote::Verb::Frame) {
        frames.push_back({c->frame.id, c->frame.extended, false, c->frame.length, c->frame.data});
      }
    }
    if (!frames.empty()) {
      sim_.WithLock([&](sim::VirtualBus& bus) {
        for (const auto& f : frames) {
          bridge_->Add(f, bus.Now());
        }
      });
    }
  }
  if (!stop_.load()) {
    // The server went: to the session, the adapter is gone.
    sim_.Unplug(Serial());
  }
}

}  // namespace tarvik::capi
