/*
 * Checks the search for switches in one wide command line and the joining of separate arguments
 * into such a line. FindSwitches goes through the text from left to right and returns every switch
 * in one struct, where a missing file name is empty and a missing split limit is 0. JoinArguments
 * decodes and quotes the arguments so that the same search can read them. The last test covers the
 * answer to a registration switch where registration is unavailable.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <tuple>

namespace tarvik {
namespace {

TEST(CommandLine, FindsTheSwitchesAsTheWholeLineSearchDoes) {
  // Keywords match in any case after "-" or "/". The first registration switch wins, so swapping
  // the two swaps the result. A switch found before it, such as /Simulate, is kept.
  const struct {
    const wchar_t* line;
    Registration registration;
    bool simulate;
  } cases[] = {
      {L"tarvik.exe", Registration::None, false},
      {L"tarvik.exe -regserver", Registration::Register, false},
      {L"tarvik.exe /REGSERVER", Registration::Register, false},
      {L"tarvik.exe /UnRegServer", Registration::Unregister, false},
      {L"tarvik.exe -x /UnregServer", Registration::Unregister, false},
      {L"tarvik.exe -RegServer -UnregServer", Registration::Register, false},
      {L"tarvik.exe -UnregServer -RegServer", Registration::Unregister, false},
      // A token must end where the keyword ends: the end, a blank or a tab.
      {L"tarvik.exe -RegServer2", Registration::None, false},
      {L"tarvik.exe -Reg", Registration::None, false},
      {L"tarvik.exe -RegServer\t", Registration::Register, false},
      {L"tarvik.exe -RegServer,", Registration::None, false},
      // A token that is no switch is skipped right after its "-".
      {L"tarvik.exe --RegServer", Registration::Register, false},
      {L"tarvik.exe -/RegServer", Registration::Register, false},
      // The program's own path is searched too.
      {L"\"C:\\my-RegServers\\tarvik.exe\"", Registration::None, false},
      {L"\"C:\\my-RegServer dir\\tarvik.exe\"", Registration::Register, false},
      {L"/home/me/tarvik -simulate", Registration::None, true},
      {L"tarvik /Simulate -RegServer", Registration::Register, true},
      {L"tarvik -Simulated", Registration::None, false},
      {L"tarvik -", Registration::None, false},
      {L"", Registration::None, false},
  };
  for (const auto& c : cases) {
    // Puts the command line into the failure message, as the loop alone would not tell which case
    // failed.
    SCOPED_TRACE(std::wstring(c.line));
    const CommandLineSwitches found = FindSwitches(c.line);
    EXPECT_EQ(found.registration, c.registration);
    EXPECT_EQ(found.simulate, c.simulate);
  }
}

TEST(CommandLine, TraceAndRecordAreMatchedLikeTheOthers) {
  // The file name is the next word after any number of blanks, or the text up to the closing
  // quote, or up to the end of the line if that quote is missing. A later -Record replaces an
  // earlier one. With no word after it the name stays empty.
  const struct {
    const wchar_t* line;
    const wchar_t* record;
    bool trace;
    bool simulate;
  } cases[] = {
      {L"tarvik -Trace", L"", true, false},
      {L"tarvik /TRACE -simulate", L"", true, true},
      {L"tarvik -Traces -Tr", L"", false, false},
      {L"tarvik -Record bus.log", L"bus.log", false, false},
      {L"tarvik -record   /tmp/a-b.log -Simulate", L"/tmp/a-b.log", false, true},
      // The name is the file's, even when it looks like a switch.
      {L"tarvik -Record -Trace", L"-Trace", false, false},
      {L"tarvik.exe -Record \"C:\\My Logs\\-Trace.asc\" -Trace", L"C:\\My Logs\\-Trace.asc", true,
       false},
      {L"tarvik.exe -Record \"C:\\open", L"C:\\open", false, false},
      {L"tarvik -Record", L"", false, false},
      {L"tarvik -Recording x.log", L"", false, false},
      {L"tarvik -Record a.log -Record b.log", L"b.log", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.line));
    const CommandLineSwitches found = FindSwitches(c.line);
    EXPECT_EQ(found.trace, c.trace);
    EXPECT_EQ(found.record, c.record);
    EXPECT_EQ(found.simulate, c.simulate);
    // None of these lines registers anything, so text inside a file name must not set it either.
    EXPECT_EQ(found.registration, Registration::None);
  }
  // The database's file is found as the recording's, beside it.
  for (const auto& [line, database, record] :
       {std::tuple{L"tarvik -Database demo.dbc", L"demo.dbc", L""},
        std::tuple{L"tarvik -database \"C:\\My Cars\\-Record.dbc\" -Record a.log",
                   L"C:\\My Cars\\-Record.dbc", L"a.log"},
        std::tuple{L"tarvik -Databases x.dbc -Database", L"", L""},
        std::tuple{L"tarvik -Database a.dbc -Database b.dbc", L"b.dbc", L""}}) {
    SCOPED_TRACE(std::wstring(line));
    const CommandLineSwitches found = FindSwitches(line);
    EXPECT_EQ(found.database, database);
    // The quoted database name contains "-Record.dbc", yet the recording is a.log: the search goes
    // on behind the name, not inside it.
    EXPECT_EQ(found.record, record);
  }
  // A registration switch still ends the search.
  const CommandLineSwitches registering = FindSwitches(L"tarvik -RegServer -Trace -Record x");
  EXPECT_EQ(registering.registration, Registration::Register);
  // Switches behind -RegServer are not read, so neither the trace nor the recording is set here.
  EXPECT_FALSE(registering.trace);
  EXPECT_TRUE(registering.record.empty());
}

TEST(CommandLine, SplitSizeAndSplitTimeTakeADecimalNumber) {
  // The whole word must be a number: 10MB and 1.2.3 are refused rather than read as 10 and 1.2. A
  // refused value leaves 0, the same as no switch.
  const struct {
    const wchar_t* line;
    double megabytes;
    double minutes;
    const wchar_t* record;
  } cases[] = {
      {L"tarvik -Record bus.blf -SplitSize 100 -SplitTime 60", 100, 60, L"bus.blf"},
      {L"tarvik /splittime 0.5 -Record a.log", 0, 0.5, L"a.log"},
      {L"tarvik -SplitSize 2.25", 2.25, 0, L""},
      // Not a number above 0: the switch is left out, the search goes on.
      {L"tarvik -SplitSize -Trace", 0, 0, L""},
      {L"tarvik -SplitSize 10MB -SplitTime 0", 0, 0, L""},
      {L"tarvik -SplitSize 1.2.3 -Record x.asc", 0, 0, L"x.asc"},
      {L"tarvik -SplitSizes 5", 0, 0, L""},
      {L"tarvik -SplitSize", 0, 0, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.line));
    const CommandLineSwitches found = FindSwitches(c.line);
    EXPECT_DOUBLE_EQ(found.splitMegabytes, c.megabytes);
    EXPECT_DOUBLE_EQ(found.splitMinutes, c.minutes);
    EXPECT_EQ(found.record, c.record);
  }
  // Unlike -Record, -SplitSize does not swallow a following word it cannot use, so -Trace still
  // counts as a switch.
  EXPECT_TRUE(FindSwitches(L"tarvik -SplitSize -Trace").trace);
}

TEST(CommandLine, ArgumentsJoinIntoOneSearchableLine) {
  // The last argument mixes valid UTF-8 with two broken sequences: 0xE9 followed by a plain "t",
  // and 0xC3 at the very end. Each becomes one U+FFFD and the "t" survives. The blank is what
  // makes the argument quoted.
  const std::array<const char*, 3> argv = {"/opt/tarvik", "-Simulate", "caf\xC3\xA9 \xE9t\xC3"};
  const std::wstring line = JoinArguments(argv);
  EXPECT_EQ(line, L"/opt/tarvik -Simulate \"caf\u00E9 \uFFFDt\uFFFD\"");
  EXPECT_TRUE(FindSwitches(line).simulate);

  // The file of "Record" is the argument the shell gave, blanks and letters
  // outside ASCII included; a switch inside a quoted argument is not one.
  const std::array<const char*, 5> record = {
      "tarvik", "-Record", "/home/j\xC3\xBCrgen/my logs/bus.log", "-Trace", "a -Simulate"};
  const CommandLineSwitches found = FindSwitches(JoinArguments(record));
  EXPECT_EQ(found.record, L"/home/j\u00FCrgen/my logs/bus.log");
  EXPECT_TRUE(found.trace);
  // The joined line has a quote right after -Simulate, and a keyword counts only before a blank, a
  // tab or the end.
  EXPECT_FALSE(found.simulate);
}

TEST(CommandLine, RegistrationElsewhereThanWindowsSaysSoAndFails) {
  std::ostringstream err;
  // Both calls write to the same stream, so the text compared below holds the two messages in call
  // order. Either switch returns 1.
  EXPECT_EQ(ReportRegistrationUnavailable(Registration::Register, err), 1);
  EXPECT_EQ(ReportRegistrationUnavailable(Registration::Unregister, err), 1);
  EXPECT_EQ(err.str(),
            "RegServer is only available on Windows\nUnregServer is only available on Windows\n");
}

}  // namespace
}  // namespace tarvik
