/*
 * Reads and writes the bracketed text elements of the socketcand protocol. ElementReader::Feed
 * cuts a byte stream into the texts between '<' and '>', and ParseElement splits one into words,
 * looks up the verb and runs the WordParser steps in the order that verb's arguments come. Each
 * step consumes words from `next` on, and the first that fails leaves its message as the result's
 * error. The Append and Format functions write elements in the same form.
 */
#include "remote/Socketcand.h"

#include <charconv>

#include "can/Frame.h"

namespace tarvik::remote {
namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The words are views into `text`, which must outlive them. A run of blanks separates once, so no
// word is empty.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && Blank(text[i])) {
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && !Blank(text[i])) {
      ++i;
    }
    if (i > start) {
      words.push_back(text.substr(start, i - start));
    }
  }
  return words;
}

// Shows at most 24 characters of the word, so a long one from the other side can't swell an error
// message.
std::string Quoted(std::string_view word) {
  constexpr std::size_t kShown = 24;
  std::string text;
  text.reserve(kShown + 4);
  text += '\'';
  text.append(word.substr(0, kShown));
  text.append(word.size() > kShown ? "...'" : "'");
  return text;
}

// The whole word must be the number: from_chars stops at the first character that doesn't fit, so
// "12x" fails on `ptr != end`, and a value too big for T fails on `ec`. A "0x" prefix is refused
// too; a minus passes only for a signed T.
template <typename T>
std::optional<T> Number(std::string_view word, int base) {
  T value{};
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, value, base);
  if (word.empty() || ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

// `next` starts at 1 because word 0 is the verb. The messages quote words[0], so `words` must not
// be empty; ParseElement checks that first.
struct WordParser {
  std::vector<std::string_view> words;
  std::size_t next = 1;
  std::string error;

  bool Fail(std::string text) {
    error = std::move(text);
    return false;
  }

  // Eight digits mark an extended frame whatever the value: "123" is standard, "00000123" is
  // extended with the same number. AppendId writes the same widths, so the kind survives a round
  // trip.
  bool Id(Frame& frame) {
    if (next >= words.size()) {
      return Fail(std::string(words[0]) + " needs an identifier");
    }
    const std::string_view w = words[next++];
    const auto id = w.size() <= 8 ? Number<std::uint32_t>(w, 16) : std::nullopt;
    if (!id || *id > kMaxExtendedId) {
      return Fail("not an identifier (hex, at most 1FFFFFFF): " + Quoted(w));
    }
    frame.id = *id;
    frame.extended = w.size() == 8 || *id > kMaxStandardId;
    return true;
  }

  // SECONDS MICROSECONDS, both decimal.
  bool Period(std::int64_t& us) {
    if (next + 1 >= words.size()) {
      return Fail(std::string(words[0]) + " needs seconds and microseconds");
    }
    const auto s = Number<std::uint32_t>(words[next], 10);
    const auto u = Number<std::uint32_t>(words[next + 1], 10);
    // The bounds keep the microseconds below one second and the sum small: "1 500000" becomes
    // 1500000.
    if (!s || !u || *s > 86400U || *u > 999999U) {
      return Fail("not seconds and microseconds: " + Quoted(words[next]) + " " +
                  Quoted(words[next + 1]));
    }
    next += 2;
    us = static_cast<std::int64_t>(*s) * 1000000 + *u;
    return true;
  }

  // LENGTH then that many bytes.
  bool Data(Frame& frame) {
    if (next >= words.size()) {
      return Fail(std::string(words[0]) + " needs a length");
    }
    const auto length = Number<unsigned>(words[next], 16);
    if (!length || *length > 8) {
      return Fail("not a length 0..8: " + Quoted(words[next]));
    }
    ++next;
    // The bytes must use up all the words left, so Data can only be the last argument. The length
    // was limited to 8 above, before anything is stored.
    if (words.size() - next != *length) {
      return Fail("length " + std::to_string(*length) + " but " +
                  std::to_string(words.size() - next) + " data bytes");
    }
    frame.length = static_cast<std::uint8_t>(*length);
    for (unsigned i = 0; i < *length; ++i) {
      const std::string_view w = words[next++];
      const auto b = w.size() <= 2 ? Number<unsigned>(w, 16) : std::nullopt;
      if (!b) {
        return Fail("not a data byte (1 or 2 hex digits): " + Quoted(w));
      }
      frame.data[i] = static_cast<std::uint8_t>(*b);
    }
    return true;
  }

  // Run last, so that surplus words are an error instead of being dropped.
  bool End() {
    return next == words.size() ||
           Fail(std::string(words[0]) + ": unexpected " + Quoted(words[next]));
  }

  // "< frame ID SECONDS.MICROS HEXDATA >" (the data may be absent).
  bool FrameElement(Command& c) {
    if (!Id(c.frame)) {
      return false;
    }
    if (next >= words.size()) {
      return Fail("frame needs a time");
    }
    const std::string_view t = words[next++];
    const std::size_t dot = t.find('.');
    // Without a dot, `dot` is npos and substr takes the whole word: "12" is 12 seconds with an
    // empty fraction, which counts as 0. More than six decimals are refused, not rounded.
    const auto s = Number<std::int64_t>(t.substr(0, dot), 10);
    const std::string_view frac = dot == std::string_view::npos ? "" : t.substr(dot + 1);
    const auto u = frac.empty()       ? std::optional<std::int64_t>(0)
                   : frac.size() <= 6 ? Number<std::int64_t>(frac, 10)
                                      : std::nullopt;
    // Seconds beyond a few hundred thousand years would overflow in
    // microseconds.
    constexpr std::int64_t kMostSeconds = 9'000'000'000'000;
    // The numbers are parsed as signed, so a fraction such as "-5" gets this far and is turned
    // away here.
    if (!s || !u || *s < 0 || *u < 0 || *s > kMostSeconds) {
      return Fail("not a time: " + Quoted(t));
    }
    // The fraction's digits count from the left: in "1.5" the 5 is multiplied by ten five times to
    // 500000, giving 1500000 microseconds.
    std::int64_t scaled = *u;
    for (std::size_t i = frac.size(); i < 6; ++i) {
      scaled *= 10;
    }
    c.timeUs = *s * 1000000 + scaled;
    if (next < words.size()) {
      const std::string_view hex = words[next++];
      // Two digits a byte without blanks between them, so an odd count can't be split; 16 digits
      // fill the 8 bytes.
      if (hex.size() % 2 != 0 || hex.size() > 16) {
        return Fail("not up to 8 data bytes: " + Quoted(hex));
      }
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto b = Number<unsigned>(hex.substr(i, 2), 16);
        if (!b) {
          return Fail("not up to 8 data bytes: " + Quoted(hex));
        }
        c.frame.data[i / 2] = static_cast<std::uint8_t>(*b);
      }
      c.frame.length = static_cast<std::uint8_t>(hex.size() / 2);
    }
    return End();
  }
};

struct VerbName {
  std::string_view name;
  Verb verb;
};

// Matched exactly, letter case included. A verb added here without its own case in ParseElement's
// switch is taken to have no arguments.
constexpr std::array kVerbs = {
    VerbName{"open", Verb::Open},
    VerbName{"rawmode", Verb::RawMode},
    VerbName{"bcmmode", Verb::BcmMode},
    VerbName{"controlmode", Verb::ControlMode},
    VerbName{"isotpmode", Verb::IsotpMode},
    VerbName{"echo", Verb::Echo},
    VerbName{"send", Verb::Send},
    VerbName{"add", Verb::Add},
    VerbName{"update", Verb::Update},
    VerbName{"delete", Verb::Delete},
    VerbName{"filter", Verb::Filter},
    VerbName{"subscribe", Verb::Subscribe},
    VerbName{"unsubscribe", Verb::Unsubscribe},
    VerbName{"frame", Verb::Frame},
    VerbName{"ok", Verb::Ok},
    VerbName{"hi", Verb::Hi},
    VerbName{"error", Verb::Error},
};

constexpr char kHex[] = "0123456789ABCDEF";

void AppendId(std::string& out, const Frame& frame) {
  const int digits = frame.extended ? 8 : 3;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHex[(frame.id >> shift) & 0xFU];
  }
}

}  // namespace

// The state lives in the reader, so an element may arrive split over several calls. Items come out
// in the order of the bytes.
void ElementReader::Feed(std::string_view bytes, std::vector<Item>& out) {
  for (const char c : bytes) {
    if (!inside_) {
      if (c == '<') {
        inside_ = true;
        skipping_ = false;
        garbageTold_ = false;
        current_.clear();
      } else if (!Blank(c) && !garbageTold_) {
        garbageTold_ = true;
        out.push_back({Kind::Garbage, {}});
      }
      continue;
    }
    if (c == '>') {
      inside_ = false;
      // An element being skipped was already told as TooLong, so its end adds nothing.
      if (!skipping_) {
        out.push_back({Kind::Element, current_});
      }
      current_.clear();
      continue;
    }
    // A '<' inside an element means its end was lost: what came so far is handed over as CutShort
    // and a new element starts here, with inside_ still set.
    if (c == '<') {
      if (!skipping_) {
        out.push_back({Kind::CutShort, current_});
      }
      skipping_ = false;
      current_.clear();
      continue;
    }
    if (skipping_) {
      continue;
    }
    // Checked before adding, so exactly kMaxElement characters still pass. One more is told once,
    // and the rest is dropped up to the next '>' or '<'.
    if (current_.size() >= kMaxElement) {
      skipping_ = true;
      current_.clear();
      out.push_back({Kind::TooLong, {}});
      continue;
    }
    current_ += c;
  }
}

// The result holds either a command or an error text. The command's name is copied, so `element`
// may go afterwards.
Parsed ParseElement(std::string_view element) {
  WordParser p{Words(element), 1, {}};
  if (p.words.empty()) {
    return {std::nullopt, "an empty element"};
  }
  const VerbName* found = nullptr;
  for (const VerbName& v : kVerbs) {
    if (v.name == p.words[0]) {
      found = &v;
    }
  }
  if (found == nullptr) {
    return {std::nullopt, "unknown command " + Quoted(p.words[0])};
  }
  Command c;
  c.verb = found->verb;
  bool ok = true;
  switch (c.verb) {
    case Verb::Open:
      if (p.words.size() != 2) {
        return {std::nullopt, "open takes one bus name"};
      }
      c.name = std::string(p.words[1]);
      break;
    case Verb::Error: {
      // The text is cut from the element, not joined from the words, to keep its inner spacing.
      // The first "error" is the verb itself, since only blanks come before it.
      const std::size_t at = element.find("error");
      std::string_view text = element.substr(at + 5);
      while (!text.empty() && Blank(text.front())) {
        text.remove_prefix(1);
      }
      while (!text.empty() && Blank(text.back())) {
        text.remove_suffix(1);
      }
      c.name = std::string(text);
      break;
    }
    case Verb::Send:
    case Verb::Update:
      // The calls follow the order of the words, and && stops at the first failure so that its
      // message isn't overwritten.
      ok = p.Id(c.frame) && p.Data(c.frame) && p.End();
      break;
    case Verb::Add:
    case Verb::Filter:
      // "add 0 100000 123 2 01 02" gives a period of 100000 microseconds, identifier 0x123 and two
      // bytes.
      ok = p.Period(c.periodUs) && p.Id(c.frame) && p.Data(c.frame) && p.End();
      break;
    case Verb::Subscribe:
      ok = p.Period(c.periodUs) && p.Id(c.frame) && p.End();
      break;
    case Verb::Delete:
    case Verb::Unsubscribe:
      ok = p.Id(c.frame) && p.End();
      break;
    case Verb::Frame:
      ok = p.FrameElement(c);
      break;
    default:
      ok = p.End();
      break;
  }
  if (!ok) {
    return {std::nullopt, p.error};
  }
  return {std::move(c), {}};
}

// Appends to `out`, keeping what it holds. A negative time is written as 0.000000, since
// FrameElement refuses a minus.
void AppendFrame(std::string& out, const Frame& frame, std::int64_t timeUs) {
  out += "< frame ";
  AppendId(out, frame);
  out += ' ';
  const std::int64_t seconds = timeUs >= 0 ? timeUs / 1000000 : 0;
  const std::int64_t micros = timeUs >= 0 ? timeUs % 1000000 : 0;
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), seconds).ptr;
  out.append(digits.data(), end);
  out += '.';
  // Always six digits, leading zeros included: 5000 microseconds are "005000", whereas ".5000"
  // would be read back as half a second.
  for (std::int64_t div = 100000; div >= 1; div /= 10) {
    out += static_cast<char>('0' + (micros / div) % 10);
  }
  out += ' ';
  for (std::size_t i = 0; i < frame.length && i < frame.data.size(); ++i) {
    out += kHex[frame.data[i] >> 4];
    out += kHex[frame.data[i] & 0xFU];
  }
  out += " >";
}

// Identifier 0x123 with bytes 01 02 gives "< send 123 2 01 02 >", the length and separate bytes
// that WordParser::Data reads.
std::string FormatSend(const Frame& frame) {
  std::string out = "< send ";
  AppendId(out, frame);
  out += ' ';
  out += kHex[frame.length & 0xFU];
  for (std::size_t i = 0; i < frame.length && i < frame.data.size(); ++i) {
    out += ' ';
    out += kHex[frame.data[i] >> 4];
    out += kHex[frame.data[i] & 0xFU];
  }
  out += " >";
  return out;
}

std::string FormatError(std::string_view text) {
  std::string out = "< error ";
  for (const char c : text) {
    // A bracket in the text would end the element or start a new one in Feed, so "bad <x>" goes
    // out as "bad (x)"; line breaks become blanks.
    out += c == '<' ? '(' : c == '>' ? ')' : (c == '\n' || c == '\r') ? ' ' : c;
  }
  out += " >";
  return out;
}

}  // namespace tarvik::remote
