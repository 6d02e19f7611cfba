// The messages between the machine's bus host and its clients, over a local
// stream socket. Each message is a 32-bit little-endian length (of what
// follows), a type byte and its body. The host speaks first (Hello, with the
// serial number of the client's adapter); after that a client's request gets
// exactly one Reply, in order, while the adapter's bytes to the program come
// as Rx messages whenever they arrive. Write has no reply: its bytes go to the
// adapter in the order they were sent.
//
//   Hello "TVK0A418"           Open -> Reply status(4)      Write bytes
//   Rx bytes                   Close -> Reply status(4)     Traffic -> Reply entries
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "sim/VirtualBus.h"

namespace tarvik::sim::wire {

enum class Type : std::uint8_t {
  // Client to host.
  Open = 0x01,         // -> status
  Close = 0x02,        // -> status
  Write = 0x03,        // bytes; no reply
  FollowSetup = 0x10,  // bit time in ns (8) -> empty
  FixBitRate = 0x11,   // bits per second (4) -> empty
  Inject = 0x12,       // frame (14) -> empty
  Traffic = 0x13,      // -> count (4), then each entry
  BusLoad = 0x14,      // length as a signed byte (1) -> empty
  Plug = 0x15,         // 0 or 1 (1) -> empty
  ClosedCalls = 0x16,  // -> count (8)
  // Host to client.
  Hello = 0x80,  // the adapter's serial number
  Reply = 0x81,
  Rx = 0x82,  // bytes from the adapter
};

// A message body larger than this ends the connection: it is not ours.
inline constexpr std::size_t kMaxBody = 1U << 20;
inline constexpr std::size_t kHeader = 5;

inline void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFU));
  }
}
inline void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFU));
  }
}
inline std::uint64_t GetU(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
  }
  return v;
}

inline std::string Message(Type type, std::string_view body = {}) {
  std::string out;
  out.reserve(kHeader + body.size());
  PutU32(out, static_cast<std::uint32_t>(body.size() + 1));
  out.push_back(static_cast<char>(type));
  out.append(body);
  return out;
}

// Takes the first whole message off the front of `pending`: false when it
// does not hold one yet; `bad` when its length cannot be one of ours.
inline bool TakeMessage(std::string& pending, Type& type, std::string& body, bool& bad) {
  bad = false;
  if (pending.size() < kHeader) {
    return false;
  }
  const auto length = static_cast<std::size_t>(GetU(pending, 0, 4));
  if (length == 0 || length > kMaxBody + 1) {
    bad = true;
    return false;
  }
  if (pending.size() < 4 + length) {
    return false;
  }
  type = static_cast<Type>(static_cast<std::uint8_t>(pending[4]));
  body.assign(pending, kHeader, length - 1);
  pending.erase(0, 4 + length);
  return true;
}

// A frame: id (4), flags (1: 0x01 extended, 0x02 remote), length (1), data (8).
inline constexpr std::size_t kFrameSize = 14;
inline void PutFrame(std::string& out, const CanFrame& f) {
  PutU32(out, f.id);
  out.push_back(static_cast<char>((f.extended ? 0x01 : 0) | (f.remote ? 0x02 : 0)));
  out.push_back(static_cast<char>(f.length));
  out.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
}
inline CanFrame GetFrame(std::string_view in, std::size_t at) {
  CanFrame f;
  f.id = static_cast<std::uint32_t>(GetU(in, at, 4));
  const auto flags = static_cast<std::uint8_t>(in[at + 4]);
  f.extended = (flags & 0x01U) != 0;
  f.remote = (flags & 0x02U) != 0;
  f.length = std::min<std::uint8_t>(static_cast<std::uint8_t>(in[at + 5]), 8);
  std::memcpy(f.data.data(), in.data() + at + 6, f.data.size());
  return f;
}

// A log entry: start (8), end (8), frame (14), acknowledged (1), bit-rate
// mismatch (1), sender's length (1) and name.
inline void PutTraffic(std::string& out, const BusTraffic& t) {
  PutU64(out, static_cast<std::uint64_t>(t.start.count()));
  PutU64(out, static_cast<std::uint64_t>(t.end.count()));
  PutFrame(out, t.frame);
  out.push_back(static_cast<char>(t.acknowledged ? 1 : 0));
  out.push_back(static_cast<char>(t.bitRateMismatch ? 1 : 0));
  const std::size_t n = std::min<std::size_t>(t.sender.size(), 255);
  out.push_back(static_cast<char>(n));
  out.append(t.sender, 0, n);
}
// Reads the entry at `at`, moving `at` past it; nullopt when it is cut off.
inline std::optional<BusTraffic> GetTraffic(std::string_view in, std::size_t& at) {
  constexpr std::size_t kFixed = 8 + 8 + kFrameSize + 3;
  if (in.size() < at + kFixed) {
    return std::nullopt;
  }
  const std::size_t n = static_cast<std::uint8_t>(in[at + kFixed - 1]);
  if (in.size() < at + kFixed + n) {
    return std::nullopt;
  }
  BusTraffic t;
  t.start = SimTime(static_cast<SimTime::rep>(GetU(in, at, 8)));
  t.end = SimTime(static_cast<SimTime::rep>(GetU(in, at + 8, 8)));
  t.frame = GetFrame(in, at + 16);
  t.acknowledged = in[at + 16 + kFrameSize] != 0;
  t.bitRateMismatch = in[at + 17 + kFrameSize] != 0;
  t.sender.assign(in.substr(at + kFixed, n));
  at += kFixed + n;
  return t;
}

}  // namespace tarvik::sim::wire
