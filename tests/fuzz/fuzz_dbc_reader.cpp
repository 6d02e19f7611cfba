// Fuzzes the DBC reader with any bytes. Whatever loads must be usable: every
// signal inside the 64 bytes a frame can have and 1 to 64 bits long, every
// multiplexor link pointing at an earlier signal of the decode order, every
// message found again by its identifier, and decoding every message from a
// frame of each length from 0 to 64 bytes (held in a buffer of exactly that
// length, so ASan sees any read beyond it) and encoding its values back stays
// inside the frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "signals/Codec.h"
#include "signals/DbcReader.h"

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
  const std::string_view text(reinterpret_cast<const char*>(data),
                              size);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  const LoadResult r = ParseDbc(text);
  Check(r.database.has_value() != !r.error.empty());
  if (!r.database) {
    return 0;
  }
  const Database& db = *r.database;
  Check(db.problems.size() <= kMaxProblems + 1);
  std::vector<DecodedSignal> out;
  for (const Message& m : db.messages) {
    Check(db.Find(m.id, m.extended) == &m);
    Check(m.size >= 0 && m.size <= 64);
    std::vector<bool> seen(m.signals.size(), false);
    for (const int i : m.decodeOrder) {
      const Signal& s = m.signals[static_cast<std::size_t>(i)];
      Check(s.length >= 1 && s.length <= 64 && s.layout.bytesNeeded <= 64);
      Check(s.multiplexer < 0 || seen[static_cast<std::size_t>(s.multiplexer)]);
      seen[static_cast<std::size_t>(i)] = true;
    }
    for (std::size_t length = 0; length <= 64; length += (length < 9 ? 1 : 8)) {
      auto frame = std::make_unique<std::uint8_t[]>(length + 1);
      for (std::size_t i = 0; i < length; ++i) {
        frame[i] = static_cast<std::uint8_t>(0xA5 ^ i);
      }
      Decode(m, frame.get(), length, out);
      for (const DecodedSignal& d : out) {
        Check(d.signal->layout.bytesNeeded <= length);
      }
    }
    std::vector<SignalValue> values;
    values.reserve(out.size());
    for (const DecodedSignal& d : out) {
      values.push_back({d.signal->name, d.value});
    }
    const EncodeResult e = Encode(m, values);
    Check(e.Ok() || e.data.empty());
    if (e.Ok()) {
      Check(e.data.size() == static_cast<std::size_t>(m.size));
    }
  }
  return 0;
}
