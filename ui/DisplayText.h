// The texts the window shows for received frames and the two counters.
//   FormatArrivalTime(13, 5, 9, 42)     -> "13:05:09.042"
//   FormatArrivalTime(1, 60, 0, 0)      -> "---:--:--.---"
//   FormatDataBytes({01 A2 0F}, 3)      -> "01 A2 0F"
//   FormatHex(0x1A, 4) -> "001A"        FormatDecimal(12345, 3) -> "12345"
#pragma once

#include <cstdint>
#include <string>

#include "can/Report.h"
#include "ui/Window.h"

namespace tarvik {

// What FormatArrivalTime shows when any field is out of range.
inline constexpr wchar_t kTimePlaceholder[] = L"---:--:--.---";
// What FormatDataBytes shows without a data pointer; also the data field's
// first text.
inline constexpr wchar_t kDataPlaceholder[] = L"-- -- -- -- -- -- -- --";
// The first texts of the time and identifier fields (two dashes for the hour).
inline constexpr wchar_t kInitialTimeText[] = L"--:--:--.---";
inline constexpr wchar_t kInitialIdText[] = L"--------";

// "%d:%02d:%02d.%03d" when h >= 0, m < 60, s < 60 and ms < 1000, else the
// placeholder.
std::wstring FormatArrivalTime(std::int32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t ms);
// At most eight bytes as "%02X", one blank between them; "" for count 0; the
// placeholder for a null pointer.
std::wstring FormatDataBytes(const std::uint8_t* data, std::uint32_t count);
// "%d" for width 1 or less, else "%0<width>d".
std::wstring FormatDecimal(std::int32_t value, std::int32_t width);
// "%X" for width 1 or less, else "%0<width>X"; negatives as 32-bit two's
// complement.
std::wstring FormatHex(std::int32_t value, std::int32_t width);

// Reads the label (limit 20), converts it with ShellStrToInt, adds 1 and
// writes the sum back. The label's text is the counter; nothing else holds it.
void IncrementCounterLabel(Window& window, int labelId);

// The three receive-field texts of a frame report (Kind::Frame): time by
// FormatArrivalTime, identifier by FormatHex width 0, data by FormatDataBytes.
// For a report shorter than its fields: a missing time shows kTimePlaceholder,
// a missing identifier kInitialIdText, missing data kDataPlaceholder; data
// shows only the bytes present in the payload.
struct ReportTexts {
  std::wstring time;
  std::wstring id;
  std::wstring data;
};
ReportTexts MakeReportTexts(const DecodedReport& report);
// The same texts written into `texts`, reusing the strings' storage: a path
// that keeps one ReportTexts allocates nothing once the strings have grown.
void MakeReportTexts(const DecodedReport& report, ReportTexts& texts);

}  // namespace tarvik
