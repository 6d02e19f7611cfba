/*
 * Checks that DBC text becomes the expected database, and that text which cannot be read is
 * reported instead of ending the load. Well-formed corpus files go through LoadCorpus, which
 * itself fails the test on any listed problem, so those tests need only look at the data. Damaged,
 * very large or generated texts go straight to ParseDbc, where the tests inspect the problem list,
 * or the error when there is no database at all. Some tests go on to Find or Decode, since lookups
 * and the multiplexor order are built from what was parsed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "DbcFiles.h"
#include "signals/Codec.h"
#include "signals/DbcReader.h"

namespace tarvik::signals {
namespace {

using test::LoadCorpus;

// The expected range of LittleSigned is the file's own text, not one worked out from the bits: 7
// signed bits run from -64 to 63, so 63 * 0.5 - 1 would give 30.5, while the maximum read is 31.
TEST(DbcReader, ReadsSignalLinesWithBothByteOrdersAndSigns) {
  const Database db = LoadCorpus("byte_orders.dbc");
  EXPECT_EQ(db.version, "byte orders");
  ASSERT_EQ(db.nodes.size(), 2U);
  const Message* m = db.FindByName("Layout");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id, 291U);
  EXPECT_FALSE(m->extended);
  EXPECT_EQ(m->size, 8);
  EXPECT_EQ(m->transmitter, "Body");
  // Must stop the test when it fails, because the lines below index into the signals.
  ASSERT_EQ(m->signals.size(), 6U);
  const Signal& s = m->signals[1];
  EXPECT_EQ(s.name, "LittleSigned");
  EXPECT_EQ(s.startBit, 14);
  EXPECT_EQ(s.length, 7);
  EXPECT_EQ(s.byteOrder, ByteOrder::LittleEndian);
  EXPECT_TRUE(s.isSigned);
  EXPECT_EQ(s.factor, 0.5);
  EXPECT_EQ(s.offset, -1.0);
  EXPECT_EQ(s.minimum, -33.0);
  EXPECT_EQ(s.maximum, 31.0);
  EXPECT_TRUE(s.HasRange());
  EXPECT_EQ(s.unit, "V");
  EXPECT_EQ(s.receivers, std::vector<std::string>{"Gateway"});
  EXPECT_EQ(m->signals[2].byteOrder, ByteOrder::BigEndian);
  EXPECT_FALSE(m->signals[2].HasRange());

  // Bit 31 of the number marks a 29-bit identifier.
  const Message* wide = db.FindByName("Wide");
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(wide->extended);
  EXPECT_EQ(wide->id, 0x160U);
  // The mark is stripped from the stored identifier and kept as the extended flag, so a lookup
  // passes both: 0x160 as an 11-bit identifier is a different key and finds nothing.
  EXPECT_EQ(db.Find(0x160, true), wide);
  EXPECT_EQ(db.Find(0x160, false), nullptr);
  EXPECT_EQ(db.Find(291, false), m);
  EXPECT_EQ(db.SignalCount(), 10U);
}

TEST(DbcReader, ReadsCommentsAttributesAndListsSkippedSections) {
  const Database db = LoadCorpus("comments_attributes.dbc");
  EXPECT_EQ(db.version, "1.2.3");
  EXPECT_EQ(db.comment, "A database for the tests of comments and attributes.");
  EXPECT_EQ(db.busType, "CAN");  // the default: the file sets no value
  ASSERT_EQ(db.nodes.size(), 2U);
  EXPECT_EQ(db.nodes[0].comment, "The climate controller.");
  EXPECT_EQ(db.nodes[0].attributes.at("NodeLayer"), "body");
  const Message* m = db.FindByName("ClimateStatus");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->comment,
            "Status of the climate control,\nsent every 100 ms; the text runs over\n"
            "three lines and holds a quote: \"auto\".");
  ASSERT_TRUE(m->cycleTimeMs.has_value());
  EXPECT_EQ(*m->cycleTimeMs, 100.0);
  EXPECT_EQ(m->senders, (std::vector<std::string>{"Climate", "Display"}));
  EXPECT_EQ(m->signals[0].comment, "Target cabin temperature.");
  EXPECT_EQ(m->signals[0].startValue, 20.0);
  EXPECT_EQ(m->signals[1].startValue, 3.0);
  EXPECT_EQ(m->signals[2].startValue, 0.0);  // BA_DEF_DEF_
  EXPECT_EQ(m->signals[1].receivers, (std::vector<std::string>{"Display", "Climate"}));
  // Sections that are passed over land here and not among the problems; LoadCorpus would have
  // failed the test otherwise. Each entry holds the keyword and a line number for the user to look
  // at.
  ASSERT_EQ(db.skipped.size(), 2U);
  EXPECT_EQ(db.skipped[0].keyword, "EV_");
  EXPECT_EQ(db.skipped[0].firstLine, 43);
  EXPECT_EQ(db.skipped[1].keyword, "SIG_GROUP_");
  EXPECT_EQ(db.skipped[1].firstLine, 66);
  const AttributeDefinition* d = db.FindDefinition("BO_", "GenMsgCycleTime");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, "INT");
  EXPECT_EQ(d->defaultValue, "0");
}

// The file is not valid UTF-8, so its text has to be converted: the strings held in the database
// are UTF-8 whatever the file used.
TEST(DbcReader, ReadsCodePage1252WithCrLf) {
  const Database db = LoadCorpus("cp1252.dbc");
  const Message* m = db.FindByName("Cooling");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->signals[0].unit, "\u00B0C");
  EXPECT_EQ(m->signals[0].comment, "Wassertemperatur in \u00B0C, gemessen am K\u00FChler");
  ASSERT_EQ(m->signals[1].values.size(), 3U);
  // The en dash tells code page 1252 from Latin-1: 1252 has it at byte 0x96, where Latin-1 has a
  // control character.
  EXPECT_EQ(m->signals[1].values[1].text, "Stufe 1 \u2013 leise");
  EXPECT_EQ(m->signals[1].values[2].text, "St\u00F6rung");
  // A CR LF pair has to count as one line end, or the line numbers shown to the user would run
  // ahead of the file.
  EXPECT_EQ(m->line, 7);
}

TEST(DbcReader, ReadsUtf16AfterItsByteOrderMark) {
  const std::u16string text =
      u"VERSION \"\"\r\nBU_: A\r\nBO_ 100 M: 1 A\r\n"
      u" SG_ S : 0|8@1+ (1,0) [0|0] \"\u00B0C \U0001F697\" A\r\n";
  // The same text in both byte orders. The degree sign U+00B0 is written as B0 00 after the mark
  // FF FE, and as 00 B0 after FE FF.
  for (const bool little : {true, false}) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    // Walks code units, not characters: U+1F697 is the surrogate pair D83D DE97, which the reader
    // has to join into one character to give the expected four UTF-8 bytes.
    for (const char16_t u : text) {
      const char hi = static_cast<char>(u >> 8);
      const char lo = static_cast<char>(u & 0xFF);
      bytes += little ? lo : hi;
      bytes += little ? hi : lo;
    }
    const LoadResult r = ParseDbc(bytes);
    ASSERT_TRUE(r.database.has_value()) << r.error;
    EXPECT_TRUE(r.database->problems.empty());
    EXPECT_EQ(r.database->messages.at(0).signals.at(0).unit, "\u00B0C \U0001F697");
  }
}

TEST(DbcReader, KeepsUtf8AsItIs) {
  const Database db = LoadCorpus("floats.dbc");
  EXPECT_EQ(db.FindByName("Measurements")->signals[0].unit, "\u00B0C");
  EXPECT_EQ(db.FindByName("Measurements")->signals[0].kind, ValueKind::Float32);
  EXPECT_EQ(db.FindByName("Precise")->signals[0].kind, ValueKind::Float64);
}

// The multiplexer field is the index, within the same message, of the signal that selects this
// one, and -1 for a signal that is always present. The selectors are ranges of multiplexor values
// with both ends included.
TEST(DbcReader, LinksSimpleAndExtendedMultiplexing) {
  const Database simple = LoadCorpus("multiplex.dbc");
  const Message& d = simple.messages[0];
  EXPECT_TRUE(d.signals[0].isMultiplexor);
  EXPECT_EQ(d.signals[0].multiplexer, -1);
  EXPECT_EQ(d.signals[1].multiplexer, 0);
  EXPECT_EQ(d.signals[3].selectors.front().low, 1U);
  EXPECT_EQ(d.signals[5].multiplexer, -1);

  const Database extended = LoadCorpus("multiplex_extended.dbc");
  const Message& e = extended.messages[0];
  EXPECT_TRUE(e.signals[1].isMultiplexor);  // Sub m1M
  EXPECT_EQ(e.signals[1].multiplexer, 0);
  EXPECT_EQ(e.signals[3].multiplexer, 1);  // Temperature under Sub
  // One signal may have several ranges; the second one here, 5 to 6, can only come from the
  // extended form, as a plain mN names a single value.
  ASSERT_EQ(e.signals[2].selectors.size(), 2U);
  EXPECT_EQ(e.signals[2].selectors[1].low, 5U);
  EXPECT_EQ(e.signals[2].selectors[1].high, 6U);
  // The decode order puts each multiplexor before the signals it selects.
  std::vector<int> seen;
  // Walks the order as a decoder would: a signal's parent must already be in seen, because its
  // value decides whether the signal is there at all.
  for (const int i : e.decodeOrder) {
    const int parent = e.signals[static_cast<std::size_t>(i)].multiplexer;
    if (parent >= 0) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), parent), seen.end());
    }
    seen.push_back(i);
  }
  // Guards against an order that passes the check above only because it leaves signals out.
  EXPECT_EQ(seen.size(), e.signals.size());
}

TEST(DbcReader, MarksJ1939MessagesByTheirFrameFormat) {
  const Database db = LoadCorpus("j1939.dbc");
  EXPECT_EQ(db.busType, "J1939");
  EXPECT_TRUE(db.FindByName("EEC1")->j1939);
  // The bus type of the file does not decide this: a message in a J1939 database can still be an
  // ordinary one, and must then stay out of the lookup by group.
  EXPECT_FALSE(db.FindByName("NotJ1939")->j1939);
  EXPECT_EQ(db.FindByName("EEC1")->attributes.at("VFrameFormat"), "J1939PG");
}

// An exact identifier is tried first, then the parameter group. For 0x18F00417, dropping the
// source 17 and the priority leaves F004, the group of both EEC1 and EEC1Alt, and the first of
// them is found. For 0x0C00FF27 the PDU format is 00, below F0, so the byte FF is a destination
// and is cleared, leaving group 0000.
TEST(DbcReader, FindsJ1939MessagesByParameterGroupWhenNoIdentifierMatches) {
  const Database db = LoadCorpus("j1939.dbc");
  const Message* eec1 = db.FindByName("EEC1");
  const Message* alt = db.FindByName("EEC1Alt");
  struct Case {
    std::uint32_t id;
    bool extended;
    const char* expected;  // null: no message
  } cases[] = {
      {0x0CF004FE, true, "EEC1"},            // exact
      {0x0CF00400, true, "EEC1Alt"},         // exact wins over the group's first message
      {0x18F00417, true, "EEC1"},            // other priority and source: by group F004
      {0x18FEF100, true, "CCVS"},            // PDU2: the group holds the PDU specific byte
      {0x18FEF200, true, nullptr},           // another group
      {0x0C00FF27, true, "TSC1"},            // PDU1: destination FF, source 27, group 0000
      {0x18FEEC01, true, nullptr},           // same group as NotJ1939, which is no J1939 message
      {0x0CF004FE & 0x7FF, false, nullptr},  // 11-bit frames are never matched by group
  };
  for (const Case& c : cases) {
    const Message* m = db.Find(c.id, c.extended);
    if (c.expected == nullptr) {
      EXPECT_EQ(m, nullptr) << std::hex << c.id << " found " << (m ? m->name : "");
    } else {
      ASSERT_NE(m, nullptr) << std::hex << c.id;
      EXPECT_EQ(m->name, c.expected) << std::hex << c.id;
    }
  }
  // Two messages of one group must both survive loading; otherwise the exact cases above would
  // prove nothing.
  EXPECT_NE(eec1, alt);
  EXPECT_EQ(J1939Pgn(0x18EA00F9), 0xEA00U);
  EXPECT_EQ(J1939Pgn(0x0CF00400), 0xF004U);
  // All 18 bits are kept, the two page bits above the PDU format included: 0x03FFFFFF >> 8 is
  // 0x3FFFF, and a format of FF keeps its low byte.
  EXPECT_EQ(J1939Pgn(0x03FFFFFF), 0x3FFFFU);
}

// ---- files with problems ----------------------------------------------------

const char* const kHead =
    "VERSION \"\"\nBS_:\nBU_: A\nBO_ 100 M: 8 A\n SG_ Good : 0|8@1+ (1,0) [0|0] \"\" A\n";

struct BadCase {
  const char* what;
  std::string lines;  // after kHead, whose last line is 5
  int line;           // of the problem
  const char* says;   // part of the problem's text
  // Counts Good too: 1 means that nothing else got into M, while 2 or 3 means that the added
  // signals were kept and only their selection was refused.
  std::size_t signalsOfM;
};

TEST(DbcReader, SkipsWhatCannotBeReadAndListsItWithItsLine) {
  const BadCase cases[] = {
      {"length 0", " SG_ S : 8|0@1+ (1,0) [0|0] \"\" A\n", 6, "length 0", 1},
      {"length 65", " SG_ S : 8|65@1+ (1,0) [0|0] \"\" A\n", 6, "length 65", 1},
      {"start bit beyond a frame", " SG_ S : 600|8@1+ (1,0) [0|0] \"\" A\n", 6, "start bit 600", 1},
      {"big-endian bits beyond 64 bytes", " SG_ S : 504|16@0+ (1,0) [0|0] \"\" A\n", 6,
       "beyond the 64 bytes", 1},
      {"factor 0", " SG_ S : 8|8@1+ (0,0) [0|0] \"\" A\n", 6, "factor 0", 1},
      {"NaN", " SG_ S : 8|8@1+ (nan,0) [0|0] \"\" A\n", 6, "finite", 1},
      {"infinite", " SG_ S : 8|8@1+ (1,0) [0|inf] \"\" A\n", 6, "finite", 1},
      {"bad byte order", " SG_ S : 8|8@2+ (1,0) [0|0] \"\" A\n", 6, "byte order", 1},
      {"duplicate signal", " SG_ Good : 8|8@1+ (1,0) [0|0] \"\" A\n", 6, "already has", 1},
      {"duplicate identifier", "BO_ 100 Other: 8 A\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" A\n", 6,
       "already message M's", 1},
      {"duplicate name", "BO_ 101 M: 8 A\n", 6, "already used on line 4", 1},
      {"11-bit beyond 7FF", "BO_ 2048 Big: 8 A\n", 6, "beyond 11 bits", 1},
      {"VAL_ of no signal", "VAL_ 100 Missing 0 \"Off\" ;\n", 6, "has no signal Missing", 1},
      {"VAL_ of no message", "VAL_ 999 Good 0 \"Off\" ;\n", 6, "no message 999", 1},
      {"mN without M", " SG_ S m1 : 8|8@1+ (1,0) [0|0] \"\" A\n", 6, "no multiplexor", 1},
      {"self-selecting multiplexor",
       " SG_ S M : 8|8@1+ (1,0) [0|0] \"\" A\nSG_MUL_VAL_ 100 S S 0-1;\n", 7, "select itself", 2},
      {"multiplexors selecting each other",
       " SG_ X m1M : 8|8@1+ (1,0) [0|0] \"\" A\n SG_ Y m1M : 16|8@1+ (1,0) [0|0] \"\" A\n"
       "SG_MUL_VAL_ 100 X Y 1-1;\nSG_MUL_VAL_ 100 Y X 1-1;\n",
       6, "select each other", 3},
      {"multiplexor left out, mNM left without M",
       " SG_ S M : 8|8@1+ (1x,0) [0|0] \"\" A\n SG_ T m1M : 16|8@1+ (1,0) [0|0] \"\" A\n"
       " SG_ U m2 : 24|8@1+ (1,0) [0|0] \"\" A\n",
       8, "no multiplexor", 1},
      {"unclosed comment", "CM_ BO_ 100 \"never closed;\n", 6, "not closed", 1},
      {"a stray line", "garbage here\n", 6, "not a DBC statement", 1},
      {"SIG_VALTYPE_ of a wrong length", "SIG_VALTYPE_ 100 Good : 1;\n", 6, "read as an integer",
       1},
      {"a byte neither UTF-8 nor 1252", "CM_ \"\x81\";\n", 6, "neither UTF-8", 1},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LoadResult r = ParseDbc(std::string(kHead) + c.lines);
    // A problem in a statement never costs the whole database; the user still gets what could be
    // read.
    ASSERT_TRUE(r.database.has_value()) << r.error;
    const Database& db = *r.database;
    bool found = false;
    for (const Problem& p : db.problems) {
      // One matching problem is enough, since a single mistake may cause others further down.
      if (p.line == c.line && p.text.find(c.says) != std::string::npos) {
        found = true;
      }
    }
    // Gathered only for the failure messages below.
    std::string all;
    for (const Problem& p : db.problems) {
      all += std::to_string(p.line) + ": " + p.text + "\n";
    }
    EXPECT_TRUE(found) << "problems:\n" << all;
    const Message* m = db.FindByName("M");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->signals.size(), c.signalsOfM) << all;
    EXPECT_NE(m->FindSignal("Good"), nullptr);
  }
}

// Appends the parts in order to the same string. The big texts are built this way to avoid a
// temporary string for each "+".
template <typename... Parts>
void Add(std::string& text, const Parts&... parts) {
  ((text += parts), ...);
}

// Files that name many things at once: each is found by an index, and a
// multiplexor chain of any depth is followed without recursion.
TEST(DbcReader, StaysQuickOnFilesThatNameManyThings) {
  // Large enough that a linear search for each name would show: 20000 names searched among 20000
  // take about 200 million comparisons for each kind of statement. No time limit is set here, so a
  // slow lookup shows only in the test's running time.
  constexpr int kMany = 20000;
  std::string text = "VERSION \"\"\nBU_:";
  for (int i = 0; i < kMany; ++i) {
    Add(text, " N", std::to_string(i));
  }
  text += "\nBO_ 100 Chain: 64 N0\n SG_ S0 M : 0|8@1+ (1,0) [0|0] \"\" N0\n";
  // The start bits cycle through the 64 bytes, from 0 to 504, so that all these signals fit into
  // the frame however many there are.
  for (int i = 1; i < kMany; ++i) {
    Add(text, " SG_ S", std::to_string(i), " m0M : ", std::to_string((i % 64) * 8),
        "|8@1+ (1,0) [0|0] \"\" N0\n");
  }
  text += "BO_ 101 Loop: 8 N0\n SG_ Top M : 0|8@1+ (1,0) [0|0] \"\" N0\n";
  for (int i = 0; i < kMany; ++i) {
    Add(text, " SG_ L", std::to_string(i), " m0M : 8|8@1+ (1,0) [0|0] \"\" N0\n");
  }
  // Hangs each signal under the one before it, for value 0, which makes both messages chains
  // almost as deep as kMany.
  for (int i = 1; i < kMany; ++i) {
    const std::string n = std::to_string(i);
    const std::string before = std::to_string(i - 1);
    Add(text, "SG_MUL_VAL_ 100 S", n, " S", before, " 0-0;\n");
    Add(text, "SG_MUL_VAL_ 101 L", n, " L", before, " 0-0;\n");
  }
  // Closes the second chain into a ring: L0 is selected by the last L, so none of them can be
  // reached from Top.
  Add(text, "SG_MUL_VAL_ 101 L0 L", std::to_string(kMany - 1), " 0-0;\n");
  // Statements that refer to things by name, one for each, so that every lookup has to cope with
  // the full number. Each OTHERn_ is a keyword of its own and so gives its own skipped entry.
  for (int i = 0; i < kMany; ++i) {
    const std::string n = std::to_string(i);
    Add(text, "CM_ BU_ N", n, " \"node\";\nCM_ SG_ 100 S", n, " \"signal\";\n");
    Add(text, "VAL_ 100 S", n, " 0 \"Zero\" ;\nBA_DEF_ SG_ \"A", n, "\" INT 0 1;\n");
    Add(text, "BA_DEF_DEF_ \"A", n, "\" 1;\nOTHER", n, "_ skipped;\n");
  }
  const LoadResult r = ParseDbc(text);
  ASSERT_TRUE(r.database.has_value()) << r.error;
  const Database& db = *r.database;
  EXPECT_EQ(db.nodes.size(), std::size_t{kMany});
  EXPECT_EQ(db.nodes.back().comment, "node");
  EXPECT_EQ(db.skipped.size(), std::size_t{kMany});
  EXPECT_EQ(db.definitions.back().defaultValue, "1");
  const Message& chain = *db.FindByName("Chain");
  EXPECT_EQ(chain.signals.back().comment, "signal");
  // With zeros in all 64 bytes every multiplexor reads 0, which is the value its child asks for,
  // so the whole chain is decoded.
  const std::vector<std::uint8_t> zeros(64, 0);
  std::vector<DecodedSignal> out;
  EXPECT_EQ(Decode(chain, zeros.data(), zeros.size(), out), std::size_t{kMany});
  EXPECT_EQ(*out.back().text, "Zero");
  // A loop of multiplexors: every signal on it is left out, and listed up to the bound.
  EXPECT_EQ(Decode(*db.FindByName("Loop"), zeros.data(), 8, out), 1U);
  // The extra entry is the closing count. Each of the 20000 signals on the ring gives a problem;
  // 1000 are listed and the last entry stands for the other 19000.
  ASSERT_EQ(db.problems.size(), kMaxProblems + 1);
  EXPECT_EQ(db.problems.back().text,
            std::to_string(kMany - kMaxProblems) + " more problems not listed");
}

TEST(DbcReader, RefusesTextThatIsNoDatabase) {
  // The strings with zero bytes need their length given, as they would otherwise end at the first
  // zero. The last one is a UTF-16 mark followed by "BO", which is no DBC keyword.
  const std::string cases[] = {"", "hello world\n", "{\"json\": true}", std::string("BO_\0x", 5),
                               std::string("\xFF\xFE\x42\x00\x4F\x00", 6)};
  for (const std::string& text : cases) {
    const LoadResult r = ParseDbc(text);
    EXPECT_FALSE(r.database.has_value()) << text;
    EXPECT_NE(r.error.find("not a CAN database"), std::string::npos) << r.error;
  }
  const LoadResult missing = LoadDbcFile("/nonexistent/x.dbc");
  EXPECT_FALSE(missing.database);
  EXPECT_NE(missing.error.find("cannot open"), std::string::npos);
}

// The number in each BO_ line has bit 31 set, so message i is stored as the 29-bit identifier i.
// All messages call their signal S: signal names need to be unique within a message only.
TEST(DbcReader, LoadsLargeFilesAndLongLines) {
  std::string text = "VERSION \"\"\nBU_: A\n";
  for (int i = 0; i < 100000; ++i) {
    text += "BO_ " + std::to_string(0x80000000U + static_cast<unsigned>(i)) + " M" +
            std::to_string(i) + ": 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n";
  }
  text += "CM_ \"" + std::string(1 << 20, 'x') + "\";\n";
  text += "BA_ \"" + std::string(1 << 20, 'y') + "\n";  // a 1 MB line that is no statement
  text += std::string(1 << 20, 'z') + "\n";
  const LoadResult r = ParseDbc(text);
  ASSERT_TRUE(r.database.has_value()) << r.error;
  EXPECT_EQ(r.database->messages.size(), 100000U);
  EXPECT_EQ(r.database->comment.size(), std::size_t{1} << 20);
  EXPECT_EQ(r.database->Find(99999, true)->name, "M99999");
  // One for each of the two broken lines: the quote left open after BA_ must not swallow the line
  // that follows it.
  EXPECT_EQ(r.database->problems.size(), 2U);

  // Problems beyond the first thousand are counted, not listed.
  std::string noisy = "BU_: A\n";
  for (int i = 0; i < 5000; ++i) {
    noisy += "nonsense\n";
  }
  const LoadResult n = ParseDbc(noisy);
  // A single BU_ line is enough for the text to count as a database, whatever surrounds it.
  ASSERT_TRUE(n.database.has_value());
  EXPECT_EQ(n.database->problems.size(), kMaxProblems + 1);
  EXPECT_EQ(n.database->problems.back().text, "4000 more problems not listed");
}

}  // namespace
}  // namespace tarvik::signals
