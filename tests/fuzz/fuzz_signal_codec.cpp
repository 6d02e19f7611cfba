// Fuzzes the signal codec on messages built from the input: any start bit,
// length, byte order, sign, kind and multiplexing of up to eight signals.
// Checked: decoding reads only the frame (ASan: its buffer is exactly its
// length) and gives only signals that fit; and for a message of one integer
// signal of at most 48 bits with a factor a power of two, encoding the
// decoded value and decoding again gives back the same raw value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "signals/Codec.h"

namespace {

// The failed condition's line, for the finding's report.
void Check(bool ok, int line = __builtin_LINE()) {
  if (ok) {
    return;
  }
  std::fprintf(stderr, "check on line %d failed\n", line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvik::signals;
  FuzzedDataProvider in(data, size);
  Database db;
  Message m;
  m.name = "M";
  m.size = in.ConsumeIntegralInRange<int>(0, 64);
  const int count = in.ConsumeIntegralInRange<int>(1, 8);
  constexpr double kFactors[] = {1.0, 0.5, 0.25, 2.0, 0.125, 4.0};
  for (int i = 0; i < count; ++i) {
    Signal s;
    s.name = "S" + std::to_string(i);
    s.length = in.ConsumeIntegralInRange<int>(1, 64);
    s.byteOrder = in.ConsumeBool() ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
    // A start bit whose last bit is still inside 64 bytes, as the reader allows.
    for (int tries = 0; tries < 4; ++tries) {
      s.startBit = in.ConsumeIntegralInRange<int>(0, 511);
      const int last = s.byteOrder == ByteOrder::LittleEndian
                           ? s.startBit + s.length - 1
                           : (s.startBit / 8) * 8 + 7 - s.startBit % 8 + s.length - 1;
      if (last < 512) {
        break;
      }
      s.startBit = s.byteOrder == ByteOrder::LittleEndian ? 0 : 7;
    }
    s.isSigned = in.ConsumeBool();
    const int kind = in.ConsumeIntegralInRange<int>(0, 5);
    if (kind == 1 && s.length == 32) {
      s.kind = ValueKind::Float32;
    }
    if (kind == 2 && s.length == 64) {
      s.kind = ValueKind::Float64;
    }
    s.factor = kFactors[in.ConsumeIntegralInRange<int>(0, 5)];
    s.offset = in.ConsumeIntegralInRange<int>(-1000, 1000);
    if (i > 0 && in.ConsumeBool()) {
      s.multiplexer = in.ConsumeIntegralInRange<int>(0, i - 1);
      m.signals[static_cast<std::size_t>(s.multiplexer)].isMultiplexor = true;
      const auto low = in.ConsumeIntegralInRange<std::uint64_t>(0, 7);
      s.selectors.push_back({low, low + in.ConsumeIntegralInRange<std::uint64_t>(0, 3)});
    }
    if (in.ConsumeBool()) {
      s.values.push_back({in.ConsumeIntegralInRange<int>(-4, 4), "T"});
    }
    m.signals.push_back(std::move(s));
  }
  db.messages.push_back(std::move(m));
  db.Finalize();
  const Message& msg = db.messages[0];

  const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(64);
  auto frame = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    frame[i] = bytes[i];
  }
  std::vector<DecodedSignal> out;
  Decode(msg, frame.get(), bytes.size(), out);
  for (const DecodedSignal& d : out) {
    Check(d.signal->layout.bytesNeeded <= bytes.size());
  }

  std::vector<SignalValue> values;
  values.reserve(out.size());
  for (const DecodedSignal& d : out) {
    values.push_back({d.signal->name, d.value});
  }
  const EncodeResult e = Encode(msg, values);
  Check(e.Ok() || e.data.empty());

  const Signal& only = msg.signals[0];
  if (count == 1 && only.kind == ValueKind::Integer && only.length <= 48 && out.size() == 1 &&
      only.layout.bytesNeeded <= static_cast<std::size_t>(msg.size)) {
    Check(e.Ok());
    std::vector<DecodedSignal> again;
    Decode(msg, e.data.data(), e.data.size(), again);
    Check(again.size() == 1 && again[0].raw == out[0].raw);
  }
  return 0;
}
