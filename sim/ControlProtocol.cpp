// The control protocol: one request line in, one response line out, each
// request a row of kCommands (name, words after it, what it names, handler).
// See sim/README.md for every command.
//   "devices"            -> "ok TVK0A417"
//   "written TVK0A417"   -> "ok FAF50000" + ... (hex, no spaces)
//   "frobnicate"         -> "err unknown command frobnicate"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "base/TextAppend.h"
#include "sim/ControlProtocol.h"

namespace tarvik::sim {
namespace {

// Splits at spaces and tabs; a run of them counts as one, and those at the ends give no empty
// word: " fail  * read 1" has four words. The words are views into `line`, which must outlive
// them.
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

// Null for an odd number of digits or anything that is not hex; "FAF5" gives 0xFA, 0xF5. Empty
// text is valid and gives no bytes, so callers that need some check the size.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = text::HexValue(text[i]);
    const int lo = text::HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// Two upper-case digits for each byte with no separator, so 0x0A becomes "0A".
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

// The whole text must be the number: "10x", " 10" and "" give null. So does a value out of the
// type's range, such as 4294967296 for 32 bits, and for unsigned types a minus sign.
template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Compares without regard to ASCII case, but only `word` is folded: `expected` must be given in
// lower case, or an upper-case letter in it never matches.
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

// One line of key=value fields. The bit rate is worked out from the bit time in ns and rounded to
// the nearest by adding half the divisor: 15000 ns gives (1000000000 + 7500) / 15000 = 66667. A
// bit time of 0 shows as 0 and is not divided by.
std::string DescribeState(const AdapterState& a) {
  std::ostringstream out;
  out << "plugged=" << (a.plugged ? 1 : 0) << " open=" << (a.open ? 1 : 0)
      << " mode=" << ModeName(a.mode) << " listen=" << (a.listenOnly ? 1 : 0) << " bitrate="
      << (a.bitTime.count() > 0 ? (1'000'000'000LL + a.bitTime.count() / 2) / a.bitTime.count() : 0)
      << " transceiver=" << static_cast<int>(a.transceiverMode) << " paused=" << (a.paused ? 1 : 0)
      << " filter=" << Hex({a.filter.tag.begin(), a.filter.tag.end()}) << "/"
      << Hex({a.filter.mask.begin(), a.filter.mask.end()}) << (a.filter.extended ? "x" : "s")
      << " slots=";
  // One character for each slot, in order: "P-S" is a periodic one, an empty one and one that is
  // loaded but not periodic.
  for (const auto& slot : a.slots) {
    out << (slot.loaded ? (slot.periodic ? 'P' : 'S') : '-');
  }
  out << " sent=" << a.framesSent << " received=" << a.framesReceived << " errors=" << a.errors
      << " reports=" << a.reportsQueued << " ignored=" << a.commandsIgnored;
  return out.str();
}

// With nothing to tell the answer is a bare "ok" without a space behind it, so an empty list and a
// plain success look the same.
std::string Ok(const std::string& rest = {}) {
  return rest.empty() ? "ok" : "ok " + rest;
}
std::string Err(const std::string& why) {
  return "err " + why;
}

std::string Join(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) {
    out += (out.empty() ? "" : " ") + s;
  }
  return out;
}

// The words of one request; `w[0]` is the command, and for a command that
// names a device `serial` is `w[1]`.
struct Request {
  SimDriver& sim;
  const std::vector<std::string_view>& w;
  std::string serial;
};

// Tells HandleControlLine() whether to check the word after the command against the known adapters
// before the handler runs.
enum class Names : std::uint8_t {
  NoDevice,    // no device: `devices`, `bitrate 500000`
  Device,      // a known adapter: `plug SER`
  DeviceOrAll  // a known adapter or "*": `fail * read 1`
};

// A handler runs only when the number of words fits its row exactly, so it may use `w[1]` up to
// `w[arguments]` without a check. One that serves several rows has to look at `w.size()`.
struct Command {
  std::string_view name;
  std::size_t arguments;  // words after the command
  Names names;
  std::string (*run)(Request& r);
};

std::string Quit(Request& /*r*/) {
  return Ok("bye");
}
std::string DevicesCmd(Request& r) {
  return Ok(Join(r.sim.Devices()));
}
std::string AdaptersCmd(Request& r) {
  return Ok(Join(r.sim.AllAdapters()));
}
std::string CallsCmd(Request& r) {
  return Ok(std::to_string(r.sim.CallCount()));
}
// Shares the name "calls" with CallsCmd; the number of words picks between them.
std::string CallsOfCmd(Request& r) {
  const auto op = ParseOpName(r.w[1]);
  return op ? Ok(std::to_string(r.sim.CallCount(*op))) : Err("unknown operation");
}
std::string ClosedCallsCmd(Request& r) {
  return Ok(std::to_string(r.sim.ClosedHandleCalls()));
}
std::string BitRateCmd(Request& r) {
  const auto rate = Number<std::uint32_t>(r.w[1]);
  // Zero is refused here, as no bit time follows from it.
  if (!rate || *rate == 0) {
    return Err("bad bit rate");
  }
  r.sim.SetBusBitRate(*rate);
  return Ok();
}
std::string BusLoadCmd(Request& r) {
  if (IsLower(r.w[1], "off")) {
    r.sim.StopBusLoad();
    return Ok();
  }
  // Compared as text, so "08" or "00" is refused too.
  if (r.w[1] != "0" && r.w[1] != "8") {
    return Err("length must be 0 or 8");
  }
  r.sim.StartBusLoad(r.w[1] == "0" ? 0 : 8);
  return Ok();
}
std::string TrafficCmd(Request& r) {
  std::uint64_t frames = 0;
  // The bus is only touched inside WithLock(); the count is copied out and formatted after the
  // lock is released.
  r.sim.WithLock([&frames](VirtualBus& bus) { frames = bus.FramesCompleted(); });
  return Ok(std::to_string(frames));
}
std::string BusSkippedCmd(Request& r) {
  return Ok(std::to_string(r.sim.BusTimeSkipped().count()));
}
// One frame in candump's compact form: "1FE#0102", "18FEF100#", "321#R3".
std::string CompactFrame(const CanFrame& f) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Starts at the top digit of the identifier: bits 28 to 31 for an extended one, which gives
  // eight digits, and bits 8 to 11 for a standard one, which gives three. Leading zeros are kept,
  // so 0x12 is "012".
  for (int shift = f.extended ? 28 : 8; shift >= 0; shift -= 4) {
    out.push_back(kDigits[(f.id >> shift) & 0x0F]);
  }
  out.push_back('#');
  // A remote frame has no data to show, only the length it asks for, and that is left out when it
  // is 0: "321#R".
  if (f.remote) {
    out.push_back('R');
    if (f.length > 0) {
      out.push_back(kDigits[f.length & 0x0F]);
    }
    return out;
  }
  // Only the first `length` bytes count as data; the rest of the array is not shown. A length
  // above 8 would read past its end.
  out.append(Hex({f.data.begin(), f.data.begin() + f.length}));
  return out;
}
std::string KeepTrafficCmd(Request& r) {
  // Unlike the bit rate, 0 is accepted as a count.
  const auto limit = Number<std::uint32_t>(r.w[1]);
  if (!limit) {
    return Err("expected a frame count");
  }
  r.sim.WithLock([&limit](VirtualBus& bus) { bus.KeepTraffic(*limit); });
  return Ok();
}
std::string BusFramesCmd(Request& r) {
  std::string out;
  for (const BusTraffic& t : r.sim.Traffic()) {
    // Lists the frames this adapter sent itself and that were acknowledged; those of other senders
    // are passed over. With none the answer is a bare "ok".
    if (t.sender == r.serial && t.acknowledged) {
      if (!out.empty()) {
        out.push_back(' ');
      }
      out.append(CompactFrame(t.frame));
    }
  }
  return Ok(out);
}
std::string SignalCmd(Request& r) {
  if (IsLower(r.w[1], "arrival")) {
    r.sim.SetEventSignalling(EventSignalling::OnArrival);
  } else if (IsLower(r.w[1], "queued")) {
    r.sim.SetEventSignalling(EventSignalling::WhileQueued);
  } else {
    return Err("expected arrival or queued");
  }
  return Ok();
}
std::string AddCmd(Request& r) {
  return r.sim.AddAdapter(r.serial) ? Ok() : Err("cannot add " + r.serial);
}
std::string PlugCmd(Request& r) {
  r.sim.Plug(r.serial);
  return Ok();
}
std::string UnplugCmd(Request& r) {
  r.sim.Unplug(r.serial);
  return Ok();
}
std::string WrittenCmd(Request& r) {
  return Ok(Hex(r.sim.Written(r.serial)));
}
std::string ClearWrittenCmd(Request& r) {
  r.sim.ClearWritten(r.serial);
  return Ok();
}
std::string SentCmd(Request& r) {
  return Ok(std::to_string(r.sim.ReportsSent(r.serial)));
}
std::string StateCmd(Request& r) {
  // The result is used without a check because HandleControlLine() has already found the serial
  // among the known adapters.
  return Ok(DescribeState(*r.sim.State(r.serial)));
}
std::string InjectCmd(Request& r) {
  const auto bytes = ParseHex(r.w[2]);
  if (!bytes) {
    return Err("bad hex");
  }
  return r.sim.Inject(r.serial, *bytes) ? Ok() : Err("no open handle");
}
std::string ReportCmd(Request& r) {
  const auto code = ParseHex(r.w[2]);
  // The payload may be left out: with three words it is an empty list, which differs from the null
  // that bad hex gives.
  const auto payload =
      r.w.size() == 4 ? ParseHex(r.w[3]) : std::make_optional(std::vector<std::uint8_t>{});
  if (!code || !payload) {
    return Err("bad hex");
  }
  // ParseHex() takes any even number of digits, so "" and "0102" get this far and must be stopped
  // here.
  if (code->size() != 1) {
    return Err("the code is one byte, two hex digits");
  }
  if (payload->size() > 255) {
    return Err("payload of " + std::to_string(payload->size()) + " bytes, at most 255");
  }
  return r.sim.QueueReport(r.serial, (*code)[0], *payload) ? Ok() : Err("no open handle");
}
// The rule is read before the operation, and nothing is set until both are good. The serial may be
// "*" here, and it is then handed on as it is.
std::string FailCmd(Request& r) {
  FailRule rule;
  if (IsLower(r.w[3], "off")) {
    rule = FailRule::None();
  } else if (IsLower(r.w[3], "always")) {
    rule = FailRule::EveryCall();
  } else if (const auto n = Number<std::uint32_t>(r.w[3]); n && *n > 0) {
    rule = FailRule::Once(*n);
  } else {
    return Err("expected a count, always or off");
  }
  if (r.w[2] == "*") {
    // Turns each index into an operation, so the values of DriverOp must run from 0 to
    // kDriverOpCount - 1 without a gap. `fail * * off` goes through here.
    for (std::size_t i = 0; i < kDriverOpCount; ++i) {
      r.sim.Fail(r.serial, static_cast<DriverOp>(i), rule);
    }
    return Ok();
  }
  const auto op = ParseOpName(r.w[2]);
  if (!op) {
    return Err("unknown operation " + std::string(r.w[2]));
  }
  r.sim.Fail(r.serial, *op, rule);
  return Ok();
}
// "off" passes null, which is not the same as a count of 0; that is accepted as a number.
std::string ShortWriteCmd(Request& r) {
  if (IsLower(r.w[2], "off")) {
    r.sim.ShortWrites(r.serial, std::nullopt);
    return Ok();
  }
  const auto n = Number<std::uint32_t>(r.w[2]);
  if (!n) {
    return Err("expected a byte count or off");
  }
  r.sim.ShortWrites(r.serial, *n);
  return Ok();
}
// The two-word form of "load" knows only "off". A rate without a length also lands here, which is
// why the message asks for both.
std::string LoadOffCmd(Request& r) {
  if (!IsLower(r.w[2], "off")) {
    return Err("expected a rate per second and a length, or off");
  }
  r.sim.StopReportLoad(r.serial);
  return Ok();
}
std::string LoadCmd(Request& r) {
  // A rate of 0 stands for "max" in the call below. A written 0 is therefore refused, so that it
  // cannot turn into the highest rate.
  double rate = 0;
  if (!IsLower(r.w[2], "max")) {
    const auto n = Number<std::uint32_t>(r.w[2]);
    if (!n || *n == 0) {
      return Err("expected a rate per second or max");
    }
    rate = *n;
  }
  if (r.w[3] != "0" && r.w[3] != "8") {
    return Err("length must be 0 or 8");
  }
  // 0 means that no count was given. `load SER 2000 8 16` gives 16, while the same with length 0
  // is refused.
  std::uint32_t identifiers = 0;
  if (r.w.size() > 4) {
    const auto n = Number<std::uint32_t>(r.w[4]);
    if (!n || *n == 0 || r.w[3] != "8") {
      return Err("identifiers: a count above 0, with length 8");
    }
    identifiers = *n;
  }
  return r.sim.StartReportLoad(r.serial, rate, r.w[3] == "0" ? 0 : 8, identifiers)
             ? Ok()
             : Err("device not plugged");
}
// Answers with the bare count of the time at which that report was queued, or an error when there
// is none for the number.
std::string QueuedAtCmd(Request& r) {
  const auto seq = Number<std::uint32_t>(r.w[2]);
  if (!seq) {
    return Err("bad sequence");
  }
  const auto at = r.sim.ReportQueuedAt(r.serial, *seq);
  return at ? Ok(std::to_string(at->count())) : Err("not queued");
}

// Every request, by name and number of words after it. "add" names a device
// that need not exist yet, so it is checked by the command itself.
constexpr Command kCommands[] = {
    {"quit", 0, Names::NoDevice, Quit},
    {"devices", 0, Names::NoDevice, DevicesCmd},
    {"adapters", 0, Names::NoDevice, AdaptersCmd},
    {"calls", 0, Names::NoDevice, CallsCmd},
    {"calls", 1, Names::NoDevice, CallsOfCmd},
    {"closedcalls", 0, Names::NoDevice, ClosedCallsCmd},
    {"bitrate", 1, Names::NoDevice, BitRateCmd},
    {"busload", 1, Names::NoDevice, BusLoadCmd},
    {"traffic", 0, Names::NoDevice, TrafficCmd},
    {"busskipped", 0, Names::NoDevice, BusSkippedCmd},
    {"keeptraffic", 1, Names::NoDevice, KeepTrafficCmd},
    {"signal", 1, Names::NoDevice, SignalCmd},
    {"add", 1, Names::NoDevice, AddCmd},
    {"plug", 1, Names::Device, PlugCmd},
    {"unplug", 1, Names::Device, UnplugCmd},
    {"written", 1, Names::Device, WrittenCmd},
    {"clearwritten", 1, Names::Device, ClearWrittenCmd},
    {"sent", 1, Names::Device, SentCmd},
    {"state", 1, Names::Device, StateCmd},
    {"busframes", 1, Names::Device, BusFramesCmd},
    {"inject", 2, Names::Device, InjectCmd},
    {"report", 2, Names::Device, ReportCmd},
    {"report", 3, Names::Device, ReportCmd},
    {"fail", 3, Names::DeviceOrAll, FailCmd},
    {"shortwrite", 2, Names::Device, ShortWriteCmd},
    {"load", 2, Names::Device, LoadOffCmd},
    {"load", 3, Names::Device, LoadCmd},
    {"load", 4, Names::Device, LoadCmd},
    {"queuedat", 2, Names::Device, QueuedAtCmd},
};

}  // namespace

// Answers one line. The table is searched for a row with both the name and the number of words;
// the device is checked next, and only then does the handler run. The request's words point into
// `line`, so a handler must not keep them.
std::string HandleControlLine(SimDriver& sim, std::string_view line) {
  // Takes off any line ending, "\n" as well as "\r\n"; Words() would otherwise leave it on the
  // last word.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  const auto w = Words(line);
  if (w.empty()) {
    return Err("empty request");
  }
  for (const Command& command : kCommands) {
    // `w` is not empty here, so the subtraction cannot wrap. A known command with the wrong number
    // of words fits no row and ends as an unknown command.
    if (!IsLower(w[0], command.name) || w.size() - 1 != command.arguments) {
      continue;
    }
    // Only a row without a device can have no second word; the others ask for at least one. For
    // `bitrate 500000` the serial becomes "500000", which that handler does not use.
    Request request{
        sim, w,
        command.names == Names::NoDevice && w.size() < 2 ? std::string() : std::string(w[1])};
    if (command.names != Names::NoDevice &&
        !(command.names == Names::DeviceOrAll && request.serial == kAllDevices)) {
      // The serial is compared exactly, unlike the command's name, which may be in either case.
      // "*" passes only for rows marked DeviceOrAll; elsewhere it is looked up like any serial.
      const auto all = sim.AllAdapters();
      if (std::find(all.begin(), all.end(), request.serial) == all.end()) {
        return Err("unknown device " + request.serial);
      }
    }
    return command.run(request);
  }
  return Err("unknown command " + std::string(w[0]));
}

}  // namespace tarvik::sim
