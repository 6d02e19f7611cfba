// Frame bytes to signal values and back, as a function of a message of the
// database and the bytes.
//
//   message Engine: Speed 0|16@1+ (0.125,0) "rpm", Gear 16|4@1+ (1,0) with 1 "First"
//   Decode(Engine, 40 1F 01)        -> Speed raw 8000 = 1000 rpm, Gear raw 1 "First"
//   Encode(Engine, Speed=1000, Gear=First) -> 40 1F 01 (the message's own length)
//
// Decoding reads only the bytes the frame has: a signal with bits beyond a
// short frame is left out, never read from beyond it. A multiplexed signal is
// there only when every multiplexor above it is there and holds a value that
// selects it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "signals/Database.h"

namespace tarvik::signals {

struct DecodedSignal {
  const Signal* signal = nullptr;
  // The raw bits, sign-extended for a signed signal (read it as std::int64_t
  // then); the IEEE bits of a float signal.
  std::uint64_t raw = 0;
  // raw * factor + offset (the IEEE value for a float signal).
  double value = 0.0;
  // The value table's text for the raw value, or null.
  const std::string* text = nullptr;
};

// Replaces `out` with the signals of `message` in `data` (`length` bytes),
// in the order of the message's signals where the multiplexors allow it (a
// multiplexor comes before what it selects). Returns how many.
std::size_t Decode(const Message& message, const std::uint8_t* data, std::size_t length,
                   std::vector<DecodedSignal>& out);

// A value to set: a physical number, or a text of the signal's value table.
struct SignalValue {
  std::string name;
  std::variant<double, std::string> value;
};

struct EncodeResult {
  std::vector<std::uint8_t> data;  // the message's length (at most 64 bytes)
  std::string error;               // empty when `data` holds the frame; names the signal
  [[nodiscard]] bool Ok() const { return error.empty(); }
};

// Builds the frame for `values`. Signals not given take their start value
// (GenSigStartValue) or 0; a multiplexor not given is set to the value that
// selects the signals given. An unknown name, a text the value table does
// not have, a number outside [min, max] (when the signal has one), a number
// the signal cannot hold, or multiplexed signals that no one value selects
// together: an error naming the signal, and no bytes.
EncodeResult Encode(const Message& message, const std::vector<SignalValue>& values);

// "Speed=1000" -> {Speed, 1000.0}; "Gear=First" -> {Gear, "First"}; a value
// that reads as a number (decimal, 0x hex) is a number. False for text
// without '=' or without a name.
bool ParseSignalValue(std::string_view text, SignalValue& value);

}  // namespace tarvik::signals
