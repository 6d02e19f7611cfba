// The ID#DATA text of a classic CAN frame, as can-utils writes it in its logs
// and takes on its command lines: three hex digits for an 11-bit identifier,
// eight for a 29-bit one, '#', then up to eight data bytes as pairs of hex
// digits, or 'R' and an optional requested length:
//
//   "1FE#0102"       -> 11-bit 1FE, data 01 02
//   "000001FE#R3"    -> 29-bit 1FE, remote frame of length 3
//   "123#11.22.33"   -> 11-bit 123, data 11 22 33
//   "20000080#00"    -> ErrorFrame: the error flag 20000000 is set (id 20000080)
//   "1FE##10102"     -> CanFd
//
// The parser only says what is wrong; each caller words it for its readers.
//
// A reader of logs also takes a CAN FD frame, "##", a flags digit and up to
// 64 bytes, into a buffer of its own (ParseIdData with IdDataFrame):
//
//   "123##1112233"   -> 11-bit 123, CAN FD with flags 1, data 11 22 33
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "can/Frame.h"

namespace tarvik {

// The flag of an error frame's identifier in the 29-bit form.
inline constexpr std::uint32_t kErrorFrameFlag = 0x20000000;

enum class IdDataFault : std::uint8_t {
  None,
  NoHash,           // no '#' between identifier and data
  Identifier,       // not 3 or 8 hex digits
  ErrorFrame,       // 8 digits with the error flag: `frame.id` holds them all
  IdentifierRange,  // above 7FF (3 digits) or 1FFFFFFF (8 digits)
  CanFd,            // "##"
  RemoteLength,     // after 'R': anything but one digit 0..8
  OddDigits,        // a lone digit at the end
  NotHex,           // a pair that is not two hex digits
  TooManyBytes,     // more than eight (more than the buffer holds)
  DlcSuffix,        // "_" after the eighth byte: a length code of 9 to 15
};

enum class IdDataDots : std::uint8_t {
  // cansend's rule: one optional '.' before each byte ("11..22" is refused).
  OneBeforeEachByte,
  // Any number of dots anywhere in the data.
  Anywhere,
};

// Fills `frame` (extended, id, remote, length, data) and returns None, or the
// first fault found, checked in the order of the list above.
IdDataFault ParseIdData(std::string_view text, CanFrame& frame,
                        IdDataDots dots = IdDataDots::OneBeforeEachByte);

struct IdDataRules {
  IdDataDots dots = IdDataDots::OneBeforeEachByte;
  // "##" and one hex digit of flags start a CAN FD frame's data (else the
  // CanFd fault).
  bool canFd = false;
  // A log's frames are taken as they come: the bits of an identifier above
  // its width (800 to FFF, or above 1FFFFFFF without the error flag) are
  // dropped, and one character after 'R' that is no length 0 to 8 leaves the
  // length 0; neither is a fault.
  bool forgiving = false;
};

// A frame whose data went to the caller's buffer.
struct IdDataFrame {
  std::uint32_t id = 0;
  bool extended = false;
  bool remote = false;
  bool canFd = false;
  std::uint8_t fdFlags = 0;
  // The bytes written to the buffer, or the length a remote frame requests.
  std::size_t length = 0;
};

// As above, with the data written to `data` (at most its size: 64 bytes for
// a CAN FD frame). `frame` is written only when None is returned, and for
// ErrorFrame its identifier; after any other fault `data` may hold the bytes
// read before it.
IdDataFault ParseIdData(std::string_view text, IdDataFrame& frame, std::span<std::uint8_t> data,
                        IdDataRules rules);

}  // namespace tarvik
