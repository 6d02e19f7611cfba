/*
 * Exercises Decode, Encode and ParseSignalValue against small frames whose bytes and expected
 * values are written out by hand. Each codec test loads a database with LoadCorpus, looks up a
 * message in it, and either passes bytes through DecodeExactly to compare the signals in order, or
 * encodes named values and compares the whole frame or the error text. LayoutFrame and
 * LayoutSignals are two views of the same data, shared by the decoding and encoding tests, so a
 * change to one needs the matching change in the other.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DbcFiles.h"
#include "signals/Codec.h"

namespace tarvik::signals {
namespace {

using test::LoadCorpus;

// One decoded signal as a test wants it. The raw value is signed, so a negative one is written as
// -5 and matches a decoded raw that was sign-extended to 64 bits, not the bare 7-bit pattern 7B.
struct Expected {
  const char* name;
  double value;
  std::int64_t raw;
};

// Decodes a copy of `bytes` held in a buffer of exactly their length, so a
// read beyond the frame is seen by the address sanitizer.
std::vector<DecodedSignal> DecodeExactly(const Message& m, const std::vector<std::uint8_t>& bytes) {
  // An empty frame still gets one byte of storage, while the length handed to Decode stays 0.
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
  // The data pointer of an empty vector may be null, and memcpy must not be given null even for
  // zero bytes.
  if (!bytes.empty()) {
    std::memcpy(copy.get(), bytes.data(), bytes.size());
  }
  std::vector<DecodedSignal> out;
  // The copy is freed on return, so callers look at the results when the frame bytes no longer
  // exist.
  Decode(m, copy.get(), bytes.size(), out);
  return out;
}

void ExpectSignals(const std::vector<DecodedSignal>& got, const std::vector<Expected>& want) {
  // Stops before the loop can index past the end of a shorter result. ASSERT_EQ leaves only this
  // helper, so the calling test carries on after a mismatch.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].signal->name, want[i].name) << i;
    // Scaled values may differ in the last bits, as with 1234 * 0.001, so this allows a few units
    // in the last place. Raw values must match exactly.
    EXPECT_DOUBLE_EQ(got[i].value, want[i].value) << want[i].name;
    EXPECT_EQ(static_cast<std::int64_t>(got[i].raw), want[i].raw) << want[i].name;
  }
}

// Worked by hand from the bit positions: little-endian 3|11 raw 5A5 is bytes
// 28 2D; signed 14|7 raw -5 (7B) sets the top of byte 1 and byte 2 to 1E;
// big-endian 29|13 raw 1ABC runs from bit 5 of byte 3 into byte 4 (35 78);
// signed big-endian 47|12 raw -3 is FF D0; 50|5 raw 10110 is 05 in byte 6 and
// 80 in byte 7, where bit 61 adds 20.
std::vector<std::uint8_t> LayoutFrame() {
  return {0x28, 0xED, 0x1E, 0x35, 0x78, 0xFF, 0xD5, 0xA0};
}
// Listed in the order Decode returns them, since ExpectSignals compares by index. Value and raw
// differ where the signal is scaled: raw -5 reads as -3.5 and raw 22 as 45.
std::vector<Expected> LayoutSignals() {
  return {{"LittleOdd", 1445, 0x5A5}, {"LittleSigned", -3.5, -5}, {"BigOdd", 6844, 0x1ABC},
          {"BigSigned", 9.25, -3},    {"OneBit", 1, 1},           {"BigTail", 45, 22}};
}

TEST(Codec, DecodesBothByteOrdersAtOddPositions) {
  const Database db = LoadCorpus("byte_orders.dbc");
  ExpectSignals(DecodeExactly(*db.FindByName("Layout"), LayoutFrame()), LayoutSignals());

  const std::vector<std::uint8_t> counting = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto wide = DecodeExactly(*db.FindByName("Wide"), counting);
  ASSERT_EQ(wide.size(), 1U);
  // A little-endian signal of full width takes byte 0 as its least significant byte, so the
  // counting bytes appear reversed in the hex number.
  EXPECT_EQ(wide[0].raw, 0x0807060504030201U);
  const std::vector<std::uint8_t> top = {0x80, 0, 0, 0, 0, 0, 0, 0x01};
  const auto big = DecodeExactly(*db.FindByName("WideBig"), top);
  ASSERT_EQ(big.size(), 1U);
  // The first byte holds the sign bit and the last byte the lowest bit, giving 0x8000000000000001,
  // which is the smallest 64-bit integer plus 1.
  EXPECT_EQ(static_cast<std::int64_t>(big[0].raw), INT64_MIN + 1);
}

TEST(Codec, EncodesWhatItDecodes) {
  const Database db = LoadCorpus("byte_orders.dbc");
  std::vector<SignalValue> values;
  values.reserve(LayoutSignals().size());
  for (const Expected& e : LayoutSignals()) {
    values.push_back({e.name, e.value});
  }
  const EncodeResult r = Encode(*db.FindByName("Layout"), values);
  ASSERT_TRUE(r.Ok()) << r.error;
  // Comparing the whole frame also checks the bits no signal covers: the lowest three bits of byte
  // 0 lie below LittleOdd's start at bit 3 and must stay zero.
  EXPECT_EQ(r.data, LayoutFrame());

  const EncodeResult whole = Encode(*db.FindByName("WideBig"), {{"WholeBig", -2.0}});
  ASSERT_TRUE(whole.Ok()) << whole.error;
  EXPECT_EQ(whole.data,
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(Codec, AShortFrameGivesOnlyTheSignalsThatFit) {
  const Database db = LoadCorpus("byte_orders.dbc");
  const Message& m = *db.FindByName("Short");
  EXPECT_EQ(DecodeExactly(m, {0x11, 0x22, 0x33}).size(), 2U);
  ExpectSignals(DecodeExactly(m, {0x11, 0x22}), {{"First", 0x11, 0x11}});
  EXPECT_TRUE(DecodeExactly(m, {}).empty());
  std::vector<DecodedSignal> none;
  EXPECT_EQ(Decode(m, nullptr, 0, none), 0U);
  // A frame longer than its message reads the same signals.
  EXPECT_EQ(DecodeExactly(m, {0x11, 0x22, 0x33, 0x44}).size(), 2U);
  // BigOdd ends in byte 4, so five bytes are just enough for it. The three signals after it start
  // in byte 5 or later and must be left out.
  const std::vector<std::uint8_t> five = {0x28, 0xED, 0x1E, 0x35, 0x78};
  const auto layout = DecodeExactly(*db.FindByName("Layout"), five);
  ASSERT_EQ(layout.size(), 3U);
  EXPECT_EQ(layout[2].signal->name, "BigOdd");
}

TEST(Codec, DecodesFloatAndDoubleSignals) {
  const Database db = LoadCorpus("floats.dbc");
  std::vector<std::uint8_t> frame(8);
  const auto t = std::bit_cast<std::uint32_t>(21.5F);
  const auto p = std::bit_cast<std::uint32_t>(-3.25F);
  std::memcpy(frame.data(), &t, 4);  // the tests run on little-endian machines
  std::memcpy(frame.data() + 4, &p, 4);
  // For a float signal the raw value is its bit pattern, not a sign-extended integer: -3.25F is
  // 0xC0500000 and is expected as a positive 64-bit number. Scaling is applied to the float
  // itself, so the stored -3.25 reads as -6.
  ExpectSignals(DecodeExactly(*db.FindByName("Measurements"), frame),
                {{"Temperature", 21.5, t}, {"Pressure", -6.0, p}});
  const auto d = std::bit_cast<std::uint64_t>(-1234.5678);
  std::memcpy(frame.data(), &d, 8);
  const auto precise = DecodeExactly(*db.FindByName("Precise"), frame);
  ASSERT_EQ(precise.size(), 1U);
  // Exact equality is intended here, because a 64-bit float signal must come back without passing
  // through a narrower type.
  EXPECT_EQ(precise[0].value, -1234.5678);
  // Big-endian float: the most significant byte first.
  const auto f = std::bit_cast<std::uint32_t>(0.75F);
  const std::vector<std::uint8_t> be = {static_cast<std::uint8_t>(f >> 24),
                                        static_cast<std::uint8_t>(f >> 16),
                                        static_cast<std::uint8_t>(f >> 8),
                                        static_cast<std::uint8_t>(f),
                                        0,
                                        0,
                                        0,
                                        0};
  const auto flow = DecodeExactly(*db.FindByName("BigFloat"), be);
  ASSERT_EQ(flow.size(), 1U);
  EXPECT_EQ(flow[0].value, 0.75);
  const EncodeResult back = Encode(*db.FindByName("BigFloat"), {{"Flow", 0.75}});
  EXPECT_EQ(back.data, be);
  // The values are given in the opposite order to the message. Decoding still has Pressure at
  // index 1, so the order of the arguments must not affect where they are placed.
  const EncodeResult pressure =
      Encode(*db.FindByName("Measurements"), {{"Pressure", -6.0}, {"Temperature", 21.5}});
  std::vector<DecodedSignal> out;
  Decode(*db.FindByName("Measurements"), pressure.data.data(), 8, out);
  EXPECT_EQ(out[1].value, -6.0);
}

TEST(Codec, DecodesMultiplexedSignalsOnlyUnderTheirValue) {
  const Database db = LoadCorpus("multiplex.dbc");
  const Message& m = db.messages[0];
  // Page 0 selects Voltage and Current, both little-endian: D2 04 is 1234, read as 1.234, and 18
  // FC is 0xFC18, which is -1000 as a signed 16-bit number and reads as -10.
  ExpectSignals(
      DecodeExactly(m, {0, 0xD2, 0x04, 0x18, 0xFC, 0, 0, 9}),
      {{"Page", 0, 0}, {"Voltage", 1.234, 1234}, {"Current", -10, -1000}, {"Always", 9, 9}});
  const auto one = DecodeExactly(m, {1, 7, 2, 0, 0, 0, 0, 9});
  ExpectSignals(one, {{"Page", 1, 1}, {"Counter", 7, 7}, {"Status", 2, 2}, {"Always", 9, 9}});
  ASSERT_NE(one[2].text, nullptr);
  EXPECT_EQ(*one[2].text, "Running");
  EXPECT_EQ(one[1].text, nullptr);
  // No signal belongs to page 2, so the same payload bytes yield only the multiplexor and the
  // signal that is sent on every page.
  ExpectSignals(DecodeExactly(m, {2, 7, 2, 0, 0, 0, 0, 9}), {{"Page", 2, 2}, {"Always", 9, 9}});
}

TEST(Codec, FollowsExtendedMultiplexingDownItsChain) {
  const Database db = LoadCorpus("multiplex_extended.dbc");
  const Message& m = db.messages[0];
  // Service 1 selects Sub, which selects Temperature at 0 and 4, Humidity at 3 and neither at 9.
  // Service 2 and 6 select Level. With Service 4 the second byte still holds 4, but it must not be
  // taken for Sub and bring in Temperature, because Sub itself is not selected.
  struct Case {
    std::vector<std::uint8_t> frame;
    std::vector<const char*> names;
  } cases[] = {
      {{1, 4, 0xF6, 50, 0, 0, 0, 1}, {"Service", "Sub", "Temperature", "Tail"}},
      {{1, 0, 0xF6, 50, 0, 0, 0, 1}, {"Service", "Sub", "Temperature", "Tail"}},
      {{1, 3, 0xF6, 50, 0, 0, 0, 1}, {"Service", "Sub", "Humidity", "Tail"}},
      {{1, 9, 0xF6, 50, 0, 0, 0, 1}, {"Service", "Sub", "Tail"}},
      {{2, 0xE8, 0x03, 50, 0, 0, 0, 1}, {"Service", "Level", "Tail"}},
      {{6, 0xE8, 0x03, 50, 0, 0, 0, 1}, {"Service", "Level", "Tail"}},
      {{4, 4, 0xF6, 50, 0, 0, 0, 1}, {"Service", "Tail"}},
      // Too short for Sub: what Sub selects is not there either.
      {{1}, {"Service"}},
  };
  for (const Case& c : cases) {
    const auto got = DecodeExactly(m, c.frame);
    std::vector<std::string> names;
    names.reserve(got.size());
    for (const DecodedSignal& d : got) {
      names.push_back(d.signal->name);
    }
    EXPECT_EQ(names, std::vector<std::string>(c.names.begin(), c.names.end()))
        << "service " << int(c.frame[0]);
  }
  // Index 2 is Temperature, whose byte 0xF6 is -10 when read as signed.
  EXPECT_EQ(DecodeExactly(m, cases[0].frame)[2].value, -10.0);
  // A factor of 0.1 reads 3 as 0.3, as written, not as 3 * 0.1 = 0.30000000000000004.
  EXPECT_EQ(DecodeExactly(m, {2, 3, 0, 0, 0, 0, 0, 0})[1].value, 0.3);
}

TEST(Codec, GivesValueTextsForSignedAndUnsignedRawValues) {
  const Database db = LoadCorpus("choices.dbc");
  const auto got = DecodeExactly(*db.FindByName("DoorState"), {2, 0xFF});
  ASSERT_EQ(got.size(), 2U);
  ASSERT_NE(got[0].text, nullptr);
  EXPECT_EQ(*got[0].text, "Double locked");
  // The byte 0xFF has to be sign-extended before the text is looked up.
  ASSERT_NE(got[1].text, nullptr);
  EXPECT_EQ(*got[1].text, "Moving");  // raw -1
  EXPECT_EQ(db.valueTables.at("LockStates").size(), 3U);
}

TEST(Codec, SetsTheMultiplexorsFromTheSignalsChosen) {
  const Database simple = LoadCorpus("multiplex.dbc");
  const EncodeResult a =
      Encode(simple.messages[0], {{"Counter", 5.0}, {"Status", std::string("Fault")}});
  ASSERT_TRUE(a.Ok()) << a.error;
  // Page was not given; Counter and Status both need it to be 1, so the encoder fills it in. The
  // text Fault becomes raw 3, and the unset Always stays 0.
  EXPECT_EQ(a.data, (std::vector<std::uint8_t>{1, 5, 3, 0, 0, 0, 0, 0}));

  const Database extended = LoadCorpus("multiplex_extended.dbc");
  const EncodeResult b = Encode(extended.messages[0], {{"Humidity", 40.0}});
  ASSERT_TRUE(b.Ok()) << b.error;
  // Two levels are filled in: Humidity needs Sub in 2 to 3, where the lower value is taken, and
  // Sub in turn needs Service 1.
  EXPECT_EQ(b.data, (std::vector<std::uint8_t>{1, 2, 0, 40, 0, 0, 0, 0}));
  const EncodeResult c = Encode(extended.messages[0], {{"Level", 10.0}});
  ASSERT_TRUE(c.Ok()) << c.error;
  // Both 2 and 6 would select Level, and the encoder settles on 2. The value 10 at a factor of 0.1
  // is stored as 100.
  EXPECT_EQ(c.data, (std::vector<std::uint8_t>{2, 100, 0, 0, 0, 0, 0, 0}));
  // Ranges 0-1 and 4-4 for Temperature, 2-3 for Humidity: no value selects both.
  const EncodeResult d = Encode(extended.messages[0], {{"Temperature", 1.0}, {"Humidity", 1.0}});
  EXPECT_FALSE(d.Ok());
  EXPECT_NE(d.error.find("multiplexor Sub"), std::string::npos) << d.error;
}

TEST(Codec, UnsetSignalsTakeTheirStartValue) {
  const Database db = LoadCorpus("comments_attributes.dbc");
  const EncodeResult r = Encode(*db.FindByName("ClimateStatus"), {{"Mode", 2.0}});
  ASSERT_TRUE(r.Ok()) << r.error;
  // Only Mode is given, so the remaining nonzero bits come from the start values in the database.
  EXPECT_EQ(r.data, (std::vector<std::uint8_t>{20, 0x23, 0, 0}));
}

TEST(Codec, EncoderErrorsNameTheSignal) {
  const Database db = LoadCorpus("multiplex.dbc");
  const Message& m = db.messages[0];
  // Each entry is a set of values the encoder must refuse, with a part of the message it must
  // give.
  struct Case {
    std::vector<SignalValue> values;
    const char* says;
  } cases[] = {
      {{{"Nope", 1.0}}, "has no signal Nope"},
      {{{"Voltage", 70.0}}, "signal Voltage: 70 is outside its range [0, 65]"},
      {{{"Current", -300.01}}, "signal Current: -300.01 is outside"},
      {{{"Status", std::string("Broken")}}, "signal Status: \"Broken\" is not in its value table"},
      {{{"Counter", 1.0}, {"Voltage", 1.0}}, "no value of multiplexor Page"},
      {{{"Page", 0.0}, {"Counter", 1.0}}, "signal Counter is not sent while multiplexor Page is 0"},
      {{{"Always", 1.0}, {"Always", 2.0}}, "signal Always is given twice"},
      {{{"Always", std::nan("")}}, "signal Always:"},
  };
  for (const Case& c : cases) {
    const EncodeResult r = Encode(m, c.values);
    EXPECT_FALSE(r.Ok()) << c.says;
    // A failed encode hands back no bytes, so a half-filled frame cannot be mistaken for a result.
    EXPECT_TRUE(r.data.empty()) << c.says;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
  }
  // Rounded to the nearest raw value, not cut: 1.234 / 0.001 is 1233.9999...
  const EncodeResult v = Encode(m, {{"Voltage", 1.234}});
  ASSERT_TRUE(v.Ok()) << v.error;
  // Raw 1234 is 0x04D2, low byte first. Cutting instead of rounding would give 1233 and so D1
  // here.
  EXPECT_EQ(v.data[1], 0xD2);
  EXPECT_EQ(v.data[2], 0x04);
  const Database layout = LoadCorpus("byte_orders.dbc");
  // 8192 is 2 to the power 13, one more than 13 unsigned bits can hold.
  EXPECT_EQ(
      Encode(*layout.FindByName("Layout"), {{"BigOdd", 8192.0}}).error,
      "signal BigOdd: 8192 needs the raw value 8192, beyond what its 13 bits hold (0 to 8191)");
  // This signal is scaled by 0.5 with an offset of -1, so 31 becomes (31 + 1) / 0.5 = 64, one
  // above the signed 7-bit maximum.
  EXPECT_NE(Encode(*layout.FindByName("Layout"), {{"LittleSigned", 31.0}})
                .error.find("raw value 64, beyond what its 7 bits hold (-64 to 63)"),
            std::string::npos);
  const Database floats = LoadCorpus("floats.dbc");
  // 1e300 is a valid double but far above the largest 32-bit float, about 3.4e38.
  EXPECT_NE(
      Encode(*floats.FindByName("Measurements"), {{"Pressure", 1e300}}).error.find("32-bit float"),
      std::string::npos);
}

TEST(Codec, ReadsNameValueArguments) {
  // The part after the equals sign becomes a number if it reads as one, including hex and a
  // leading plus, and is otherwise kept as text. 1e999 overflows a double, so it stays text and is
  // not turned into infinity. A missing name or equals sign is refused.
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    double number;  // when `label` is null
    const char* label;
  } cases[] = {
      {"Speed=1000", true, "Speed", 1000, nullptr},
      {"Speed=-1.5e2", true, "Speed", -150, nullptr},
      {"Speed=+3", true, "Speed", 3, nullptr},
      {"Mode=0x1F", true, "Mode", 31, nullptr},
      {"Gear=First", true, "Gear", 0, "First"},
      {"Gear=Double locked", true, "Gear", 0, "Double locked"},
      {"Gear=", true, "Gear", 0, ""},
      {"=5", false, "", 0, nullptr},
      {"Speed", false, "", 0, nullptr},
      {"X=1e999", true, "X", 0, "1e999"},
  };
  for (const Case& c : cases) {
    SignalValue v;
    EXPECT_EQ(ParseSignalValue(c.text, v), c.ok) << c.text;
    if (!c.ok) {
      continue;
    }
    EXPECT_EQ(v.name, c.name) << c.text;
    if (c.label == nullptr) {
      // The held alternative is checked first because std::get throws when the variant holds the
      // other type.
      ASSERT_TRUE(std::holds_alternative<double>(v.value)) << c.text;
      EXPECT_EQ(std::get<double>(v.value), c.number) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(v.value)) << c.text;
      EXPECT_EQ(std::get<std::string>(v.value), c.label) << c.text;
    }
  }
}

}  // namespace
}  // namespace tarvik::signals
