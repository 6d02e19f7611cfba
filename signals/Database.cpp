#include "signals/Database.h"

#include <algorithm>
#include <cmath>

namespace tarvik::signals {

const std::string* Signal::TextOf(std::int64_t raw) const {
  const auto it = std::lower_bound(values.begin(), values.end(), raw,
                                   [](const ValueText& v, std::int64_t r) { return v.raw < r; });
  return it != values.end() && it->raw == raw ? &it->text : nullptr;
}

std::optional<std::int64_t> Signal::RawOf(std::string_view text) const {
  for (const ValueText& v : values) {
    if (v.text == text) {
      return v.raw;
    }
  }
  return std::nullopt;
}

const Signal* Message::FindSignal(std::string_view signalName) const {
  const int index = SignalIndex(signalName);
  return index < 0 ? nullptr : &signals[static_cast<std::size_t>(index)];
}

int Message::SignalIndex(std::string_view signalName) const {
  for (std::size_t i = 0; i < signals.size(); ++i) {
    if (signals[i].name == signalName) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

const Message* Database::FindByName(std::string_view name) const {
  const std::uint32_t at = byName_.Find(
      IndexTable::NameKey(name), [&](std::uint32_t index) { return messages[index].name == name; });
  return at == IndexTable::kNone ? nullptr : &messages[at];
}

const AttributeDefinition* Database::FindDefinition(std::string_view object,
                                                    std::string_view name) const {
  for (const AttributeDefinition& d : definitions) {
    if (d.object == object && d.name == name) {
      return &d;
    }
  }
  return nullptr;
}

std::size_t Database::SignalCount() const {
  std::size_t count = 0;
  for (const Message& m : messages) {
    count += m.signals.size();
  }
  return count;
}

namespace {

// Where the signal's bits lie. A little-endian signal runs upwards from its
// start bit (bit 0 the lowest of byte 0); a big-endian one runs from its most
// significant bit at the start bit through the bytes in the order they are
// sent. Counting bits in sending order (bit 7 of byte 0 first) makes both a
// contiguous run.
void Lay(Signal& s) {
  Signal::Layout& l = s.layout;
  l.divisor = 0;
  if (s.factor > 0 && s.factor < 1) {
    const double n = std::round(1.0 / s.factor);
    if (n <= 1e15 && 1.0 / n == s.factor) {
      l.divisor = n;
    }
  }
  l.mask = s.length >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << s.length) - 1);
  int lastBit = 0;  // in the numbering the word is shifted by
  if (s.byteOrder == ByteOrder::LittleEndian) {
    lastBit = s.startBit + s.length - 1;
    l.bytesNeeded = static_cast<std::uint16_t>(lastBit / 8 + 1);
    l.inFirstEight = lastBit < 64;
    l.shift = static_cast<std::uint8_t>(l.inFirstEight ? s.startBit : 0);
  } else {
    const int msb = (s.startBit / 8) * 8 + (7 - s.startBit % 8);
    lastBit = msb + s.length - 1;
    l.bytesNeeded = static_cast<std::uint16_t>(lastBit / 8 + 1);
    l.inFirstEight = lastBit < 64;
    l.shift = static_cast<std::uint8_t>(l.inFirstEight ? 63 - lastBit : 0);
  }
}

// Puts `index` and the multiplexors above it into the decode order, the
// highest first, walking up without recursion (a file may chain thousands).
// State: 0 unseen, 1 on the walk, 2 settled. A walk that comes back to
// itself leaves out every signal on it: none of them can ever be selected.
void Visit(Message& m, int index, std::vector<std::uint8_t>& state,
           std::vector<Problem>& problems) {
  std::vector<int> walk;
  int at = index;
  while (at >= 0 && state[static_cast<std::size_t>(at)] == 0) {
    state[static_cast<std::size_t>(at)] = 1;
    walk.push_back(at);
    at = m.signals[static_cast<std::size_t>(at)].multiplexer;
  }
  const bool loop = at >= 0 && state[static_cast<std::size_t>(at)] == 1;
  for (std::size_t k = walk.size(); k-- > 0;) {
    const int step = walk[k];
    state[static_cast<std::size_t>(step)] = 2;
    Signal& s = m.signals[static_cast<std::size_t>(step)];
    if (loop) {
      problems.push_back({s.line, "signal " + s.name + " of message " + m.name +
                                      ": its multiplexors select each other; left out"});
      s.multiplexer = -1;
      s.leftOut = true;
    } else {
      m.decodeOrder.push_back(step);
    }
  }
}

}  // namespace

void Database::Finalize() {
  byId_.Clear();
  byPgn_.Clear();
  byName_.Clear();
  byId_.Reserve(messages.size());
  byName_.Reserve(messages.size());
  for (std::size_t mi = 0; mi < messages.size(); ++mi) {
    Message& m = messages[mi];
    const auto index = static_cast<std::uint32_t>(mi);
    // The first message of an identifier, or of a name, is the one found.
    byId_.Add(Key(m.id, m.extended), index);
    byName_.Add(IndexTable::NameKey(m.name), index);
    if (m.j1939 && m.extended) {
      byPgn_.Add(J1939Pgn(m.id), index);
    }
    m.decodeOrder.clear();
    m.multiplexed = false;
    for (Signal& s : m.signals) {
      Lay(s);
      if (s.multiplexer >= 0) {
        m.multiplexed = true;
      }
    }
    std::vector<std::uint8_t> state(m.signals.size(), 0);
    for (std::size_t si = 0; si < m.signals.size(); ++si) {
      Visit(m, static_cast<int>(si), state, problems);
    }
    // What a left-out multiplexor selects cannot be read either.
    for (const int i : m.decodeOrder) {
      Signal& s = m.signals[static_cast<std::size_t>(i)];
      if (s.leftOut || s.multiplexer < 0) {
        continue;
      }
      if (!m.signals[static_cast<std::size_t>(s.multiplexer)].leftOut) {
        continue;
      }
      problems.push_back({s.line, "signal " + s.name + " of message " + m.name +
                                      ": its multiplexor is left out; left out"});
      s.multiplexer = -1;
      s.leftOut = true;
    }
    std::erase_if(m.decodeOrder,
                  [&m](int i) { return m.signals[static_cast<std::size_t>(i)].leftOut; });
  }
}

}  // namespace tarvik::signals
