// The DBC reader: a CAN database file into a Database.
//
//   BO_ 2364540158 EEC1: 8 Engine
//    SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] "rpm" Cluster
//   -> message EEC1, 29-bit 0CF004FE (bit 31 of the number marks 29 bits),
//      8 bytes, signal EngineSpeed: bits 24..39, little-endian, unsigned
//
// Read: VERSION, BU_, BO_, SG_ (with simple and extended multiplexing,
// SG_MUL_VAL_), VAL_, VAL_TABLE_, CM_ of the database, nodes, messages and
// signals, BA_DEF_, BA_DEF_DEF_, BA_ (GenMsgCycleTime, GenSigStartValue,
// VFrameFormat and BusType are put to use), SIG_VALTYPE_ and BO_TX_BU_.
// NS_ and BS_ are read over; every other section is skipped and listed.
//
// The text is UTF-8 when the whole file is valid UTF-8 (a byte-order mark is
// dropped), UTF-16 of either byte order after its byte order mark, otherwise
// code page 1252; CRLF and LF both end a line. A
// statement that cannot be read is skipped and listed with its line number
// and why; the rest loads. Only text with no DBC section at all, or with
// bytes no text has, is refused as a whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "signals/Database.h"

namespace tarvik::signals {

struct LoadResult {
  std::optional<Database> database;
  std::string error;  // set when `database` is empty
};

// Problems listed at most; one more line then says how many were left out.
inline constexpr std::size_t kMaxProblems = 1000;

LoadResult ParseDbc(std::string_view bytes);

// Reads the file at `path` (UTF-8) and parses it; a file that cannot be read,
// or of more than 256 MB, is an error.
LoadResult LoadDbcFile(const std::string& path);

}  // namespace tarvik::signals
