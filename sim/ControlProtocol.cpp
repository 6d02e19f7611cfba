// The control protocol: one request line in, one response line out. See
// sim/README.md for every command.
//   "devices"            -> "ok TVK0A417"
//   "written TVK0A417"   -> "ok FAF50000" + ... (hex, no spaces)
//   "frobnicate"         -> "err unknown command frobnicate"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "sim/ControlProtocol.h"

namespace tarvik::sim {
namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
    }
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      ++i;
    }
    if (i > start) {
      words.push_back(line.substr(start, i - start));
    }
  }
  return words;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool IsLower(std::string_view word, std::string_view expected) {
  if (word.size() != expected.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = (word[i] >= 'A' && word[i] <= 'Z') ? static_cast<char>(word[i] + 32) : word[i];
    if (c != expected[i]) {
      return false;
    }
  }
  return true;
}

std::string ModeName(AdapterMode mode) {
  switch (mode) {
    case AdapterMode::Off:
      return "off";
    case AdapterMode::Setup:
      return "setup";
    case AdapterMode::Running:
      return "running";
  }
  return "?";
}

std::string DescribeState(const AdapterState& a) {
  std::ostringstream out;
  out << "plugged=" << (a.plugged ? 1 : 0) << " open=" << (a.open ? 1 : 0)
      << " mode=" << ModeName(a.mode) << " listen=" << (a.listenOnly ? 1 : 0) << " bitrate="
      << (a.bitTime.count() > 0 ? (1'000'000'000LL + a.bitTime.count() / 2) / a.bitTime.count() : 0)
      << " transceiver=" << static_cast<int>(a.transceiverMode) << " paused=" << (a.paused ? 1 : 0)
      << " filter=" << Hex({a.filter.tag.begin(), a.filter.tag.end()}) << "/"
      << Hex({a.filter.mask.begin(), a.filter.mask.end()}) << (a.filter.extended ? "x" : "s")
      << " slots=";
  for (const auto& slot : a.slots) {
    out << (slot.loaded ? (slot.periodic ? 'P' : 'S') : '-');
  }
  out << " sent=" << a.framesSent << " received=" << a.framesReceived << " errors=" << a.errors
      << " reports=" << a.reportsQueued << " ignored=" << a.commandsIgnored;
  return out.str();
}

std::string Ok(const std::string& rest = {}) {
  return rest.empty() ? "ok" : "ok " + rest;
}
std::string Err(const std::string& why) {
  return "err " + why;
}

}  // namespace

std::string HandleControlLine(SimDriver& sim, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  const auto w = Words(line);
  if (w.empty()) {
    return Err("empty request");
  }
  const std::string_view cmd = w[0];
  const auto argc = w.size() - 1;
  const auto known = [&sim](std::string_view serial) {
    const auto all = sim.AllAdapters();
    return std::find(all.begin(), all.end(), serial) != all.end();
  };
  const auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) {
      out += (out.empty() ? "" : " ") + s;
    }
    return out;
  };

  if (IsLower(cmd, "quit")) {
    return Ok("bye");
  }
  if (IsLower(cmd, "devices") && argc == 0) {
    return Ok(join(sim.Devices()));
  }
  if (IsLower(cmd, "adapters") && argc == 0) {
    return Ok(join(sim.AllAdapters()));
  }
  if (IsLower(cmd, "calls") && argc <= 1) {
    if (argc == 0) {
      return Ok(std::to_string(sim.CallCount()));
    }
    const auto op = ParseOpName(w[1]);
    return op ? Ok(std::to_string(sim.CallCount(*op))) : Err("unknown operation");
  }
  if (IsLower(cmd, "closedcalls") && argc == 0) {
    return Ok(std::to_string(sim.ClosedHandleCalls()));
  }
  if (IsLower(cmd, "bitrate") && argc == 1) {
    const auto rate = Number<std::uint32_t>(w[1]);
    if (!rate || *rate == 0) {
      return Err("bad bit rate");
    }
    sim.SetBusBitRate(*rate);
    return Ok();
  }
  if (IsLower(cmd, "busload") && argc == 1) {
    if (IsLower(w[1], "off")) {
      sim.StopBusLoad();
      return Ok();
    }
    if (w[1] != "0" && w[1] != "8") {
      return Err("length must be 0 or 8");
    }
    sim.StartBusLoad(w[1] == "0" ? 0 : 8);
    return Ok();
  }
  if (IsLower(cmd, "traffic") && argc == 0) {
    std::uint64_t frames = 0;
    sim.WithLock([&frames](VirtualBus& bus) { frames = bus.FramesCompleted(); });
    return Ok(std::to_string(frames));
  }
  if (IsLower(cmd, "signal") && argc == 1) {
    if (IsLower(w[1], "arrival")) {
      sim.SetEventSignalling(EventSignalling::OnArrival);
    } else if (IsLower(w[1], "queued")) {
      sim.SetEventSignalling(EventSignalling::WhileQueued);
    } else {
      return Err("expected arrival or queued");
    }
    return Ok();
  }
  if (argc == 0) {
    return Err("unknown command " + std::string(cmd));
  }

  // Everything below names a device first.
  const std::string serial(w[1]);
  if (IsLower(cmd, "add") && argc == 1) {
    return sim.AddAdapter(serial) ? Ok() : Err("cannot add " + serial);
  }
  if (!known(serial)) {
    return Err("unknown device " + serial);
  }
  if (IsLower(cmd, "plug") && argc == 1) {
    sim.Plug(serial);
    return Ok();
  }
  if (IsLower(cmd, "unplug") && argc == 1) {
    sim.Unplug(serial);
    return Ok();
  }
  if (IsLower(cmd, "written") && argc == 1) {
    return Ok(Hex(sim.Written(serial)));
  }
  if (IsLower(cmd, "clearwritten") && argc == 1) {
    sim.ClearWritten(serial);
    return Ok();
  }
  if (IsLower(cmd, "sent") && argc == 1) {
    return Ok(std::to_string(sim.ReportsSent(serial)));
  }
  if (IsLower(cmd, "state") && argc == 1) {
    return Ok(DescribeState(*sim.State(serial)));
  }
  if (IsLower(cmd, "inject") && argc == 2) {
    const auto bytes = ParseHex(w[2]);
    if (!bytes) {
      return Err("bad hex");
    }
    return sim.Inject(serial, *bytes) ? Ok() : Err("no open handle");
  }
  if (IsLower(cmd, "report") && (argc == 2 || argc == 3)) {
    const auto code = ParseHex(w[2]);
    const auto payload =
        argc == 3 ? ParseHex(w[3]) : std::make_optional(std::vector<std::uint8_t>{});
    if (!code || code->size() != 1 || !payload || payload->size() > 255) {
      return Err("bad hex");
    }
    return sim.QueueReport(serial, (*code)[0], *payload) ? Ok() : Err("no open handle");
  }
  if (IsLower(cmd, "fail") && argc == 3) {
    FailRule rule;
    if (IsLower(w[3], "off")) {
      rule = FailRule::None();
    } else if (IsLower(w[3], "always")) {
      rule = FailRule::EveryCall();
    } else if (const auto n = Number<std::uint32_t>(w[3]); n && *n > 0) {
      rule = FailRule::Once(*n);
    } else {
      return Err("expected a count, always or off");
    }
    if (w[2] == "*") {
      for (std::size_t i = 0; i < kDriverOpCount; ++i) {
        sim.Fail(serial, static_cast<DriverOp>(i), rule);
      }
      return Ok();
    }
    const auto op = ParseOpName(w[2]);
    if (!op) {
      return Err("unknown operation " + std::string(w[2]));
    }
    sim.Fail(serial, *op, rule);
    return Ok();
  }
  if (IsLower(cmd, "shortwrite") && argc == 2) {
    if (IsLower(w[2], "off")) {
      sim.ShortWrites(serial, std::nullopt);
      return Ok();
    }
    const auto n = Number<std::uint32_t>(w[2]);
    if (!n) {
      return Err("expected a byte count or off");
    }
    sim.ShortWrites(serial, *n);
    return Ok();
  }
  if (IsLower(cmd, "load") && argc == 2 && IsLower(w[2], "off")) {
    sim.StopReportLoad(serial);
    return Ok();
  }
  if (IsLower(cmd, "load") && argc == 3) {
    double rate = 0;
    if (!IsLower(w[2], "max")) {
      const auto n = Number<std::uint32_t>(w[2]);
      if (!n || *n == 0) {
        return Err("expected a rate per second or max");
      }
      rate = *n;
    }
    if (w[3] != "0" && w[3] != "8") {
      return Err("length must be 0 or 8");
    }
    return sim.StartReportLoad(serial, rate, w[3] == "0" ? 0 : 8) ? Ok()
                                                                  : Err("device not plugged");
  }
  if (IsLower(cmd, "queuedat") && argc == 2) {
    const auto seq = Number<std::uint32_t>(w[2]);
    if (!seq) {
      return Err("bad sequence");
    }
    const auto at = sim.ReportQueuedAt(serial, *seq);
    return at ? Ok(std::to_string(at->count())) : Err("not queued");
  }
  return Err("unknown command " + std::string(cmd));
}

}  // namespace tarvik::sim
