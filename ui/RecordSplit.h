// The record dialog's "Split at" fields: a size in megabytes and a length of
// time in minutes, as the user types them, checked and turned into the
// recorder's limits here so that both hosts' dialogs take the same texts.
//
//   "100", "0.5", " 2 " -> 100, 0.5, 2     "", "0" -> no limit
//   "abc", "-1", "1,5", "2000000" -> not taken (a box says why)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "trace/SplitFiles.h"
#include "ui/TraceHost.h"

namespace tarvik {

// The largest number either field takes, as the -SplitSize and -SplitTime
// switches do.
constexpr double kMaxSplitNumber = 1e6;

// A field's number: 0 for an empty field (blanks only) or 0; nothing for a
// text that is not a decimal number from 0 to kMaxSplitNumber.
[[nodiscard]] std::optional<double> SplitFieldNumber(std::wstring_view text);

// What is wrong with the fields, for a box; empty when both are taken.
[[nodiscard]] std::wstring RecordSplitError(const RecordSplit& split);

// The limits of fields that are taken (see RecordSplitError); a field that
// is not counts as empty.
[[nodiscard]] trace::SplitLimits SplitLimitsOfFields(const RecordSplit& split);

// The fields for limits: their shortest decimal texts, empty for none.
//   100,000,000 bytes and 30 s -> "100", "0.5"
[[nodiscard]] RecordSplit RecordSplitOf(const trace::SplitLimits& limits);

// The fields as they are kept: without the blanks around them.
[[nodiscard]] RecordSplit TrimmedSplit(const RecordSplit& split);

}  // namespace tarvik
