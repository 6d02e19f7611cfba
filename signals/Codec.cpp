#include "signals/Codec.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarvik::signals {

namespace {

// Bit `i` of a signal counted from its least significant bit, in a frame's
// bytes: little-endian signals grow upwards from the start bit, big-endian
// ones towards later bytes from their most significant bit.
int BytePosition(const Signal& s, int i, int& bitInByte) {
  if (s.byteOrder == ByteOrder::LittleEndian) {
    const int pos = s.startBit + i;
    bitInByte = pos % 8;
    return pos / 8;
  }
  const int msb = (s.startBit / 8) * 8 + (7 - s.startBit % 8);
  const int q = msb + (s.length - 1 - i);
  bitInByte = 7 - q % 8;
  return q / 8;
}

std::uint64_t ReadSlow(const Signal& s, const std::uint8_t* data) {
  std::uint64_t raw = 0;
  for (int i = 0; i < s.length; ++i) {
    int bit = 0;
    const int byte = BytePosition(s, i, bit);
    raw |= static_cast<std::uint64_t>((data[byte] >> bit) & 1U) << i;
  }
  return raw;
}

void WriteBits(const Signal& s, std::uint64_t raw, std::uint8_t* data) {
  for (int i = 0; i < s.length; ++i) {
    int bit = 0;
    const int byte = BytePosition(s, i, bit);
    const auto flag = static_cast<std::uint8_t>(1U << bit);
    if ((raw >> i) & 1U) {
      data[byte] = static_cast<std::uint8_t>(data[byte] | flag);
    } else {
      data[byte] = static_cast<std::uint8_t>(data[byte] & ~flag);
    }
  }
}

bool Selects(const Signal& s, std::uint64_t multiplexorRaw) {
  for (const SelectorRange& r : s.selectors) {
    if (multiplexorRaw >= r.low && multiplexorRaw <= r.high) {
      return true;
    }
  }
  return false;
}

double Physical(const Signal& s, std::uint64_t raw) {
  switch (s.kind) {
    case ValueKind::Float32: {
      const auto f = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
      return static_cast<double>(f) * s.factor + s.offset;
    }
    case ValueKind::Float64:
      return std::bit_cast<double>(raw) * s.factor + s.offset;
    case ValueKind::Integer:
      break;
  }
  const double r =
      s.isSigned ? static_cast<double>(static_cast<std::int64_t>(raw)) : static_cast<double>(raw);
  return (s.layout.divisor != 0 ? r / s.layout.divisor : r * s.factor) + s.offset;
}

// Sign extension for a signed signal shorter than 64 bits.
std::uint64_t Extend(const Signal& s, std::uint64_t raw) {
  if (!s.isSigned || s.kind != ValueKind::Integer || s.length >= 64) {
    return raw;
  }
  const std::uint64_t top = std::uint64_t{1} << (s.length - 1);
  return (raw & top) ? (raw | ~s.layout.mask) : raw;
}

}  // namespace

std::size_t Decode(const Message& message, const std::uint8_t* data, std::size_t length,
                   std::vector<DecodedSignal>& out) {
  out.clear();
  if (length > 64) {
    length = 64;
  }
  std::uint8_t first[8] = {};
  // An empty frame may come without any bytes at all (a null pointer).
  if (length > 0) {
    std::memcpy(first, data, std::min<std::size_t>(length, 8));
  }
  std::uint64_t little = 0;
  std::memcpy(&little, first, 8);
  if constexpr (std::endian::native == std::endian::big) {
    little = __builtin_bswap64(little);
  }
  const std::uint64_t big = __builtin_bswap64(little);

  // Where each signal landed in `out` (-1: not there), for the multiplexors.
  constexpr std::size_t kSmall = 128;
  int smallSlots[kSmall];
  std::vector<int> largeSlots;
  int* slot = smallSlots;
  if (message.multiplexed) {
    if (message.signals.size() > kSmall) {
      largeSlots.assign(message.signals.size(), -1);
      slot = largeSlots.data();
    } else {
      std::fill_n(smallSlots, message.signals.size(), -1);
    }
  }

  for (const int index : message.decodeOrder) {
    const Signal& s = message.signals[static_cast<std::size_t>(index)];
    if (s.layout.bytesNeeded > length) {
      continue;
    }
    if (s.multiplexer >= 0) {
      const int at = slot[s.multiplexer];
      if (at < 0 || !Selects(s, out[static_cast<std::size_t>(at)].raw)) {
        continue;
      }
    }
    std::uint64_t raw = 0;
    if (s.layout.inFirstEight) {
      raw = ((s.byteOrder == ByteOrder::LittleEndian ? little : big) >> s.layout.shift) &
            s.layout.mask;
    } else {
      raw = ReadSlow(s, data);
    }
    raw = Extend(s, raw);
    DecodedSignal& d = out.emplace_back();
    d.signal = &s;
    d.raw = raw;
    d.value = Physical(s, raw);
    d.text = s.values.empty() || s.kind != ValueKind::Integer
                 ? nullptr
                 : s.TextOf(static_cast<std::int64_t>(raw));
    if (message.multiplexed) {
      slot[index] = static_cast<int>(out.size() - 1);
    }
  }
  return out.size();
}

namespace {

std::string Number(double v) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return {buf, r.ptr};
}

std::string RangeText(const Signal& s) {
  std::string text(1, '[');
  text += Number(s.minimum);
  text += ", ";
  text += Number(s.maximum);
  text += ']';
  return text;
}

// The raw bits for a physical value, or an error.
bool RawFromPhysical(const Signal& s, double v, std::uint64_t& raw, std::string& error) {
  if (!std::isfinite(v)) {
    error = "signal " + s.name + ": " + Number(v) + " is not a number it can hold";
    return false;
  }
  if (s.HasRange() && (v < s.minimum || v > s.maximum)) {
    error = "signal " + s.name + ": " + Number(v) + " is outside its range " + RangeText(s);
    return false;
  }
  const double scaled = (v - s.offset) / s.factor;
  if (s.kind == ValueKind::Float32) {
    if (!(std::fabs(scaled) <= std::numeric_limits<float>::max())) {
      error = "signal " + s.name + ": " + Number(v) + " is beyond a 32-bit float";
      return false;
    }
    raw = std::bit_cast<std::uint32_t>(static_cast<float>(scaled));
    return true;
  }
  if (s.kind == ValueKind::Float64) {
    if (!std::isfinite(scaled)) {
      error = "signal " + s.name + ": " + Number(v) + " is beyond a 64-bit float";
      return false;
    }
    raw = std::bit_cast<std::uint64_t>(scaled);
    return true;
  }
  const double r = std::round(scaled);
  const double span = std::ldexp(1.0, s.length);  // 2^length, exact
  const double low = s.isSigned ? -span / 2 : 0.0;
  const double high = s.isSigned ? span / 2 : span;  // exclusive
  if (!(r >= low && r < high)) {
    error = "signal " + s.name + ": " + Number(v) + " needs the raw value " + Number(r) +
            ", beyond what its " + std::to_string(s.length) + " bits hold (" + Number(low) +
            " to " + Number(high - 1) + ")";
    return false;
  }
  raw = s.isSigned ? static_cast<std::uint64_t>(static_cast<std::int64_t>(r))
                   : static_cast<std::uint64_t>(r);
  raw &= s.layout.mask;
  return true;
}

bool RawFromText(const Signal& s, const std::string& text, std::uint64_t& raw, std::string& error) {
  const auto found = s.RawOf(text);
  if (!found) {
    error = "signal " + s.name + ": \"" + text + "\" is not in its value table";
    return false;
  }
  const std::int64_t r = *found;
  const bool fits =
      s.length >= 64 || (s.isSigned ? (r >= -(std::int64_t{1} << (s.length - 1)) &&
                                       r < (std::int64_t{1} << (s.length - 1)))
                                    : (r >= 0 && static_cast<std::uint64_t>(r) <= s.layout.mask));
  if (!fits) {
    error = "signal " + s.name + ": the raw value " + std::to_string(r) + " of \"" + text +
            "\" does not fit in its " + std::to_string(s.length) + " bits";
    return false;
  }
  raw = static_cast<std::uint64_t>(r) & s.layout.mask;
  return true;
}

std::uint64_t StartRaw(const Signal& s) {
  if (!s.startValue || !std::isfinite(*s.startValue)) {
    return 0;
  }
  const double v = *s.startValue;
  if (s.kind == ValueKind::Float32) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(v));
  }
  if (s.kind == ValueKind::Float64) {
    return std::bit_cast<std::uint64_t>(v);
  }
  const double r = std::round(v);
  if (!(r > -9.2e18 && r < 1.8e19)) {
    return 0;
  }
  const std::uint64_t bits = r < 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(r))
                                   : static_cast<std::uint64_t>(r);
  return bits & s.layout.mask;
}

}  // namespace

EncodeResult Encode(const Message& message, const std::vector<SignalValue>& values) {
  EncodeResult result;
  const std::size_t n = message.signals.size();
  std::vector<std::uint64_t> raw(n, 0);
  std::vector<std::uint8_t> given(n, 0);  // 1: set by the caller, 2: set for a signal below

  for (const SignalValue& v : values) {
    const int index = message.SignalIndex(v.name);
    if (index < 0 || message.signals[static_cast<std::size_t>(index)].leftOut) {
      result.error = "message " + message.name + " has no signal " + v.name;
      return result;
    }
    const auto i = static_cast<std::size_t>(index);
    const Signal& s = message.signals[i];
    if (given[i]) {
      result.error = "signal " + s.name + " is given twice";
      return result;
    }
    const bool ok = std::holds_alternative<double>(v.value)
                        ? RawFromPhysical(s, std::get<double>(v.value), raw[i], result.error)
                        : RawFromText(s, std::get<std::string>(v.value), raw[i], result.error);
    if (!ok) {
      return result;
    }
    given[i] = 1;
  }

  // Multiplexors from the signals below them: every multiplexor comes before
  // what it selects in the decode order, so going backwards settles the
  // signals under a multiplexor before the multiplexor itself.
  for (auto it = message.decodeOrder.rbegin(); it != message.decodeOrder.rend(); ++it) {
    const auto i = static_cast<std::size_t>(*it);
    const Signal& s = message.signals[i];
    if (!given[i] || s.multiplexer < 0) {
      continue;
    }
    const auto m = static_cast<std::size_t>(s.multiplexer);
    const Signal& mux = message.signals[m];
    if (given[m]) {
      if (!Selects(s, raw[m])) {
        result.error = "signal " + s.name + " is not sent while multiplexor " + mux.name + " is " +
                       std::to_string(raw[m]);
        return result;
      }
      continue;
    }
    // The lowest value that selects every signal given under this multiplexor.
    std::vector<const Signal*> under;
    for (std::size_t j = 0; j < n; ++j) {
      if (given[j] && message.signals[j].multiplexer == static_cast<int>(m)) {
        under.push_back(&message.signals[j]);
      }
    }
    bool found = false;
    std::uint64_t best = 0;
    for (const Signal* a : under) {
      for (const SelectorRange& r : a->selectors) {
        const bool all = std::all_of(under.begin(), under.end(),
                                     [&r](const Signal* b) { return Selects(*b, r.low); });
        if (all && r.low <= mux.layout.mask && (!found || r.low < best)) {
          best = r.low;
          found = true;
        }
      }
    }
    if (!found) {
      result.error = "signal " + s.name + ": no value of multiplexor " + mux.name +
                     " selects it together with " +
                     (under.front() == &s ? under.back()->name : under.front()->name);
      return result;
    }
    raw[m] = best;
    given[m] = 2;
  }

  const auto size = static_cast<std::size_t>(std::clamp(message.size, 0, 64));
  result.data.assign(size, 0);
  std::vector<std::uint8_t> present(n, 0);
  for (const int index : message.decodeOrder) {
    const auto i = static_cast<std::size_t>(index);
    const Signal& s = message.signals[i];
    if (s.multiplexer >= 0) {
      const auto m = static_cast<std::size_t>(s.multiplexer);
      if (!present[m] || !Selects(s, raw[m])) {
        continue;
      }
    }
    if (s.layout.bytesNeeded > size) {
      if (given[i]) {
        result.data.clear();
        result.error = "signal " + s.name + " lies beyond the " + std::to_string(size) +
                       " bytes of message " + message.name;
        return result;
      }
      continue;
    }
    if (!given[i]) {
      raw[i] = StartRaw(s);
    }
    present[i] = 1;
    WriteBits(s, raw[i], result.data.data());
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (given[i] == 1 && !present[i]) {
      result.data.clear();
      result.error = "signal " + message.signals[i].name + " of message " + message.name +
                     " cannot be sent: what would select it is left out";
      return result;
    }
  }
  return result;
}

bool ParseSignalValue(std::string_view text, SignalValue& value) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    return false;
  }
  value.name.assign(text.substr(0, eq));
  const std::string_view v = text.substr(eq + 1);
  double number = 0;
  const char* end = v.data() + v.size();
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    std::uint64_t hex = 0;
    const auto r = std::from_chars(v.data() + 2, end, hex, 16);
    if (r.ec == std::errc{} && r.ptr == end) {
      value.value = static_cast<double>(hex);
      return true;
    }
  } else if (!v.empty()) {
    const char* begin = v.data() + (v[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(begin, end, number);
    if (r.ec == std::errc{} && r.ptr == end && std::isfinite(number)) {
      value.value = number;
      return true;
    }
  }
  value.value = std::string(v);
  return true;
}

}  // namespace tarvik::signals
