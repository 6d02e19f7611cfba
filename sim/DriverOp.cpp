/*
 * Translates between DriverOp values and their names through one table. The enumerator's number is
 * the index, so the table must keep the order of the enum: OpName looks up directly, and
 * ParseOpName turns the position of the match back into the value.
 */
#include "sim/DriverOp.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarvik::sim {
namespace {

constexpr std::array<std::string_view, kDriverOpCount> kOpNames = {
    "ListDevices",          "OpenEx",    "ResetDevice", "SetTimeouts", "GetQueueStatus", "Close",
    "SetEventNotification", "GetStatus", "Read",        "Write"};

// The casts are needed because tolower is undefined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string_view OpName(DriverOp op) {
  return kOpNames[static_cast<std::size_t>(op)];
}

std::optional<DriverOp> ParseOpName(std::string_view name) {
  // "ft_read" loses its prefix and matches "Read"; a bare "FT_" is left whole and matches nothing.
  if (name.size() > 3 && SameName(name.substr(0, 3), "FT_")) {
    name.remove_prefix(3);
  }
  for (std::size_t i = 0; i < kOpNames.size(); ++i) {
    if (SameName(name, kOpNames[i])) {
      return static_cast<DriverOp>(i);
    }
  }
  return std::nullopt;
}

}  // namespace tarvik::sim
