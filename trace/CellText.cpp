/*
 * Formats single values and record fields as the short texts of the trace's cells. The functions
 * keep no state and do not call on one another's results, apart from the record form of
 * FormatAdapterTime, which checks the flags and passes the number on. A field that a record lacks
 * comes back as an empty string, so the caller needs no checks of its own. UtcOffsetSeconds goes
 * the other way and derives the offset that FormatHostTime expects from two clock readings.
 */
#include "trace/CellText.h"

#include <array>
#include <cstdio>

namespace tarvik::trace {
namespace {

constexpr std::int64_t kUsPerDay = 86'400'000'000LL;

// The text std::snprintf left in `buffer`; the formats stay literals at
// each call so that their arguments are checked.
#define TARVIK_PRINTF(...)                                                                   \
  [&] {                                                                                      \
    std::array<char, 48> buffer{};                                                           \
    const int n = std::snprintf(buffer.data(), buffer.size(), __VA_ARGS__);                  \
    return n <= 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(n)); \
  }()

// Identifier, length and data mean something only when this holds; the formatters of those fields
// ask here first.
bool HasFrameFields(const TraceRecord& record) {
  return !record.Is(kError) && !record.Is(kNoIdentifier);
}

}  // namespace

std::string FormatHostTime(std::int64_t hostTimeUs, std::int32_t utcOffsetSeconds) {
  std::int64_t ofDay = (hostTimeUs + std::int64_t{utcOffsetSeconds} * 1'000'000) % kUsPerDay;
  // The remainder keeps the sign of the dividend, so times before 1970 come out negative: -1 us
  // with no offset becomes 23:59:59.999999.
  if (ofDay < 0) {
    ofDay += kUsPerDay;
  }
  const auto seconds = static_cast<long long>(ofDay / 1'000'000);
  return TARVIK_PRINTF("%02lld:%02lld:%02lld.%06lld", seconds / 3600, seconds / 60 % 60,
                       seconds % 60, static_cast<long long>(ofDay % 1'000'000));
}

std::string FormatDelta(std::int64_t deltaUs) {
  const bool negative = deltaUs < 0;
  const auto magnitude = static_cast<unsigned long long>(negative ? -deltaUs : deltaUs);
  // The sign is printed apart because the whole part may be 0: -500000 gives "-0.500000", where a
  // signed whole part would lose the minus.
  return TARVIK_PRINTF("%s%llu.%06llu", negative ? "-" : "", magnitude / 1'000'000,
                       magnitude % 1'000'000);
}

std::string FormatPeriodMs(std::int64_t periodUs) {
  const bool negative = periodUs < 0;
  const auto magnitude = static_cast<unsigned long long>(negative ? -periodUs : periodUs);
  return TARVIK_PRINTF("%s%llu.%03llu", negative ? "-" : "", magnitude / 1000, magnitude % 1000);
}

std::string FormatAdapterTime(std::uint32_t adapterTimeMs) {
  // Hours are not wrapped at 24: 90000000 ms gives 25:00:00.000, and the highest value gives
  // 1193:02:47.295.
  const std::uint32_t seconds = adapterTimeMs / 1000;
  return TARVIK_PRINTF("%02u:%02u:%02u.%03u", seconds / 3600, seconds / 60 % 60, seconds % 60,
                       adapterTimeMs % 1000);
}

std::string FormatAdapterTime(const TraceRecord& record) {
  if (record.Is(kError) || record.Is(kNoAdapterTime)) {
    return {};
  }
  return FormatAdapterTime(record.adapterTimeMs);
}

std::string FormatDirection(const TraceRecord& record) {
  return record.Is(kTx) ? "Tx" : "Rx";
}

std::string FormatId(const TraceRecord& record) {
  if (!HasFrameFields(record)) {
    return {};
  }
  return record.Is(kExtended) ? TARVIK_PRINTF("%08X", record.id) : TARVIK_PRINTF("%03X", record.id);
}

std::string FormatType(const TraceRecord& record) {
  // Tested before kNoIdentifier, since an error report can carry both flags and would otherwise
  // show as "Short".
  if (record.Is(kError)) {
    return "Error";
  }
  if (record.Is(kNoIdentifier)) {
    return "Short";
  }
  std::string type = record.Is(kExtended) ? "Ext" : "Std";
  if (record.Is(kRemote)) {
    type += " RTR";
  }
  return type;
}

std::string FormatLength(const TraceRecord& record) {
  if (!HasFrameFields(record)) {
    return {};
  }
  // The length as stored, which may be more than the bytes FormatData shows when fewer are
  // present.
  return std::to_string(record.length);
}

std::string FormatData(const TraceRecord& record) {
  if (!HasFrameFields(record) || record.Is(kRemote)) {
    return {};
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Bounded by 8 whatever the record says, so the loop stays within eight data bytes.
  const std::size_t present = record.present < 8 ? record.present : 8;
  text.reserve(present * 3);
  for (std::size_t i = 0; i < present; ++i) {
    if (i > 0) {
      text.push_back(' ');
    }
    text.push_back(kDigits[record.data[i] >> 4U]);
    text.push_back(kDigits[record.data[i] & 0x0FU]);
  }
  return text;
}

std::string FormatAscii(const TraceRecord& record) {
  if (!HasFrameFields(record) || record.Is(kRemote)) {
    return {};
  }
  std::string text;
  const std::size_t present = record.present < 8 ? record.present : 8;
  for (std::size_t i = 0; i < present; ++i) {
    const std::uint8_t byte = record.data[i];
    // 0x7F is the DEL control character, so the printable range ends at 7E.
    text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.');
  }
  return text;
}

std::int32_t UtcOffsetSeconds(std::int64_t wallTimeUs, int localHour, int localMinute,
                              int localSecond) {
  constexpr std::int64_t kDay = 86'400;
  // Only the time of day is compared, as the local side has no date; a negative remainder is moved
  // into the day.
  std::int64_t utc = (wallTimeUs / 1'000'000) % kDay;
  if (utc < 0) {
    utc += kDay;
  }
  const std::int64_t local = (localHour * 60LL + localMinute) * 60LL + localSecond;
  // Brings the difference into 0 to 86399 across midnight: local 1810 less UTC 84610 is -82800,
  // which becomes 3600.
  std::int64_t offset = ((local - utc) % kDay + kDay) % kDay;
  // Offsets run from -12 h to +14 h.
  if (offset > std::int64_t{14} * 3600) {
    // Local 22:00 at UTC 03:00 gives 68400, which is 19 h and beyond the limit, so it becomes
    // -18000, or -5 h.
    offset -= kDay;
  }
  // Division cuts towards zero, so half a minute is added away from zero first: 3599 gives 60
  // minutes and -18001 gives -300.
  const std::int64_t minutes = (offset >= 0 ? offset + 30 : offset - 30) / 60;
  return static_cast<std::int32_t>(minutes * 60);
}

}  // namespace tarvik::trace
