// The trace's identifier filter, as the user types it: hexadecimal
// identifiers and ranges, with "!" for an exclusion, and candump's masked
// forms, separated by commas or blanks. A record passes when it matches an
// inclusion (or there is none) and no exclusion. Error reports carry no
// identifier: they pass only a filter without inclusions.
//
// "ID:MASK" matches where received & MASK == ID & MASK, "ID~MASK" where they
// differ, as candump's filters do: the identifier compared carries 80000000
// for a 29-bit frame and 40000000 for a remote one, and an ID of eight
// digits is a 29-bit one (its 80000000 set). Numbers may start with "0x".
//
//   ""                 -> everything
//   "100-1FF, !7DF"    -> 100 to 1FF, and nothing else (7DF lies outside anyway)
//   "!7DF"             -> everything but 7DF
//   "18DAF110 7E8"     -> those two identifiers (11- or 29-bit alike)
//   "100:700"          -> 100 to 1FF (and 29-bit 00000100 to 000001FF)
//   "7DF~7FF"          -> everything but 7DF, as candump has it
//   "1G0"              -> error at position 1: "not a hexadecimal digit"
//
// With a CAN database, a term may also name messages: a name, or a pattern
// with "*" (any characters) and "?" (any one), in any case, with "!" to
// exclude. A frame matches a name when the decoder finds that message for it
// (by identifier, or a J1939 message by its parameter group number). A term
// of hexadecimal digits alone stays an identifier (EEC1 is 0000EEC1); in
// quotes ("EEC1") it is a name. A name that matches no message of the
// database, or any name without a database, is an error at the name.
//
//   "EngineData, !Diag*"   -> EngineData and no message whose name starts Diag
//   "100-1FF, !Wheel*"     -> 100 to 1FF, but not the wheels' messages
//   "Engine"  (no database) -> error at 0: "no database is loaded for the name Engine"
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/Frame.h"
#include "can/IdDataText.h"
#include "signals/Database.h"
#include "trace/TraceRecord.h"

namespace tarvik::trace {

struct FilterError {
  std::size_t position = 0;  // character index into the text
  std::string message;
  // The text is a filter but for a name the database (or its absence)
  // cannot resolve: another database may make it one.
  bool unresolved = false;
};

class Filter {
public:
  struct Range {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    bool exclude = false;
    // "ID:MASK" (or with `differ` "ID~MASK"): `low` is the ID with its flags.
    bool masked = false;
    bool differ = false;
    std::uint32_t mask = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };
  // A term of message names: the messages it matched, by their index in the
  // database.
  struct Names {
    std::string pattern;
    bool exclude = false;
    std::vector<bool> messages;
  };

  static constexpr std::uint32_t kMaxId = kMaxExtendedId;
  // The flags of the identifier a masked term compares, as candump's.
  static constexpr std::uint32_t kExtendedFlag = kIdWordExtended;
  static constexpr std::uint32_t kRemoteFlag = kIdWordRemote;
  static constexpr std::uint32_t kErrorFlag = kErrorFrameFlag;

  // Everything passes.
  Filter() = default;
  // Nothing passes: what a window shows while its filter's text is no filter.
  static Filter Nothing();

  // The filter of `text`, or nothing with `error` set (when given). Names
  // are resolved in `database` (none: a name is an error), which the filter
  // keeps for matching.
  static std::optional<Filter> Parse(std::string_view text, FilterError* error = nullptr,
                                     std::shared_ptr<const signals::Database> database = nullptr);
  // The same for the text of a window's field; a character outside ASCII is
  // an error at its position.
  static std::optional<Filter> Parse(std::wstring_view text, FilterError* error = nullptr,
                                     std::shared_ptr<const signals::Database> database = nullptr);

  [[nodiscard]] bool PassesAll() const { return ranges_.empty() && names_.empty() && !nothing_; }
  [[nodiscard]] bool Matches(const TraceRecord& record) const;
  [[nodiscard]] bool Matches(const CanFrame& frame) const;
  // For a row of the by-identifier view; `flags` are its kExtended, kRemote.
  [[nodiscard]] bool MatchesId(std::uint32_t id, bool hasId, std::uint8_t flags = 0) const;
  [[nodiscard]] const std::vector<Range>& Ranges() const { return ranges_; }
  [[nodiscard]] const std::vector<Names>& NameTerms() const { return names_; }

private:
  // An error report's, or a frame report's without its identifier.
  [[nodiscard]] bool MatchesNoId() const;

  std::vector<Range> ranges_;
  std::vector<Names> names_;
  std::shared_ptr<const signals::Database> database_;
  bool anyInclude_ = false;
  bool nothing_ = false;
};

}  // namespace tarvik::trace
