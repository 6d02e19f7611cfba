// The payloads of the bus set-up ("Init"): the bit timings, the transceiver
// mode byte, and the bytes of ConfigureBus, SetAcceptanceFilter and SetClock.
// Pure functions of what the window shows; the dialog reads the controls.
//
//   ConfigureBusPayload(5, false, 0x02)  -> 08 00 5E 02 32 02   (100 kbit/s)
//   ConfigureBusPayload(10, true, 0x01)  -> 00 00 24 0A 32 01   (1000, listening, low speed)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/Clock.h"

namespace tarvik {

// One bit timing for the adapter's 8 MHz time-quantum clock: the prescaler
// minus one, then three segment lengths minus one. With the synchronisation
// quantum a bit has 4 + s1 + s2 + s3 quanta, so
// bit rate = 8 000 000 / ((p + 1) * (4 + s1 + s2 + s3)).
struct BitTiming {
  std::uint8_t p;
  std::uint8_t s1;
  std::uint8_t s2;
  std::uint8_t s3;
};

inline constexpr std::size_t kBitRateCount = 11;
inline constexpr std::size_t kBitTimingVariants = 4;
// Init takes this variant of a row.
inline constexpr std::size_t kInitTimingVariant = 1;
// The row Init uses when the bit-rate list has no selection ("100").
inline constexpr int kDefaultBitRateRow = 5;
inline constexpr std::uint32_t kTimeQuantumClockHz = 8'000'000;

// The bit-rate list's entries, index 0 to 10 (kbit/s), one table row each.
inline constexpr std::array<const wchar_t*, kBitRateCount> kBitRateTexts = {
    L"10", L"20", L"33.3", L"50", L"83.3", L"100", L"125", L"250", L"500", L"800", L"1000"};

// Four timings of each bit rate. Variant 1 samples after 10 of 16 quanta (6 of
// 10 at 800, 5 of 8 at 1000) and is what Init sends; the others are timings of
// the same rate with other sample points (0: 8 quanta, 75 %; 2: 75 %; 3: 87.5 %),
// kept for adapters that want them.
inline constexpr std::array<std::array<BitTiming, kBitTimingVariants>, kBitRateCount>
    BitTimingTable = {{
        {{{99, 1, 2, 1}, {49, 0, 7, 5}, {49, 2, 7, 3}, {49, 4, 7, 1}}},  // 10
        {{{49, 1, 2, 1}, {24, 0, 7, 5}, {24, 2, 7, 3}, {24, 4, 7, 1}}},  // 20
        {{{29, 1, 2, 1}, {14, 0, 7, 5}, {14, 2, 7, 3}, {14, 4, 7, 1}}},  // 33.3
        {{{19, 1, 2, 1}, {9, 0, 7, 5}, {9, 2, 7, 3}, {9, 4, 7, 1}}},     // 50
        {{{11, 1, 2, 1}, {5, 0, 7, 5}, {5, 2, 7, 3}, {5, 4, 7, 1}}},     // 83.3
        {{{9, 1, 2, 1}, {4, 0, 7, 5}, {4, 2, 7, 3}, {4, 4, 7, 1}}},      // 100
        {{{7, 1, 2, 1}, {3, 0, 7, 5}, {3, 2, 7, 3}, {3, 4, 7, 1}}},      // 125
        {{{3, 1, 2, 1}, {1, 0, 7, 5}, {1, 2, 7, 3}, {1, 4, 7, 1}}},      // 250
        {{{1, 1, 2, 1}, {0, 0, 7, 5}, {0, 2, 7, 3}, {0, 4, 7, 1}}},      // 500
        {{{1, 0, 1, 0}, {0, 0, 3, 3}, {0, 1, 3, 2}, {0, 2, 4, 0}}},      // 800
        {{{1, 0, 0, 0}, {0, 0, 2, 2}, {0, 1, 2, 1}, {0, 2, 2, 0}}},      // 1000
    }};

// The bit rate Init sets for row `bitRateIndex` (the default row outside
// 0..10), in bits per second: 100000 for row 5, 33333 for "33.3".
std::uint32_t BitRateOfRow(int bitRateIndex);

// The transceiver mode byte: the first checked of Low Speed (1), High Speed
// (2), One Wire with sub-mode 1 Normal (C4), 2 High (44), 3 Wake (84); anything
// else (One Wire with sub-mode 0, nothing checked) gives 2.
std::uint8_t TransceiverModeByte(bool lowSpeed, bool highSpeed, bool oneWire,
                                 std::int32_t oneWireSubMode);

// ConfigureBus: 2p, 2s1, 16s3 + 2s2 (8-bit arithmetic) of variant 1 of row
// `bitRateIndex` (kDefaultBitRateRow when it is outside 0..10, as for no
// selection), 2 or 10 with listening, 50, the mode byte.
std::array<std::uint8_t, 6> ConfigureBusPayload(int bitRateIndex, bool listening,
                                                std::uint8_t transceiverMode);

// SetAcceptanceFilter: 0, the tag's four identifier bytes, the mask's, then 8
// for 11-bit identifiers or 0x18 for 29-bit ones.
std::array<std::uint8_t, 10> AcceptanceFilterPayload(const std::array<std::uint8_t, 4>& tag,
                                                     const std::array<std::uint8_t, 4>& mask,
                                                     bool standardIds);

// SetClock: hour, minute, second, then the two millisecond bytes as 0.
std::array<std::uint8_t, 5> SetClockPayload(const TimeOfDay& time);

}  // namespace tarvik
