// The signals room: CAN databases read once into plain objects (this file),
// the DBC reader that fills them (DbcReader.h), and the codec that turns frame
// bytes into signal values and back (Codec.h). Portable: the standard library
// and the core's identifier types only; the trace store, the windows and the
// console program use it, never the other way round.
//
// A database is read-only once loaded: any number of threads may find
// messages and decode with it at once, each with its own output vector.
//
// A message is found by its identifier and its 11/29-bit type. A message
// marked as a J1939 parameter group is also found by its parameter group
// number, so a frame from any source address (and of any priority) finds it;
// an exact identifier always wins over such a match.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "signals/IndexTable.h"

namespace tarvik::signals {

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };
enum class ValueKind : std::uint8_t { Integer, Float32, Float64 };

struct ValueText {
  std::int64_t raw = 0;
  std::string text;
};

// Raw values of a multiplexor that select a signal, both ends included.
struct SelectorRange {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

// Attribute values by name (BA_), as a std::map's const interface. Most
// messages and signals have none, and an empty set is one null pointer
// rather than an empty tree's 48 bytes (a file may hold millions of them);
// a set in use is a tree, so no file of many attributes makes it slow.
class Attributes {
public:
  using Map = std::map<std::string, std::string, std::less<>>;
  using const_iterator = Map::const_iterator;

  Attributes() = default;
  Attributes(const Attributes& other)
      : map_(other.map_ ? std::make_unique<Map>(*other.map_) : nullptr) {}
  Attributes& operator=(const Attributes& other) {
    if (this != &other) {
      map_ = other.map_ ? std::make_unique<Map>(*other.map_) : nullptr;
    }
    return *this;
  }
  Attributes(Attributes&&) noexcept = default;
  Attributes& operator=(Attributes&&) noexcept = default;
  ~Attributes() = default;

  [[nodiscard]] bool empty() const { return !map_ || map_->empty(); }
  [[nodiscard]] std::size_t size() const { return map_ ? map_->size() : 0; }
  [[nodiscard]] const_iterator begin() const { return map_ ? map_->cbegin() : None().cbegin(); }
  [[nodiscard]] const_iterator end() const { return map_ ? map_->cend() : None().cend(); }
  [[nodiscard]] const_iterator find(std::string_view name) const {
    return map_ ? map_->find(name) : None().cend();
  }
  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != end(); }
  // Throws std::out_of_range for a name it does not hold, as std::map does.
  [[nodiscard]] const std::string& at(std::string_view name) const {
    const auto it = find(name);
    if (it == end()) {
      throw std::out_of_range("no attribute " + std::string(name));
    }
    return it->second;
  }
  // The value of `name`, added empty if it is not there.
  std::string& operator[](std::string_view name) {
    if (!map_) {
      map_ = std::make_unique<Map>();
    }
    auto it = map_->find(name);
    if (it == map_->end()) {
      it = map_->emplace(std::string(name), std::string()).first;
    }
    return it->second;
  }
  friend bool operator==(const Attributes& a, const Attributes& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

private:
  static const Map& None() {
    static const Map kNone;
    return kNone;
  }
  std::unique_ptr<Map> map_;
};

struct Signal {
  std::string name;
  // As the file gives it: for a big-endian signal the position of its most
  // significant bit, counted as bit 7..0 of byte 0, then 15..8 of byte 1, ...
  int startBit = 0;
  int length = 1;
  ByteOrder byteOrder = ByteOrder::LittleEndian;
  bool isSigned = false;
  ValueKind kind = ValueKind::Integer;
  double factor = 1.0;
  double offset = 0.0;
  // [0|0] in a file means no range was given.
  double minimum = 0.0;
  double maximum = 0.0;
  std::string unit;
  std::vector<std::string> receivers;
  std::string comment;
  Attributes attributes;
  // Sorted by raw value, one text per value.
  std::vector<ValueText> values;
  // GenSigStartValue, a raw value.
  std::optional<double> startValue;

  // The signal whose raw value selects this one (an index into the
  // message's signals), or -1 for a signal that is always there.
  int multiplexer = -1;
  int line = 0;
  bool isMultiplexor = false;
  // Never decoded nor encoded: its multiplexors select each other.
  bool leftOut = false;
  std::vector<SelectorRange> selectors;

  // Filled by Database::Finalize for the codec.
  struct Layout {
    // Bits of the first eight bytes: shift of the little-endian (or
    // big-endian) 64-bit word that holds them, and whether it is inside them.
    std::uint8_t shift = 0;
    bool inFirstEight = false;
    // Bytes a frame must have for every bit of the signal.
    std::uint16_t bytesNeeded = 0;
    std::uint64_t mask = 0;
    // For a factor that is 1/n (0.1, 0.001, 0.125): n. Dividing by it gives
    // the double nearest to the decimal value (3 / 10 is 0.3, 3 * 0.1 is
    // 0.30000000000000004). 0: multiply by the factor.
    double divisor = 0;
  } layout;

  [[nodiscard]] bool HasRange() const { return minimum != 0.0 || maximum != 0.0; }
  // The text for `raw`, or null.
  [[nodiscard]] const std::string* TextOf(std::int64_t raw) const;
  // The raw value whose text is `text`, or nothing.
  [[nodiscard]] std::optional<std::int64_t> RawOf(std::string_view text) const;
};

struct Message {
  std::uint32_t id = 0;
  int size = 0;
  int line = 0;
  bool extended = false;
  bool j1939 = false;  // VFrameFormat J1939PG
  bool multiplexed = false;
  std::string name;
  std::string transmitter;
  std::vector<std::string> senders;  // BO_TX_BU_
  std::string comment;
  Attributes attributes;
  std::optional<double> cycleTimeMs;  // GenMsgCycleTime
  std::vector<Signal> signals;
  // Signals in an order where every multiplexor comes before the signals it
  // selects (filled by Database::Finalize).
  std::vector<int> decodeOrder;

  [[nodiscard]] const Signal* FindSignal(std::string_view signalName) const;
  [[nodiscard]] int SignalIndex(std::string_view signalName) const;
};

struct Node {
  std::string name;
  std::string comment;
  Attributes attributes;
};

// BA_DEF_: what an attribute is, for which objects ("" the database, "BU_",
// "BO_", "SG_", "EV_"), its type (INT, HEX, FLOAT, STRING, ENUM) and, for an
// ENUM, its texts; BA_DEF_DEF_ gives the default.
struct AttributeDefinition {
  std::string object;
  std::string name;
  std::string type;
  std::vector<std::string> enumTexts;
  std::optional<std::string> defaultValue;
};

struct Problem {
  int line = 0;  // 0: the file as a whole
  std::string text;
};

// A section the reader does not use: its keyword, how many times it stood in
// the file, and the first line.
struct SkippedSection {
  std::string keyword;
  int count = 0;
  int firstLine = 0;
};

// The parameter group number of a 29-bit J1939 identifier: extended data
// page, data page, PDU format and, for a PDU format of 240 and above, the
// PDU specific byte (below 240 it is a destination address).
//   0CF00400 -> F004 (PDU2), 18EA00F9 -> EA00 (PDU1, destination 00)
[[nodiscard]] constexpr std::uint32_t J1939Pgn(std::uint32_t id) {
  const std::uint32_t pf = (id >> 16) & 0xFFU;
  const std::uint32_t pgn = (id >> 8) & 0x3FFFFU;
  return pf >= 240 ? pgn : (pgn & 0x3FF00U);
}

class Database {
public:
  std::string version;
  std::string comment;
  std::string busType;  // BusType
  Attributes attributes;
  std::vector<Node> nodes;
  std::vector<Message> messages;
  std::map<std::string, std::vector<ValueText>, std::less<>> valueTables;
  std::vector<AttributeDefinition> definitions;
  std::vector<Problem> problems;
  std::vector<SkippedSection> skipped;

  // The message a frame belongs to, or null (see the header comment).
  [[nodiscard]] const Message* Find(std::uint32_t id, bool extended) const {
    const std::uint32_t exact = byId_.First(Key(id, extended));
    if (exact != IndexTable::kNone) return &messages[exact];
    if (!extended || byPgn_.Empty()) return nullptr;
    const std::uint32_t group = byPgn_.First(J1939Pgn(id));
    return group == IndexTable::kNone ? nullptr : &messages[group];
  }
  [[nodiscard]] const Message* FindByName(std::string_view name) const;
  [[nodiscard]] const AttributeDefinition* FindDefinition(std::string_view object,
                                                          std::string_view name) const;
  [[nodiscard]] std::size_t SignalCount() const;

  // Builds the lookup tables and the signals' layouts once every message is
  // in; adds a problem for what cannot be used (a multiplexor chain that
  // selects itself). Run again after changing `messages`.
  void Finalize();

private:
  static constexpr std::uint32_t Key(std::uint32_t id, bool extended) {
    return extended ? (id | 0x80000000U) : id;
  }
  // Message indexes by identifier, by J1939 group and by name (keyed by the
  // name's hash; the message's own name tells which).
  IndexTable byId_;
  IndexTable byPgn_;
  IndexTable byName_;
};

}  // namespace tarvik::signals
