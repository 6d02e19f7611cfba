/*
 * Turns the bytes of a DBC file into a Database, and collects what it cannot use as problems with
 * line numbers rather than stopping at the first. LoadDbcFile reads the file for ParseDbc, which
 * brings the text to UTF-8, has ForEachStatement cut it into statements and hands them to one
 * Reader. The Reader picks a method by a statement's first word, and that method reads the rest
 * through a Cursor and fills db and the index tables. Later sections find messages, signals and
 * nodes through those tables, so they must stand after what they name. Finish must run once after
 * the last statement: it ties multiplexed signals to their multiplexors and ends with
 * Database::Finalize.
 */
#include "signals/DbcReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/Utf8.h"
#include "can/Frame.h"

namespace tarvik::signals {

namespace {

// ---- text -----------------------------------------------------------------

// Length of the UTF-8 sequence at `p`, or 0 when it is not a whole, shortest
// sequence of a code point.
std::size_t Utf8Sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  if (c < 0x80) {
    return 1;
  }
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // The length is tested before a continuation byte is read, so a sequence cut off by the end of
  // the text is refused instead of being read past `end`.
  if (static_cast<std::size_t>(end - p) < n) {
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Indexed by the length n: the smallest code point that needs n bytes. C0 80 decodes to 0, which
  // is below 0x80, so it is refused as longer than needed. D800 to DFFF are surrogates, which
  // UTF-8 may not carry.
  static constexpr std::uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// True only when the whole text passes: a single bad byte makes ParseDbc read the entire file as
// code page 1252. An empty text passes.
bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = Utf8Sequence(p, end);
    if (n == 0) {
      return false;
    }
    p += n;
  }
  return true;
}

// Encodes a code point in one to three bytes. There is no four-byte form, so `cp` must be below
// 0x10000; ParseDbc passes single bytes, entries of kCp1252High and U+FFFD, which all are. U+20AC
// becomes E2 82 AC.
void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Code page 1252's letters for 0x80..0x9F; 0 where it has none.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// ---- one statement --------------------------------------------------------

bool IsPunct(char c) {
  // These marks end a word even with no blank before them, so `8|16@1+` reads as 8, |, 16, @ and
  // 1+. The signs are not among them: the byte order with its sign, and a range such as 1-3, each
  // come as one word, and SignalLine and MuxValues rely on that.
  switch (c) {
    case ':':
    case ';':
    case '|':
    case '@':
    case '(':
    case ')':
    case '[':
    case ']':
    case ',':
      return true;
    default:
      return false;
  }
}

// With '\r' as a blank, lines ending in CR LF read like those ending in LF, although
// ForEachStatement cuts at '\n' alone.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// Reads one statement's words, strings and marks from left to right.
class Cursor {
public:
  // The cursor holds a view, and the words it gives are views into the same text, so the text must
  // outlive both.
  explicit Cursor(std::string_view text) : text_(text) {}

  void Skip() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) {
      ++pos_;
    }
  }
  bool AtEnd() {
    Skip();
    return pos_ >= text_.size();
  }
  // The rest, for a statement that ends with ';': true when only ';' and
  // blanks are left.
  bool AtEndOfStatement() {
    Skip();
    if (pos_ < text_.size() && text_[pos_] == ';') {
      ++pos_;
    }
    return AtEnd();
  }
  // Takes the mark if it is next and tells whether it did. Otherwise only blanks are passed, so a
  // caller can try an optional mark and read on.
  bool Mark(char c) {
    Skip();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool PeekMark(char c) {
    Skip();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  bool PeekString() { return PeekMark('"'); }
  // A run of anything but blanks, marks and quotes; empty when none is here.
  std::string_view Word() {
    Skip();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_]) && !IsPunct(text_[pos_]) &&
           text_[pos_] != '"') {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  // A quoted string, with \" and \\ read as the letter after the backslash.
  bool String(std::string& out) {
    // There are two ways to fail. With no quote next, only blanks are passed and `out` stays as it
    // was; with the closing quote missing, the cursor ends at the end of the text and `out` holds
    // what was read. Reader::Comment tells them apart by that.
    Skip();
    if (pos_ >= text_.size() || text_[pos_] != '"') {
      return false;
    }
    ++pos_;
    out.clear();
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') {
        return true;
      }
      // The letter after a backslash is taken whatever it is, so \n gives the letter n and not a
      // line break. A backslash that is the last byte is kept.
      if (c == '\\' && pos_ < text_.size()) {
        out += text_[pos_++];
        continue;
      }
      out += c;
    }
    return false;
  }
  // The next word of a list whose words blanks or commas part; empty at its end.
  std::string_view ListWord() {
    // A comma makes Word come back empty, so it is taken and the search goes on: `A,B C` gives A,
    // B and C, and `A,,B` gives A and B. Another mark, a quote or the end gives the empty word
    // that stops the caller's loop.
    for (;;) {
      const std::string_view w = Word();
      if (!w.empty() || !Mark(',')) {
        return w;
      }
    }
  }
  std::string_view Rest() {
    Skip();
    return text_.substr(pos_);
  }

private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// `w` without the one '+' a number may start with.
std::string_view Unsigned(std::string_view w) {
  // std::from_chars takes a leading '-' but no '+', so the '+' has to go first. Only one goes:
  // `++5` is still refused.
  if (!w.empty() && w[0] == '+') {
    w.remove_prefix(1);
  }
  return w;
}

// All of `w` as a number.
template <typename T>
bool WholeNumber(std::string_view w, T& v) {
  if (w.empty()) {
    return false;
  }
  const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
  // Both tests are needed. from_chars stops without an error at the first character it cannot use,
  // so for `12x` only the end pointer shows that the word was not used up; a number too large for
  // T sets the error code.
  return r.ec == std::errc{} && r.ptr == w.data() + w.size();
}

// from_chars also reads `inf` and `nan`, so callers that need a finite number must test for it, as
// SignalLine and NumberAttribute do.
bool ToDouble(std::string_view w, double& v) {
  return WholeNumber(Unsigned(w), v);
}

// Reads the word straight as a T first, and by way of a double only if that fails. The order
// matters for large values, because a double holds whole numbers exactly only up to 2^53. A
// negative number is refused for an unsigned T.
template <typename T>
bool ToInteger(std::string_view w, T& v) {
  w = Unsigned(w);
  if (WholeNumber(w, v)) {
    return true;
  }
  // "3.0" where a whole number belongs.
  double d = 0;
  // Comparing with the floor refuses 3.5, and NaN too, since NaN differs from itself. Infinity
  // equals its own floor and is stopped by the range instead.
  if (!ToDouble(w, d) || d != std::floor(d) ||
      !(d >= static_cast<double>(std::numeric_limits<T>::min()) &&
        d <= static_cast<double>(std::numeric_limits<T>::max()))) {
    return false;
  }
  v = static_cast<T>(d);
  return true;
}

// Decides whether an unknown first word is a section to count as skipped or something to report.
// `SIG_GROUP_` passes; `Hello` does not, having small letters and no '_' at its end.
bool IsKeywordLike(std::string_view w) {
  if (w.size() < 2 || w.back() != '_') {
    return false;
  }
  return std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
  });
}

// ---- the reader -----------------------------------------------------------

constexpr std::uint32_t kExtendedBit = 0x80000000U;
// The message a file's editor keeps its signals of no message in.
constexpr std::uint32_t kNoMessageId = 0xC0000000U;

// One SG_MUL_VAL_ line, kept until Finish. The message is held as an index because db.messages may
// still grow, which would leave a pointer into it dangling. The two signals are held by name and
// looked up in Finish, when every SG_ line has been read.
struct PendingMux {
  std::size_t message{};
  std::string signal;
  std::string multiplexor;
  std::vector<SelectorRange> ranges;
  int line{};
};

struct PendingAttribute {
  int line;
  std::string name;
  std::string value;
};

// Gathers one file into `db`: Statement is called for each statement in file order, then Finish
// once, after which `db` can be taken away. The state that lasts from one statement to the next is
// the message SG_ lines go to, whether the last BO_ was left out, and whether an NS_ list is open.
class Reader {
public:
  Database db;

  // Counts every problem but lists no more than kMaxProblems, so a text full of errors does not
  // grow the list without end. Finish turns the difference into one closing line.
  void Problem(int line, std::string text) {
    ++problemCount_;
    if (db.problems.size() < kMaxProblems) {
      db.problems.push_back({line, std::move(text)});
    }
  }

  // The first use of a keyword makes its entry with count 1 and its line; later ones only raise
  // the count, so 500 statements of one kind give one entry. The keyword may also be a label such
  // as "CM_ EV_" for a part of a section.
  void Skipped(std::string_view keyword, int line) {
    if (const auto it = skippedIndex_.find(keyword); it != skippedIndex_.end()) {
      ++db.skipped[it->second].count;
      return;
    }
    skippedIndex_.emplace(std::string(keyword), db.skipped.size());
    db.skipped.push_back({std::string(keyword), 1, line});
  }

  // Set by VERSION, NS_, BS_, BU_ and BO_, and by an unknown word shaped like a keyword. While it
  // stays false ParseDbc refuses the text as no DBC.
  bool sawSection = false;

  void Statement(std::string_view text, int line);
  void Finish();

private:
  void Version(Cursor& c, int line);
  void Nodes(Cursor& c);
  void MessageLine(Cursor& c, int line);
  void SignalLine(Cursor& c, int line);
  void Comment(Cursor& c, int line);
  void AttributeDefinitionLine(Cursor& c, int line, bool isDefault);
  void AttributeLine(Cursor& c, int line);
  void Values(Cursor& c, int line);
  void ValueTable(Cursor& c, int line);
  void ValueType(Cursor& c, int line);
  void MuxValues(Cursor& c, int line);
  void Senders(Cursor& c, int line);

  bool ValuePairs(Cursor& c, int line, std::vector<ValueText>& out);
  // The message a later section names by its number, or null (and a problem).
  Message* MessageOf(std::string_view number, int line, std::string_view section);
  Signal* SignalOf(Message& m, std::string_view name, int line, std::string_view section);
  // The signal named by the next two words, its message's number and its name.
  Signal* SignalOf(Cursor& c, int line, std::string_view section);
  Node* NodeOf(std::string_view name);
  [[nodiscard]] const AttributeDefinition* DefinitionOf(std::string_view object,
                                                        std::string_view name) const;

  // Indexes, so that no file, however many of its things it names, costs
  // more than a lookup a name, and a few bytes a message (a hostile file may
  // hold millions): messages by number and by name, and the signals of every
  // message in one table keyed by the message and the name. The names stay
  // in the messages; the tables hold indexes.
  IndexTable byNumber_;
  IndexTable byName_;
  IndexTable signalIndex_;
  std::vector<PendingMux> pendingMux_;
  // The signal's place in its message's list, or -1. One table serves the signals of all messages,
  // so a candidate may belong to another one: the bound keeps the read inside this message's list
  // and the name settles the match. The places hold only while no signal is moved or removed, so
  // Finish does its lookups for a message before it rebuilds that list.
  [[nodiscard]] int SignalIndexOf(std::size_t message, std::string_view name) const {
    const Message& m = db.messages[message];
    const std::uint32_t at = signalIndex_.Find(
        IndexTable::NameKey(name, static_cast<std::uint32_t>(message)), [&](std::uint32_t index) {
          return index < m.signals.size() && m.signals[index].name == name;
        });
    return at == IndexTable::kNone ? -1 : static_cast<int>(at);
  }
  std::map<std::string, std::size_t, std::less<>> nodeIndex_;
  std::map<std::pair<std::string, std::string>, std::size_t> definitionIndex_;
  // One name may be defined for several kinds of object, while BA_DEF_DEF_ gives only the name.
  // Its default therefore goes to every definition listed here.
  std::map<std::string, std::vector<std::size_t>, std::less<>> definitionsByName_;
  std::map<std::string, std::size_t, std::less<>> skippedIndex_;
  std::optional<std::size_t> current_;  // the message SG_ lines belong to
  // True from the start of a BO_ line until its message has been added. The SG_ lines below a
  // message that was left out are then passed over without a problem for each of them.
  bool currentSkipped_ = false;
  bool inNewSymbols_ = false;
  std::size_t problemCount_ = 0;
};

// An empty first word means that the text is blank, which is passed over, or starts with a mark or
// a quote, which is reported. SG_, CM_, BA_, VAL_ and the other sections that lean on earlier ones
// leave sawSection alone.
void Reader::Statement(std::string_view text, int line) {
  Cursor c(text);
  const std::string_view key = c.Word();
  if (key.empty()) {
    if (!c.AtEnd()) {
      Problem(line, "not a DBC statement");
    }
    return;
  }
  // NS_ lists the symbols the file may use, one word a line.
  if (inNewSymbols_) {
    // A word standing alone is an entry of the list, even when it is a section's keyword such as
    // CM_ or BA_. A word with something after it ends the list and is handled below as a
    // statement: `BS_:` reads as the word BS_ with a ':' left over.
    if (c.AtEnd() || (key == "NS_DESC_")) {
      return;
    }
    inNewSymbols_ = false;
  }
  if (key == "VERSION") {
    sawSection = true;
    Version(c, line);
  } else if (key == "NS_") {
    sawSection = true;
    inNewSymbols_ = true;
  } else if (key == "BS_" || key == "BS_:") {
    sawSection = true;
  } else if (key == "BU_" || key == "BU_:") {
    sawSection = true;
    Nodes(c);
  } else if (key == "BO_") {
    sawSection = true;
    MessageLine(c, line);
  } else if (key == "SG_") {
    SignalLine(c, line);
  } else if (key == "CM_") {
    Comment(c, line);
  } else if (key == "BA_DEF_") {
    AttributeDefinitionLine(c, line, false);
  } else if (key == "BA_DEF_DEF_") {
    AttributeDefinitionLine(c, line, true);
  } else if (key == "BA_") {
    AttributeLine(c, line);
  } else if (key == "VAL_") {
    Values(c, line);
  } else if (key == "VAL_TABLE_") {
    ValueTable(c, line);
  } else if (key == "SIG_VALTYPE_") {
    ValueType(c, line);
  } else if (key == "SG_MUL_VAL_") {
    MuxValues(c, line);
  } else if (key == "BO_TX_BU_") {
    Senders(c, line);
  } else if (IsKeywordLike(key)) {
    sawSection = true;
    Skipped(key, line);
  } else {
    Problem(line, "not a DBC statement: starts with \"" +
                      std::string(key.substr(0, std::min<std::size_t>(key.size(), 40))) + "\"");
  }
}

void Reader::Version(Cursor& c, int line) {
  std::string v;
  if (!c.String(v)) {
    Problem(line, "VERSION: no quoted version text");
    return;
  }
  db.version = std::move(v);
}

// A name given twice is added once, so each name in nodeIndex_ leads to one place in db.nodes. The
// ':' may be missing.
void Reader::Nodes(Cursor& c) {
  c.Mark(':');
  for (std::string_view w = c.ListWord(); !w.empty(); w = c.ListWord()) {
    if (nodeIndex_.find(w) == nodeIndex_.end()) {
      nodeIndex_.emplace(std::string(w), db.nodes.size());
      db.nodes.push_back({std::string(w), {}, {}});
    }
  }
}

Node* Reader::NodeOf(std::string_view name) {
  const auto it = nodeIndex_.find(name);
  return it == nodeIndex_.end() ? nullptr : &db.nodes[it->second];
}

// Returns the first definition of this object and name, because emplace keeps an entry that is
// already there, or null when there is none.
const AttributeDefinition* Reader::DefinitionOf(std::string_view object,
                                                std::string_view name) const {
  const auto it = definitionIndex_.find({std::string(object), std::string(name)});
  return it == definitionIndex_.end() ? nullptr : &db.definitions[it->second];
}

// Reads `BO_ number name: length sender`. No message is current until the very end, so each early
// return leaves the SG_ lines that follow without a message to go to. Of two messages with the
// same identifier or the same name, the first stays.
void Reader::MessageLine(Cursor& c, int line) {
  current_.reset();
  currentSkipped_ = true;
  std::uint32_t number = 0;
  const std::string_view numberText = c.Word();
  const std::string_view name = c.Word();
  int size = 0;
  if (!ToInteger(numberText, number) || name.empty() || !c.Mark(':') ||
      !ToInteger(c.Word(), size)) {
    Problem(line, "BO_: expected \"BO_ number name: length sender\"; the message is left out");
    return;
  }
  // Dropped without a problem. currentSkipped_ is already set, so the signals listed under it are
  // passed over too.
  if (number == kNoMessageId) {
    return;
  }
  const std::string_view sender = c.Word();
  Message m;
  // Bit 31 of the file's number marks a 29-bit identifier: 2364539904 is 0x8CF00400, which gives
  // the extended identifier 0x0CF00400.
  m.extended = (number & kExtendedBit) != 0;
  m.id = number & kMaxExtendedId;
  if (!m.extended && m.id > kMaxStandardId) {
    Problem(line, "message " + std::string(name) + ": identifier " + std::to_string(m.id) +
                      " is beyond 11 bits and bit 31 does not mark it as 29-bit; left out");
    return;
  }
  // m.id has already lost bits 29 and 30, so the test has to look at the number itself. Without it
  // 0x40000005 would be taken for identifier 5.
  if ((number & ~kExtendedBit) > kMaxExtendedId) {
    Problem(line, "message " + std::string(name) + ": identifier " + std::to_string(number) +
                      " has bits set beyond 29; left out");
    return;
  }
  if (size < 0 || size > 64) {
    Problem(line, "message " + std::string(name) + ": length " + std::to_string(size) +
                      " is outside 0 to 64 bytes; left out");
    return;
  }
  // Bit 31 stays in the key, so an 11-bit and a 29-bit message may both have the identifier 0x123.
  // MessageOf has to look up with the same kind of key.
  const std::uint32_t key = m.id | (m.extended ? kExtendedBit : 0U);
  if (const std::uint32_t same = byNumber_.First(key); same != IndexTable::kNone) {
    Problem(line, "message " + std::string(name) + ": its identifier is already message " +
                      db.messages[same].name + "'s; left out");
    return;
  }
  const std::uint32_t nameKey = IndexTable::NameKey(name);
  if (const std::uint32_t same = byName_.Find(
          nameKey, [&](std::uint32_t index) { return db.messages[index].name == name; });
      same != IndexTable::kNone) {
    Problem(line, "message " + std::string(name) + ": the name is already used on line " +
                      std::to_string(db.messages[same].line) + "; left out");
    return;
  }
  m.name = std::string(name);
  m.size = size;
  m.transmitter = std::string(sender);
  m.line = line;
  // This is the place the message will take at the push_back below. Both tables and current_ refer
  // to it, so nothing in between may return or add another message.
  const auto index = static_cast<std::uint32_t>(db.messages.size());
  byName_.Add(nameKey, index);
  byNumber_.Add(key, index);
  current_ = db.messages.size();
  currentSkipped_ = false;
  db.messages.push_back(std::move(m));
}

// Reads one SG_ line and adds the signal only after every test has passed, so a refused line
// leaves the message's list as it was. `SG_ Speed m2 : 8|16@1+ (0.1,0) [0|250] "km/h" A,B` gives a
// little-endian unsigned signal of 16 bits from bit 8, selected at 2, with the receivers A and B.
void Reader::SignalLine(Cursor& c, int line) {
  if (!current_) {
    if (!currentSkipped_) {
      Problem(line, "SG_ outside a message (no BO_ before it)");
    }
    return;
  }
  Message& m = db.messages[*current_];
  const std::string_view name = c.Word();
  if (name.empty()) {
    Problem(line, "SG_: no signal name");
    return;
  }
  const std::string sname(name);
  auto bad = [&](const std::string& why) {
    Problem(line, "signal " + sname + " of message " + m.name + ": " + why + "; left out");
  };
  Signal s;
  s.name = sname;
  s.line = line;
  // An optional multiplexing word before ':': M, mN or mNM.
  if (!c.PeekMark(':')) {
    const std::string_view mux = c.Word();
    if (mux == "M") {
      s.isMultiplexor = true;
    } else if (mux.size() >= 2 && mux[0] == 'm') {
      std::string_view digits = mux.substr(1);
      // `m5M` is both things: selected at 5 and itself a multiplexor for others. Taking the M off
      // first leaves `5` to be read as the number; `mM` leaves nothing and is refused.
      if (digits.back() == 'M') {
        s.isMultiplexor = true;
        digits.remove_suffix(1);
      }
      std::uint64_t value = 0;
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (digits.empty() || r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) {
        bad("multiplexing \"" + std::string(mux) + "\" is not M, mN or mNM");
        return;
      }
      // Selected by the message's M signal (Finish finds it) at this value.
      s.selectors = {{value, value}};
    } else {
      bad("expected ':' after the name");
      return;
    }
  }
  int start = 0;
  int length = 0;
  double factor = 0;
  double offset = 0;
  double minimum = 0;
  double maximum = 0;
  // The chain moves the cursor along as it tests, so its order is the order of the line, and it
  // stops at the first part that does not fit. The two chains below work the same way.
  if (!c.Mark(':') || !ToInteger(c.Word(), start) || !c.Mark('|') || !ToInteger(c.Word(), length) ||
      !c.Mark('@')) {
    bad("expected \": start|length@order sign\"");
    return;
  }
  const std::string_view orderSign = c.Word();
  if (orderSign.size() != 2 || (orderSign[0] != '0' && orderSign[0] != '1') ||
      (orderSign[1] != '+' && orderSign[1] != '-')) {
    bad("byte order and sign \"" + std::string(orderSign) + "\" are not 0 or 1 and + or -");
    return;
  }
  if (!c.Mark('(') || !ToDouble(c.Word(), factor) || !c.Mark(',') || !ToDouble(c.Word(), offset) ||
      !c.Mark(')')) {
    bad("expected \"(factor,offset)\"");
    return;
  }
  if (!c.Mark('[') || !ToDouble(c.Word(), minimum) || !c.Mark('|') ||
      !ToDouble(c.Word(), maximum) || !c.Mark(']')) {
    bad("expected \"[minimum|maximum]\"");
    return;
  }
  if (!c.String(s.unit)) {
    bad("expected the unit in quotes");
    return;
  }
  for (std::string_view r = c.ListWord(); !r.empty(); r = c.ListWord()) {
    s.receivers.emplace_back(r);
  }
  // ListWord stops at any mark but a comma, so whatever is left here, even a ';', makes the line
  // refused.
  if (!c.AtEnd()) {
    bad("unexpected text after the receivers");
    return;
  }
  // Length and start bit are bounded before they are added together: they come from the text, and
  // start + length - 1 could overflow an int otherwise. Database::Finalize also shifts by these
  // values.
  if (length < 1 || length > 64) {
    bad("length " + std::to_string(length) + " is outside 1 to 64 bits");
    return;
  }
  if (start < 0 || start >= 512) {
    bad("start bit " + std::to_string(start) + " is outside the 64 bytes a frame can have");
    return;
  }
  s.startBit = start;
  s.length = length;
  s.byteOrder = orderSign[0] == '1' ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
  s.isSigned = orderSign[1] == '-';
  if (!std::isfinite(factor) || !std::isfinite(offset) || !std::isfinite(minimum) ||
      !std::isfinite(maximum)) {
    bad("factor, offset, minimum and maximum must be finite numbers");
    return;
  }
  if (factor == 0) {
    bad("factor 0 gives every raw value the same physical value");
    return;
  }
  s.factor = factor;
  s.offset = offset;
  s.minimum = minimum;
  s.maximum = maximum;
  // The byte holding the signal's last bit, by the same count as in Database::Finalize.
  // Little-endian, start 12 and length 8: 19 / 8 is byte 2. Big-endian counts in sending order:
  // start 7 and length 16 ends at bit 15, byte 1, while start 0 is already bit 7 in that count, so
  // length 2 ends at bit 8, also byte 1.
  const int lastByte = s.byteOrder == ByteOrder::LittleEndian
                           ? (start + length - 1) / 8
                           : ((start / 8) * 8 + (7 - start % 8) + length - 1) / 8;
  if (lastByte >= 64) {
    bad("its bits run beyond the 64 bytes a frame can have");
    return;
  }
  // Reported, but the signal is kept: a message of 8 bytes has bytes 0 to 7, so a last byte of 8
  // is the first that lies outside it.
  if (lastByte >= m.size) {
    Problem(line, "signal " + sname + " of message " + m.name + ": its bits run beyond the " +
                      std::to_string(m.size) +
                      " bytes of the message; it is read only from longer frames");
  }
  if (SignalIndexOf(*current_, sname) >= 0) {
    bad("message " + m.name + " already has a signal of that name");
    return;
  }
  // The number stored is the place the push_back below fills, so the size must be taken before it.
  signalIndex_.Add(IndexTable::NameKey(sname, static_cast<std::uint32_t>(*current_)),
                   static_cast<std::uint32_t>(m.signals.size()));
  m.signals.push_back(std::move(s));
}

// The pointer leads into db.messages, whose elements move when a BO_ line adds a message. It is
// good for the statement at hand and must not be kept.
Message* Reader::MessageOf(std::string_view number, int line, std::string_view section) {
  std::uint32_t n = 0;
  if (!ToInteger(number, n)) {
    Problem(line,
            std::string(section) + ": \"" + std::string(number) + "\" is not a message number");
    return nullptr;
  }
  const std::uint32_t key = (n & kExtendedBit) ? n : (n & kMaxExtendedId);
  const std::uint32_t at = byNumber_.First(key);
  if (at == IndexTable::kNone) {
    // MessageLine drops the message of this number without a word, so comments and attributes that
    // refer to it are passed over just as quietly.
    if (n != kNoMessageId) {
      Problem(line, std::string(section) + ": no message " + std::to_string(n));
    }
    return nullptr;
  }
  return &db.messages[at];
}

// `m` must be an element of db.messages, not a copy: its index, which is part of the signal
// table's key, is worked out from its address.
Signal* Reader::SignalOf(Message& m, std::string_view name, int line, std::string_view section) {
  const int index = SignalIndexOf(static_cast<std::size_t>(&m - db.messages.data()), name);
  if (index >= 0) {
    return &m.signals[static_cast<std::size_t>(index)];
  }
  Problem(line,
          std::string(section) + ": message " + m.name + " has no signal " + std::string(name));
  return nullptr;
}

Signal* Reader::SignalOf(Cursor& c, int line, std::string_view section) {
  Message* m = MessageOf(c.Word(), line, section);
  return m == nullptr ? nullptr : SignalOf(*m, c.Word(), line, section);
}

// First finds where the text belongs, then reads it into a string of its own and stores it last,
// so an unknown object or a missing quote changes nothing. A second comment for the same object
// replaces the first.
void Reader::Comment(Cursor& c, int line) {
  std::string text;
  if (c.PeekString()) {
    if (!c.String(text)) {
      Problem(line, "CM_: the comment's quote is not closed");
      return;
    }
    db.comment = std::move(text);
    return;
  }
  const std::string_view kind = c.Word();
  std::string* target = nullptr;
  if (kind == "BU_") {
    const std::string_view node = c.Word();
    if (Node* n = NodeOf(node)) {
      target = &n->comment;
    }
    if (target == nullptr) {
      Problem(line, "CM_ BU_: no node " + std::string(node));
      return;
    }
  } else if (kind == "BO_") {
    Message* m = MessageOf(c.Word(), line, "CM_ BO_");
    if (m == nullptr) {
      return;
    }
    target = &m->comment;
  } else if (kind == "SG_") {
    Signal* s = SignalOf(c, line, "CM_ SG_");
    if (s == nullptr) {
      return;
    }
    target = &s->comment;
  } else if (kind == "EV_") {
    Skipped("CM_ EV_", line);
    return;
  } else {
    Problem(line, "CM_: \"" + std::string(kind) + "\" is not BU_, BO_, SG_ or EV_");
    return;
  }
  if (!c.String(text)) {
    // String leaves `text` empty when no quote is next, and leaves there what it has read when the
    // closing quote is missing; the two messages are chosen by that.
    Problem(line, c.PeekString() || text.empty() ? "CM_: expected the comment in quotes"
                                                 : "CM_: the comment's quote is not closed");
    return;
  }
  *target = std::move(text);
}

// BA_DEF_ adds a definition; BA_DEF_DEF_ sets the default on the definitions of that name read so
// far. A default that stands before its definition finds none and is reported.
void Reader::AttributeDefinitionLine(Cursor& c, int line, bool isDefault) {
  if (isDefault) {
    std::string name;
    std::string value;
    if (!c.String(name)) {
      Problem(line, "BA_DEF_DEF_: expected the attribute's name in quotes");
      return;
    }
    // The default may be a quoted text or a bare number. Both are kept as text, and
    // NumberAttribute reads it as a number where one is needed.
    if (c.PeekString()) {
      c.String(value);
    } else {
      value = std::string(c.Word());
    }
    const auto defined = definitionsByName_.find(name);
    if (defined != definitionsByName_.end()) {
      for (const std::size_t i : defined->second) {
        db.definitions[i].defaultValue = value;
      }
    } else {
      Problem(line, "BA_DEF_DEF_: no attribute \"" + name + "\" is defined");
    }
    return;
  }
  AttributeDefinition d;
  // With the name's quote coming straight away, the object stays empty, which makes it an
  // attribute of the database itself.
  if (!c.PeekString()) {
    d.object = std::string(c.Word());
  }
  if (!d.object.empty() && d.object != "BU_" && d.object != "BO_" && d.object != "SG_" &&
      d.object != "EV_") {
    Problem(line, "BA_DEF_: \"" + d.object + "\" is not BU_, BO_, SG_ or EV_");
    return;
  }
  if (!c.String(d.name)) {
    Problem(line, "BA_DEF_: expected the attribute's name in quotes");
    return;
  }
  d.type = std::string(c.Word());
  if (d.type == "ENUM") {
    std::string text;
    // The order of the texts has to be kept, because AttributeLine takes the number in a BA_ line
    // as an index from 0: with "A","B" the value 1 means B.
    while (c.String(text)) {
      d.enumTexts.push_back(text);
      if (!c.Mark(',')) {
        break;
      }
    }
  } else if (d.type != "INT" && d.type != "HEX" && d.type != "FLOAT" && d.type != "STRING") {
    Problem(line, "BA_DEF_ \"" + d.name + "\": type \"" + d.type +
                      "\" is not INT, HEX, FLOAT, STRING or ENUM");
    return;
  }
  // What follows the type of an INT, HEX, FLOAT or STRING, such as its limits, is not read. For a
  // second definition of the same object and name this table keeps the first, while
  // definitionsByName_ lists both.
  definitionIndex_.emplace(std::make_pair(d.object, d.name), db.definitions.size());
  definitionsByName_[d.name].push_back(db.definitions.size());
  db.definitions.push_back(std::move(d));
}

// Finds whose attributes are meant, reads the value, turns an ENUM's number into its text and
// stores the result last, so a reported problem leaves the object unchanged. With the texts
// "A","B" defined for BO_, `BA_ "X" BO_ 100 1;` stores B on message 100. A later line for the same
// attribute replaces the value.
void Reader::AttributeLine(Cursor& c, int line) {
  std::string name;
  if (!c.String(name)) {
    Problem(line, "BA_: expected the attribute's name in quotes");
    return;
  }
  Attributes* target = &db.attributes;
  std::string object;
  std::string_view unquoted;
  if (!c.PeekString()) {
    const std::string_view kind = c.Word();
    if (kind == "BU_") {
      object = "BU_";
      const std::string_view node = c.Word();
      Node* n = NodeOf(node);
      target = n == nullptr ? nullptr : &n->attributes;
      if (target == nullptr) {
        Problem(line, "BA_ \"" + name + "\": no node " + std::string(node));
        return;
      }
    } else if (kind == "BO_") {
      object = "BO_";
      Message* m = MessageOf(c.Word(), line, "BA_ \"" + name + "\"");
      if (m == nullptr) {
        return;
      }
      target = &m->attributes;
    } else if (kind == "SG_") {
      object = "SG_";
      Signal* s = SignalOf(c, line, "BA_ \"" + name + "\"");
      if (s == nullptr) {
        return;
      }
      target = &s->attributes;
    } else if (kind == "EV_") {
      Skipped("BA_ EV_", line);
      return;
    } else {
      // No object: the word is the database's own value, BA_ "BusType" CAN;
      unquoted = kind;
    }
  }
  std::string value(unquoted);
  if (value.empty() && c.PeekString()) {
    c.String(value);
  } else if (value.empty()) {
    value = std::string(c.Word());
  }
  // An empty text in quotes counts as a missing value: it is reported and nothing is stored.
  if (value.empty()) {
    Problem(line, "BA_ \"" + name + "\": no value");
    return;
  }
  // An ENUM's value is the number of its text.
  if (const AttributeDefinition* def = DefinitionOf(object, name);
      def != nullptr && def->type == "ENUM") {
    std::size_t index = 0;
    // A value that is no whole number is kept as it stands, so an ENUM may also be given by its
    // text. That text is not compared with the defined ones.
    if (ToInteger(value, index)) {
      if (index >= def->enumTexts.size()) {
        Problem(line, "BA_ \"" + name + "\": " + value + " is not one of its " +
                          std::to_string(def->enumTexts.size()) + " texts");
        return;
      }
      value = def->enumTexts[index];
    }
  }
  (*target)[name] = std::move(value);
}

// Reads pairs of number and text up to the ';' or the end and leaves them sorted by raw value, as
// the binary search in Signal::TextOf needs. On false a problem has been reported and `out` may
// hold part of the pairs, so Values and ValueTable read into a list of their own and store it only
// on true.
bool Reader::ValuePairs(Cursor& c, int line, std::vector<ValueText>& out) {
  out.clear();
  while (!c.PeekMark(';') && !c.AtEnd()) {
    const std::string_view number = c.Word();
    std::int64_t raw = 0;
    std::string text;
    if (!ToInteger(number, raw)) {
      // Raw values up to 2^64 - 1 for unsigned 64-bit signals.
      std::uint64_t big = 0;
      if (!ToInteger(number, big)) {
        Problem(line,
                "value table: \"" + std::string(number.substr(0, 40)) + "\" is not a whole number");
        return false;
      }
      // The bits stay the same: 18446744073709551615 is stored as -1.
      raw = static_cast<std::int64_t>(big);
    }
    if (!c.String(text)) {
      Problem(line, "value table: expected a text in quotes after " + std::string(number));
      return false;
    }
    out.push_back({raw, std::move(text)});
  }
  // The sort must be stable: of two texts for one value the earlier then stays in front, and that
  // is the one std::unique keeps. 1 "A" 0 "B" 1 "C" becomes 0 "B", 1 "A".
  std::stable_sort(out.begin(), out.end(),
                   [](const ValueText& a, const ValueText& b) { return a.raw < b.raw; });
  // One text per value: the first given stays.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const ValueText& a, const ValueText& b) { return a.raw == b.raw; }),
            out.end());
  return true;
}

void Reader::Values(Cursor& c, int line) {
  const std::string_view first = c.Word();
  std::uint32_t number = 0;
  if (!ToInteger(first, number)) {
    // VAL_ of an environment variable: VAL_ name 0 "Off" ... ;
    Skipped("VAL_ (environment variable)", line);
    return;
  }
  Message* m = MessageOf(first, line, "VAL_");
  if (m == nullptr) {
    return;
  }
  Signal* s = SignalOf(*m, c.Word(), line, "VAL_");
  if (s == nullptr) {
    return;
  }
  // A further VAL_ line for the signal replaces the whole list, while one that cannot be read
  // leaves the list it has.
  std::vector<ValueText> values;
  if (!ValuePairs(c, line, values)) {
    return;
  }
  s->values = std::move(values);
}

void Reader::ValueTable(Cursor& c, int line) {
  const std::string_view name = c.Word();
  if (name.empty()) {
    Problem(line, "VAL_TABLE_: no name");
    return;
  }
  std::vector<ValueText> values;
  if (!ValuePairs(c, line, values)) {
    return;
  }
  // Stored under its name only, with a later table of the same name replacing the earlier; no
  // signal is tied to it here.
  db.valueTables[std::string(name)] = std::move(values);
}

// A float kind is set only when the signal has exactly that many bits, so the SG_ line must have
// been read before. On a mismatch the kind is left as it is, Integer unless an earlier line
// changed it.
void Reader::ValueType(Cursor& c, int line) {
  Signal* s = SignalOf(c, line, "SIG_VALTYPE_");
  if (s == nullptr) {
    return;
  }
  c.Mark(':');
  const std::string_view type = c.Word();
  if (type == "0") {
    s->kind = ValueKind::Integer;
  } else if (type == "1" && s->length == 32) {
    s->kind = ValueKind::Float32;
  } else if (type == "2" && s->length == 64) {
    s->kind = ValueKind::Float64;
  } else {
    Problem(line, "SIG_VALTYPE_: signal " + s->name + " of " + std::to_string(s->length) +
                      " bits cannot be of type " + std::string(type) +
                      " (1: 32-bit float, 2: 64-bit float); read as an integer");
  }
}

// Only the message is looked up now; the two signal names wait for Finish. `SG_MUL_VAL_ 100 S M
// 1-3, 7-7;` gives the ranges 1 to 3 and 7 to 7. One range that cannot be read drops the whole
// line.
void Reader::MuxValues(Cursor& c, int line) {
  const std::string_view number = c.Word();
  Message* m = MessageOf(number, line, "SG_MUL_VAL_");
  if (m == nullptr) {
    return;
  }
  PendingMux p;
  p.message = static_cast<std::size_t>(m - db.messages.data());
  p.signal = std::string(c.Word());
  p.multiplexor = std::string(c.Word());
  p.line = line;
  while (!c.PeekMark(';') && !c.AtEnd()) {
    const std::string_view range = c.Word();
    // A single value must be written as a range too: `7-7` is taken, a bare `7` is refused for
    // having no dash.
    const auto dash = range.find('-');
    SelectorRange r;
    if (dash == std::string_view::npos || !ToInteger(range.substr(0, dash), r.low) ||
        !ToInteger(range.substr(dash + 1), r.high) || r.low > r.high) {
      Problem(line,
              "SG_MUL_VAL_: \"" + std::string(range.substr(0, 40)) + "\" is not a range low-high");
      return;
    }
    p.ranges.push_back(r);
    c.Mark(',');
  }
  if (p.signal.empty() || p.multiplexor.empty() || p.ranges.empty()) {
    Problem(line, "SG_MUL_VAL_: expected \"number signal multiplexor low-high, ...;\"");
    return;
  }
  pendingMux_.push_back(std::move(p));
}

void Reader::Senders(Cursor& c, int line) {
  Message* m = MessageOf(c.Word(), line, "BO_TX_BU_");
  if (m == nullptr) {
    return;
  }
  c.Mark(':');
  for (std::string_view w = c.ListWord(); !w.empty(); w = c.ListWord()) {
    m->senders.emplace_back(w);
  }
}

// An attribute's own value, else its definition's default (`d` may be null).
std::optional<double> NumberAttribute(const Attributes& own, std::string_view name,
                                      const AttributeDefinition* d) {
  // An attribute of its own wins even when it is not a finite number: the result is then nothing,
  // not the default.
  std::string_view text;
  if (const auto it = own.find(name); it != own.end()) {
    text = it->second;
  } else if (d != nullptr && d->defaultValue) {
    text = *d->defaultValue;
  } else {
    return std::nullopt;
  }
  double v = 0;
  if (!ToDouble(text, v) || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// The attribute's own text, else the default, else an empty string. Where the definition stood
// before the value, an ENUM's number has already become its text in AttributeLine.
std::string TextAttribute(const Attributes& own, std::string_view name,
                          const AttributeDefinition* d) {
  if (const auto it = own.find(name); it != own.end()) {
    return it->second;
  }
  if (d == nullptr || !d->defaultValue) {
    return {};
  }
  return *d->defaultValue;
}

// Does what needs the whole file: takes the known attributes over into fields, ties each
// multiplexed signal to its multiplexor, gives back spare room and has Database::Finalize build
// the lookups. Leaving out signals moves the ones behind them, so signalIndex_ no longer fits such
// a message afterwards.
void Reader::Finish() {
  db.busType = TextAttribute(db.attributes, "BusType", DefinitionOf("", "BusType"));
  const AttributeDefinition* cycleTime = DefinitionOf("BO_", "GenMsgCycleTime");
  const AttributeDefinition* frameFormat = DefinitionOf("BO_", "VFrameFormat");
  const AttributeDefinition* startValue = DefinitionOf("SG_", "GenSigStartValue");
  // The SG_MUL_VAL_ lines by message, in the order they stood.
  std::vector<std::size_t> muxOrder(pendingMux_.size());
  for (std::size_t i = 0; i < muxOrder.size(); ++i) {
    muxOrder[i] = i;
  }
  // Sorting lets the loop below walk the lines once, alongside the messages, instead of searching
  // all of them for each message. It is stable because the order within a message counts: the last
  // line for a signal names its multiplexor.
  std::stable_sort(muxOrder.begin(), muxOrder.end(), [this](std::size_t a, std::size_t b) {
    return pendingMux_[a].message < pendingMux_[b].message;
  });
  std::size_t nextMux = 0;
  for (std::size_t mi = 0; mi < db.messages.size(); ++mi) {
    Message& m = db.messages[mi];
    m.cycleTimeMs = NumberAttribute(m.attributes, "GenMsgCycleTime", cycleTime);
    // The default counts as well, so one BA_DEF_DEF_ line can mark every 29-bit message that has
    // no value of its own.
    m.j1939 = m.extended && TextAttribute(m.attributes, "VFrameFormat", frameFormat) == "J1939PG";
    for (Signal& s : m.signals) {
      s.startValue = NumberAttribute(s.attributes, "GenSigStartValue", startValue);
    }
    const auto indexOf = [this, mi](const std::string& name) { return SignalIndexOf(mi, name); };

    // Multiplexing by name first: mN is selected by the message's M signal
    // (SignalLine gave it its value as its selector); SG_MUL_VAL_ then names
    // the multiplexor and values itself.
    const std::size_t muxFrom = nextMux;
    // The lines are sorted by message, so those of this one are the run from muxFrom up to
    // nextMux. nextMux only moves forward and is where the next message's run begins.
    while (nextMux < muxOrder.size() && pendingMux_[muxOrder[nextMux]].message == mi) {
      ++nextMux;
    }
    const bool anyPlain = std::any_of(m.signals.begin(), m.signals.end(),
                                      [](const Signal& s) { return !s.selectors.empty(); });
    if (!anyPlain && muxFrom == nextMux) {
      continue;  // nothing multiplexed: nothing to find or leave out
    }
    // For each signal, `plain` tells whether it was written mN or mNM, and `switchOf` holds its
    // multiplexor's name, empty for none. Names are used because places shift when signals are
    // left out further down.
    std::vector<bool> plain(m.signals.size(), false);
    std::vector<std::string> switchOf(m.signals.size());
    std::string plainMultiplexor;
    for (std::size_t si = 0; si < m.signals.size(); ++si) {
      const Signal& s = m.signals[si];
      plain[si] = !s.selectors.empty();
      // The multiplexor for the mN signals is the first one written as a plain M. An mNM signal is
      // itself selected by another and does not count.
      if (s.isMultiplexor && !plain[si] && plainMultiplexor.empty()) {
        plainMultiplexor = s.name;
      }
    }
    for (std::size_t si = 0; si < m.signals.size(); ++si) {
      if (plain[si]) {
        switchOf[si] = plainMultiplexor;
      }
    }
    std::vector<bool> hasExtended(m.signals.size(), false);
    for (std::size_t k = muxFrom; k < nextMux; ++k) {
      const PendingMux& p = pendingMux_[muxOrder[k]];
      const int si = indexOf(p.signal);
      const int mux = indexOf(p.multiplexor);
      if (si < 0 || mux < 0) {
        Problem(p.line, "SG_MUL_VAL_: message " + m.name + " has no signal " +
                            (si < 0 ? p.signal : p.multiplexor));
        continue;
      }
      if (si == mux) {
        Problem(p.line, "SG_MUL_VAL_: signal " + p.signal + " cannot select itself");
        continue;
      }
      if (!m.signals[static_cast<std::size_t>(mux)].isMultiplexor) {
        Problem(p.line, "SG_MUL_VAL_: " + p.multiplexor + " is not a multiplexor (M or mNM)");
        continue;
      }
      auto& ranges = m.signals[static_cast<std::size_t>(si)].selectors;
      // The first SG_MUL_VAL_ line for a signal replaces the value from its mN; later ones add to
      // the ranges. A signal written m0 with lines giving 1-3 and 7-7 ends with those two ranges,
      // and 0 no longer selects it.
      if (!hasExtended[static_cast<std::size_t>(si)]) {
        ranges.clear();
      }
      hasExtended[static_cast<std::size_t>(si)] = true;
      ranges.insert(ranges.end(), p.ranges.begin(), p.ranges.end());
      switchOf[static_cast<std::size_t>(si)] = p.multiplexor;
    }
    // A multiplexed signal with no multiplexor to select it cannot be read.
    std::vector<Signal> kept;
    kept.reserve(m.signals.size());
    std::vector<std::string> keptSwitch;
    keptSwitch.reserve(m.signals.size());
    for (std::size_t si = 0; si < m.signals.size(); ++si) {
      const bool selected = plain[si] || hasExtended[si];
      if (selected && switchOf[si].empty()) {
        Problem(m.signals[si].line, "signal " + m.signals[si].name + " of message " + m.name +
                                        ": multiplexed, but the message has no multiplexor "
                                        "(M); left out");
        continue;
      }
      // The two lists must grow together: a place in keptSwitch speaks of the signal at the same
      // place in `kept`.
      kept.push_back(std::move(m.signals[si]));
      keptSwitch.push_back(std::move(switchOf[si]));
    }
    m.signals = std::move(kept);
    std::unordered_map<std::string, int> keptIndex;
    // Places are counted anew in the kept list, since leaving a signal out moves those behind it:
    // of A, B and C without B, C goes from 2 to 1. Signal::multiplexer has to hold the new place.
    for (std::size_t si = 0; si < m.signals.size(); ++si) {
      keptIndex.emplace(m.signals[si].name, static_cast<int>(si));
    }
    for (std::size_t si = 0; si < m.signals.size(); ++si) {
      if (keptSwitch[si].empty()) {
        continue;
      }
      const auto it = keptIndex.find(keptSwitch[si]);
      if (it != keptIndex.end()) {
        m.signals[si].multiplexer = it->second;
        continue;
      }
      // Its multiplexor was left out: nothing can select it.
      Problem(m.signals[si].line, "signal " + m.signals[si].name + " of message " + m.name +
                                      ": its multiplexor " + keptSwitch[si] +
                                      " is left out; left out");
      // Unlike the signals dropped above, this one stays in the message, but Finalize takes it out
      // of the decode order.
      m.signals[si].leftOut = true;
    }
  }
  // No room left over from growing (the lists grow by doubling, and how many
  // messages a file holds is known only once it is read): a file of millions
  // of small messages would keep half as much again as it needs.
  for (Message& m : db.messages) {
    if (m.signals.capacity() > m.signals.size()) {
      m.signals.shrink_to_fit();
    }
  }
  if (db.messages.capacity() > db.messages.size()) {
    db.messages.shrink_to_fit();
  }
  // Finalize adds what it finds; the list keeps its bound all the same.
  const std::size_t listedBefore = db.problems.size();
  db.Finalize();
  // Finalize writes straight into db.problems and not through Problem, so what it added is counted
  // here.
  problemCount_ += db.problems.size() - listedBefore;
  if (db.problems.size() > kMaxProblems) {
    db.problems.resize(kMaxProblems);
  }
  // One last line tells how many are missing: were the bound 1000, 1200 problems would end in "200
  // more problems not listed". The list may thus be one longer than kMaxProblems.
  if (problemCount_ > db.problems.size()) {
    db.problems.push_back(
        {0, std::to_string(problemCount_ - db.problems.size()) + " more problems not listed"});
  }
}

// The statements of the text, each with its first line's number. A comment
// in quotes may run over several lines; a quote that is not closed within
// kLongestComment bytes leaves its first line alone to be reported.
constexpr std::size_t kLongestComment = 1 << 20;

template <typename Each>
void ForEachStatement(std::string_view text, Each&& each) {
  std::size_t pos = 0;
  int line = 0;
  // Each turn handles one statement: `end` is where its line ends, `next` where the following one
  // begins, and `lines` how many lines it takes up. A last line without '\n' puts `next` beyond
  // the text, which ends the loop.
  while (pos < text.size()) {
    ++line;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view one = text.substr(pos, end - pos);
    std::size_t next = end + 1;
    int lines = 1;
    std::size_t first = 0;
    while (first < one.size() && IsSpace(one[first])) {
      ++first;
    }
    if (one.substr(first, 4) == "CM_ " || one.substr(first, 4) == "CM_\t") {
      // Count quotes (skipping escaped ones) up to where the comment closes.
      auto open = [](std::string_view s, bool inside) {
        // Tells whether a quote is open at the end of `s`, given whether one was open at its
        // start, so the state can be carried from line to line. A backslash counts only inside
        // quotes and takes the next letter with it, as in Cursor::String, so both agree on where a
        // comment closes.
        for (std::size_t i = 0; i < s.size(); ++i) {
          if (inside && s[i] == '\\') {
            ++i;
          } else if (s[i] == '"') {
            inside = !inside;
          }
        }
        return inside;
      };
      bool inside = open(one, false);
      std::size_t scan = next;
      int extra = 0;
      while (inside && scan < text.size() && scan - pos < kLongestComment) {
        std::size_t e = text.find('\n', scan);
        if (e == std::string_view::npos) {
          e = text.size();
        }
        inside = open(text.substr(scan, e - scan), inside);
        ++extra;
        scan = e + 1;
      }
      if (!inside) {
        // `scan` is one past the '\n' of the comment's last line, so stepping back by one gives
        // that line's end. If the text ends without '\n', `scan` is text.size() + 1 and `stop` is
        // the text's end. For a comment on one line nothing changes.
        const std::size_t stop = std::min(scan, text.size() + 1) - 1;
        one = text.substr(pos, stop - pos);
        next = stop + 1;
        lines += extra;
      }
    }
    each(one, line);
    line += lines - 1;
    pos = next;
  }
}

}  // namespace

// UTF-16 after its byte order mark (Notepad's "Unicode") as UTF-8; a lone
// surrogate and a last odd byte read as U+FFFD.
//   FF FE 42 00 4F 00 5F 00 -> "BO_"
std::string FromUtf16(std::string_view bytes, bool littleEndian) {
  std::string out;
  out.reserve(bytes.size() / 2 + bytes.size() / 8);
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    const auto b = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]));
    return littleEndian ? (b << 8 | a) : (a << 8 | b);
  };
  // Starts behind the two bytes of the byte order mark.
  std::size_t i = 2;
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    // A high surrogate is joined with the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600. If no low one follows, the next unit is left for its own turn.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  if (i < bytes.size()) {
    AppendUtf8(out, 0xFFFD);
  }
  return out;
}

// Settles the encoding before anything is read: a UTF-16 mark means converting and starting over,
// a UTF-8 mark is dropped, and a text that is not UTF-8 is read as code page 1252. Problems keep
// the lines of the input, as converting leaves the line breaks alone. The result has either a
// database, with the problems inside it, or an error.
LoadResult ParseDbc(std::string_view bytes) {
  LoadResult result;
  const bool utf16le = bytes.substr(0, 2) == "\xFF\xFE";
  if (utf16le || bytes.substr(0, 2) == "\xFE\xFF") {
    // The bytes FF and FE do not occur in UTF-8, so the second call cannot come back to this
    // branch.
    return ParseDbc(FromUtf16(bytes, utf16le));
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
  }
  // This has to stand after the UTF-16 branch, since in UTF-16 every ASCII letter carries a zero
  // byte.
  if (bytes.find('\0') != std::string_view::npos) {
    result.error = "not a CAN database (DBC): the file holds NUL bytes, as binary files do";
    return result;
  }
  Reader reader;
  std::string converted;
  std::string_view text = bytes;
  if (!IsUtf8(bytes)) {
    // Code page 1252: every byte one letter, five of them letters it lacks.
    converted.reserve(bytes.size() + bytes.size() / 8);
    int line = 1;
    int lastReported = 0;
    for (const char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      if (b == '\n') {
        ++line;
      }
      if (b < 0x80) {
        converted += ch;
      } else if (b < 0xA0) {
        const std::uint16_t cp = kCp1252High[b - 0x80];
        // One problem a line is enough, however many such bytes the line holds.
        if (cp == 0 && line != lastReported) {
          reader.Problem(line, "a byte that is neither UTF-8 nor code page 1252; read as U+FFFD");
          lastReported = line;
        }
        AppendCodePoint(converted, cp == 0 ? 0xFFFD : cp);
      } else {
        // From A0 up, code page 1252 has its letters at the same numbers as Unicode, so the byte
        // is the code point: E9 is written as C3 A9.
        AppendCodePoint(converted, b);
      }
    }
    text = converted;
  }
  ForEachStatement(
      text, [&reader](std::string_view statement, int line) { reader.Statement(statement, line); });
  if (!reader.sawSection) {
    result.error =
        "not a CAN database (DBC): it has none of the sections VERSION, NS_, BS_, BU_ or BO_";
    return result;
  }
  reader.Finish();
  result.database = std::move(reader.db);
  return result;
}

// Reads the whole file into memory for ParseDbc and puts the path in front of an error that comes
// back. An empty file can be read, but is then refused there because it has no section.
LoadResult LoadDbcFile(const std::string& path) {
  LoadResult result;
  // The path's bytes are taken as UTF-8; going through u8string keeps the system's own narrow code
  // page out of it.
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    result.error = "cannot open " + path;
    return result;
  }
  // The position at the end gives the size, so the limit is tested before memory of that size is
  // taken.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  constexpr std::streamoff kLargest = std::streamoff{256} << 20;
  if (size < 0 || size > kLargest) {
    result.error = path + ": " +
                   (size < 0 ? std::string("cannot read its size")
                             : "of " + std::to_string(size >> 20) +
                                   " MB, more than the 256 MB a database may have");
    return result;
  }
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // read counts as failed when it gets fewer than `size` bytes, so a file that has become shorter
  // meanwhile is not parsed with zero bytes at its end.
  if (!in.read(bytes.data(), size)) {
    result.error = "cannot read " + path;
    return result;
  }
  result = ParseDbc(bytes);
  if (!result.database) {
    result.error = path + ": " + result.error;
  }
  return result;
}

}  // namespace tarvik::signals
