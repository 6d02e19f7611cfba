/*
 * Makes the identifiers of the benchmark load, the DBC text that describes them, and a choice of
 * signals to plot from it. LoadIdentifiers gives the list that the other two functions take. A
 * message's position in that list decides its name, sender, cycle and whether it is multiplexed,
 * so both must be given the same list in the same order. The text is built in passes over the
 * list: messages first, then comments, cycle times and value tables that refer back to them by
 * identifier.
 */
#include "e2e/BenchDatabase.h"

#include <algorithm>
#include <cstdio>

namespace tarvik::bench {
namespace {

// What each family of messages is called, who sends it, and its cycle.
struct Family {
  const char* name;
  const char* sender;
  int cycleMs;
};
// Picked by index % 4, a number written out at each use, so adding a row means changing those too.
// Multiplexing goes by odd index, so BrakeStatus and BodyControl messages are always multiplexed
// and the other two never. Each sender must also be listed in the BU_ line.
constexpr Family kFamilies[] = {{"EngineData", "Engine", 10},
                                {"BrakeStatus", "Chassis", 20},
                                {"BatteryInfo", "Battery", 100},
                                {"BodyControl", "Body", 50}};

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return text;
}

// The database and the plot list both take names from here, so they agree. Index 1 with identifier
// 0x101 gives BrakeStatus_101.
std::string MessageName(std::size_t index, const BenchIdentifier& id) {
  return std::string(kFamilies[index % 4].name) + "_" + Hex(id.id);
}

// Multiplexed messages: every other one.
bool Multiplexed(std::size_t index) {
  return index % 2 == 1;
}

}  // namespace

std::vector<BenchIdentifier> LoadIdentifiers(std::uint32_t count) {
  std::vector<BenchIdentifier> ids;
  // A quarter of the identifiers are 29-bit, and more once the 11-bit range from 0x100 to 0x7FF
  // (0x700 values) is used up. A count of 2000 gives 1500 and 500; a count of 4000 gives 1792 and
  // 2208.
  const std::uint32_t standard = std::min(count - count / 4, 0x700U);
  for (std::uint32_t which = 0; which < count; ++which) {
    const bool extended = which >= standard;
    ids.push_back({extended ? 0x18DA0000U + which : 0x100U + which, extended});
  }
  return ids;
}

// The load's frames carry a running number in bytes 0..3 (most significant
// first) and 55 AA 55 AA after it; the layout below puts a signal that
// changes with every frame in bytes 2..3 and makes the multiplexor in byte 4
// select its second group.
std::string MakeBenchDatabase(const std::vector<BenchIdentifier>& ids) {
  std::string out;
  out.reserve(ids.size() * 900);
  out += "VERSION \"bench 1\"\n\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\tVAL_TABLE_\n\n";
  out += "BS_:\n\nBU_: Engine Chassis Battery Body Tester\n\n";
  out += "VAL_TABLE_ StateTable 3 \"SNA\" 2 \"Error\" 1 \"On\" 0 \"Off\" ;\n";
  out +=
      "VAL_TABLE_ GearTable 7 \"Park\" 6 \"Reverse\" 5 \"Fifth\" 4 \"Fourth\" 3 \"Third\" "
      "2 \"Second\" 1 \"First\" 0 \"Neutral\" ;\n\n";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Family& family = kFamilies[i % 4];
    // DBC marks a 29-bit identifier by setting bit 31: 0x18DA05DC is written as 0x98DA05DC, in
    // decimal. The later passes must form the same number to refer to this message.
    const std::uint32_t dbcId = ids[i].extended ? (ids[i].id | 0x80000000U) : ids[i].id;
    out += "BO_ " + std::to_string(dbcId) + " " + MessageName(i, ids[i]) + ": 8 " + family.sender +
           "\n";
    out += " SG_ State : 0|2@1+ (1,0) [0|3] \"\" Tester\n";
    out += " SG_ Trim : 2|6@1- (0.5,0) [-16|15.5] \"deg\" Tester\n";
    out += " SG_ Voltage : 9|7@1- (0.25,12) [-4|27.75] \"V\" Tester\n";
    // Big-endian from the top bit of byte 2, so it reads the low 16 bits of the running number and
    // rises by 0.125 with each frame.
    out += " SG_ Speed : 23|16@0+ (0.125,0) [0|8191.875] \"km/h\" Tester\n";
    if (Multiplexed(i)) {
      // Byte 4 is 0x55, whose low two bits are 1, so Pressure is the group in use. In the plain
      // messages the low three bits give Gear 5, "Fifth".
      out += " SG_ Mode M : 32|2@1+ (1,0) [0|3] \"\" Tester\n";
    } else {
      out += " SG_ Gear : 32|3@1+ (1,0) [0|7] \"\" Tester\n";
    }
    out += " SG_ Level : 36|4@1+ (6.25,0) [0|93.75] \"%\" Tester\n";
    if (Multiplexed(i)) {
      // The three groups share bytes 5 and 6, which is allowed because one multiplexor value
      // selects only one of them.
      out += " SG_ Torque m0 : 40|16@1- (0.1,0) [-3276.8|3276.7] \"Nm\" Tester\n";
      out += " SG_ Pressure m1 : 47|16@0+ (0.01,0) [0|655.35] \"bar\" Tester\n";
      out += " SG_ Current m2 : 43|13@1- (0.05,-10) [-214.8|194.75] \"A\" Tester\n";
    } else {
      // Ten bits across a byte border: AA and the top of 55 give raw 681, which is -343 as a
      // signed value, hence -74.3 degC.
      out += " SG_ Temperature : 47|10@0- (0.1,-40) [-91.2|11.1] \"degC\" Tester\n";
    }
    out += " SG_ Checksum : 56|8@1+ (1,0) [0|255] \"\" Tester\n\n";
  }
  for (std::size_t i = 0; i < ids.size(); i += 7) {
    const std::uint32_t dbcId = ids[i].extended ? (ids[i].id | 0x80000000U) : ids[i].id;
    out += "CM_ BO_ " + std::to_string(dbcId) + " \"" + kFamilies[i % 4].name + " frame " +
           std::to_string(i) + "\";\n";
    out += "CM_ SG_ " + std::to_string(dbcId) + " Speed \"Speed over ground\";\n";
  }
  out += "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\n";
  out += "BA_DEF_DEF_ \"GenMsgCycleTime\" 100;\n";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint32_t dbcId = ids[i].extended ? (ids[i].id | 0x80000000U) : ids[i].id;
    out += "BA_ \"GenMsgCycleTime\" BO_ " + std::to_string(dbcId) + " " +
           std::to_string(kFamilies[i % 4].cycleMs) + ";\n";
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string dbcId =
        std::to_string(ids[i].extended ? (ids[i].id | 0x80000000U) : ids[i].id);
    out += "VAL_ " + dbcId + " State 3 \"SNA\" 2 \"Error\" 1 \"On\" 0 \"Off\" ;\n";
    if (Multiplexed(i)) {
      out += "VAL_ " + dbcId + " Mode 2 \"Current\" 1 \"Pressure\" 0 \"Torque\" ;\n";
    } else {
      out += "VAL_ " + dbcId +
             " Gear 7 \"Park\" 6 \"Reverse\" 5 \"Fifth\" 4 \"Fourth\" 3 \"Third\" 2 \"Second\" "
             "1 \"First\" 0 \"Neutral\" ;\n";
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> BenchPlotSignals(
    const std::vector<BenchIdentifier>& ids, std::size_t count) {
  std::vector<std::pair<std::string, std::string>> names;
  if (ids.empty()) {
    return names;
  }
  // Speed changes with every frame; the others of a multiplexed message
  // only under its multiplexor.
  constexpr const char* kPlotted[] = {"Speed", "Voltage", "Pressure", "Speed"};
  for (std::size_t k = 0; k < count; ++k) {
    // Multiplying before dividing spreads the picks evenly and keeps i below the list's size. With
    // 2000 identifiers and 8 signals the steps are 0, 250, 500 and so on.
    std::size_t i = k * ids.size() / count;
    const char* signal = kPlotted[k % 4];
    // Only multiplexed messages have Pressure, so an even index moves on by one: 500 becomes 501.
    if (std::string(signal) == "Pressure" && !Multiplexed(i)) {
      ++i;
      i %= ids.size();
    }
    names.emplace_back(MessageName(i, ids[i]), signal);
  }
  return names;
}

}  // namespace tarvik::bench
