// Fuzzes the trace filter's text, with message names, against a small
// database.
//
// Input: the filter's text. Checked, aborting on the first difference: an
// error lies within the text; a text that is a filter without a database is
// the same filter with one (names never change what identifiers mean); a
// name term holds exactly the messages a table of "*" and "?" matches (see
// Reference), and a name refused matches none; and matching frames of every kind (also a J1939
// group from another source) reads nothing beyond the database.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "signals/DbcReader.h"
#include "trace/Filter.h"
#include "trace/TraceRecord.h"

namespace {

constexpr char kDbc[] =
    "VERSION \"\"\n"
    "BO_ 256 EngineData: 8 X\n"
    "BO_ 257 DiagRequest: 8 X\n"
    "BO_ 258 DiagResponse: 8 X\n"
    "BO_ 291 ABC: 8 X\n"
    "BO_ 292 a_b1: 8 X\n"
    "BO_ 2566844672 CCVS: 8 X\n"
    "BO_ 2566844842 Other: 8 X\n"
    "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"
    "BA_ \"VFrameFormat\" BO_ 2566844672 3;\n";

std::shared_ptr<const tarvik::signals::Database> Database() {
  static const std::shared_ptr<const tarvik::signals::Database> database = [] {
    tarvik::signals::LoadResult loaded = tarvik::signals::ParseDbc(kDbc);
    if (!loaded.database || !loaded.database->problems.empty()) {
      std::fprintf(stderr, "the fuzzer's database does not load\n");
      std::abort();
    }
    return std::make_shared<const tarvik::signals::Database>(std::move(*loaded.database));
  }();
  return database;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A table of which pattern prefixes match which name prefixes: another way
// than the filter's, and never exponential in the stars.
bool Reference(std::string_view pattern, std::string_view name) {
  std::vector<std::vector<bool>> match(pattern.size() + 1,
                                       std::vector<bool>(name.size() + 1, false));
  match[0][0] = true;
  for (std::size_t p = 1; p <= pattern.size(); ++p) {
    for (std::size_t n = 0; n <= name.size(); ++n) {
      const char c = pattern[p - 1];
      if (c == '*') {
        match[p][n] = match[p - 1][n] || (n > 0 && match[p][n - 1]);
      } else if (n > 0) {
        match[p][n] = match[p - 1][n - 1] && (c == '?' || Lower(c) == Lower(name[n - 1]));
      }
    }
  }
  return match[pattern.size()][name.size()];
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_trace_filter: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) {
    return 0;  // the field keeps 255 characters; longer says nothing new
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto database = Database();
  tarvik::trace::FilterError error;
  const auto filter = tarvik::trace::Filter::Parse(text, &error, database);
  tarvik::trace::FilterError plainError;
  const auto plain = tarvik::trace::Filter::Parse(text, &plainError);
  if (!filter) {
    Check(error.position <= size, "an error beyond the text");
    // A name refused for matching nothing matches nothing in the reading.
    const std::string_view message = error.message;
    std::string_view pattern;
    if (message.starts_with("no message matches ")) {
      pattern = message.substr(19);
    } else if (message.starts_with("no message ") && message.ends_with(" in the database")) {
      pattern = message.substr(11, message.size() - 11 - 16);
    }
    if (!pattern.empty()) {
      Check(error.unresolved, "a name matching nothing is not told as such");
      for (const tarvik::signals::Message& m : database->messages) {
        Check(!Reference(pattern, m.name), "a name was refused though it matches a message");
      }
    }
  }
  if (!plain) {
    Check(plainError.position <= size, "an error beyond the text without a database");
  }
  if (plain) {
    Check(filter.has_value(), "a filter without a database is none with one");
    Check(filter->Ranges() == plain->Ranges() && filter->NameTerms().empty(),
          "a database changed a filter of identifiers");
  }
  if (!filter) {
    return 0;
  }
  for (const tarvik::trace::Filter::Names& names : filter->NameTerms()) {
    Check(names.messages.size() == database->messages.size(), "a term sized to another database");
    bool any = false;
    for (std::size_t i = 0; i < database->messages.size(); ++i) {
      Check(names.messages[i] == Reference(names.pattern, database->messages[i].name),
            "a pattern matched other messages than its reading");
      any = any || names.messages[i];
    }
    Check(any, "a name term that matches nothing was taken");
  }
  for (const std::uint32_t id : {0x100U, 0x101U, 0x123U, 0x124U, 0x7FFU, 0x18FEF100U, 0x0CFEF1FEU,
                                 0x18FEF1AAU, 0x1FFFFFFFU}) {
    for (const std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{tarvik::trace::kExtended},
                                     std::uint8_t{tarvik::trace::kRemote | tarvik::trace::kTx},
                                     std::uint8_t{tarvik::trace::kError}}) {
      tarvik::trace::TraceRecord record;
      record.id = id;
      record.flags = flags;
      (void)filter->Matches(record);
      (void)filter->MatchesId(id, true, flags);
    }
  }
  return 0;
}
