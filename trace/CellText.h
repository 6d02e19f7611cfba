// The texts of the trace's cells, made here so that both windows show the same
// characters. All ASCII.
//
//   FormatHostTime(1703254800123456, 3600)  -> "15:20:00.123456" (local, UTC+1)
//   FormatDelta(1500)                       -> "0.001500"
//   FormatPeriodMs(100250)                  -> "100.250"
//   FormatAdapterTime(50709500)             -> "14:05:09.500"
//   FormatId(record 1FE, 11-bit)            -> "1FE";  29-bit 1FE -> "000001FE"
//   FormatType(record)                      -> "Std", "Ext", "Std RTR", "Ext RTR", "Error"
//   FormatData(01 02)                       -> "01 02"
//   FormatAscii(41 00 7A)                   -> "A.z"
#pragma once

#include <cstdint>
#include <string>

#include "trace/TraceRecord.h"

namespace tarvik::trace {

// Wall-clock microseconds as the local time of day, `utcOffsetSeconds` east.
std::string FormatHostTime(std::int64_t hostTimeUs, std::int32_t utcOffsetSeconds);
// Seconds with six decimals; negative differences keep their sign.
std::string FormatDelta(std::int64_t deltaUs);
// Milliseconds with three decimals, for the by-identifier view's period.
std::string FormatPeriodMs(std::int64_t periodUs);
// Empty when the record has no adapter time.
std::string FormatAdapterTime(const TraceRecord& record);
std::string FormatAdapterTime(std::uint32_t adapterTimeMs);
std::string FormatDirection(const TraceRecord& record);  // "Rx" or "Tx"
// Three digits for 11-bit, eight for 29-bit; empty for an error report.
std::string FormatId(const TraceRecord& record);
std::string FormatType(const TraceRecord& record);
// The length as sent; empty for an error report.
std::string FormatLength(const TraceRecord& record);
// The bytes held, two upper-case digits each, blank-separated; remote frames
// and error reports have none.
std::string FormatData(const TraceRecord& record);
// One character per byte held: printable ASCII as itself, anything else ".".
std::string FormatAscii(const TraceRecord& record);

// The local time's offset from UTC in seconds east, from the wall clock and
// the local time of day read at the same moment (to the nearest minute):
//   UTC 23:30:10, local 00:30:10 -> 3600
std::int32_t UtcOffsetSeconds(std::int64_t wallTimeUs, int localHour, int localMinute,
                              int localSecond);

}  // namespace tarvik::trace
