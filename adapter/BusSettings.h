// What a session's set-up and transmissions are made of, in the terms of the
// window's controls: a row of the bit-rate list, the speed radio buttons with
// the one-wire sub-modes, listen-only, and the acceptance filter's tag and
// mask. Bit rates are asked for in bits per second and must be one of the
// list's rows:
//   BitRateRow(500000) -> 8      BitRateRow(33333) -> 2 (also 33300, "33.3")
//   BitRateRow(400000) -> nullopt
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "can/BusSetup.h"
#include "can/Frame.h"

namespace tarvik::adapter {

enum class Transceiver : std::uint8_t {
  HighSpeed,
  LowSpeed,
  OneWireNormal,
  OneWireHigh,
  OneWireWake,
};

// The mode byte the window's radio buttons give for this choice.
std::uint8_t TransceiverByte(Transceiver transceiver);

struct BusSettings {
  int bitRateRow = kDefaultBitRateRow;
  Transceiver transceiver = Transceiver::HighSpeed;
  bool listenOnly = false;
};

// The window's acceptance filter: tag and mask in the layout of the identifier
// type, the remote flag set in both when `remote` (the "Remote Frame" box), so
// that only remote frames pass. All zeros passes everything.
struct AcceptanceFilter {
  std::uint32_t tag = 0;
  std::uint32_t mask = 0;
  bool extended = false;
  bool remote = false;

  // The adapter's own rule, so that the host can apply it too: the frame's
  // identifier bytes (remote flag included) equal the tag's under the mask's.
  // A mask of all zeros passes every frame of either type; any other mask
  // only frames of the filter's type:
  //   {0x100, 0x7F0}        passes 100..10F (data or remote), not 18FEF100
  //   {0x100, 0x7F0, remote} passes only remote frames 100..10F
  //   {0, 0}                passes everything
  [[nodiscard]] bool Passes(std::uint32_t id, bool frameExtended, bool frameRemote) const;
};

// The row of the bit-rate list for a rate in bits per second: the row's exact
// rate (33333 and 83333 for the two fractional rows) or its text times 1000.
std::optional<int> BitRateRow(std::uint32_t bitsPerSecond);
// The row's exact rate in bits per second (rounded down); 0 outside 0..10.
std::uint32_t BitRateOfRow(int row);
// "10000, 20000, 33333, ... 1000000": for error messages.
std::string BitRateList();

// A frame to hand to an adapter slot.
struct TxFrame : CanFrame {
  // The adapter reports each transmission back (FrameReportB, a kTx record).
  bool reportBack = false;
};

// When a slot sends its frame: once, after `periodMs` as a delay, or every
// `periodMs` (0: back to back) from now on.
struct SlotSchedule {
  std::uint8_t slot = 0;
  std::uint32_t periodMs = 0;
  bool periodic = false;
};

inline constexpr std::uint32_t kMaxPeriodMs = 0xFFFF;

}  // namespace tarvik::adapter
