#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

namespace tarvik {
namespace {

TEST(CommandLine, FindsTheSwitchesAsTheWholeLineSearchDoes) {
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
    SCOPED_TRACE(std::wstring(c.line));
    const CommandLineSwitches found = FindSwitches(c.line);
    EXPECT_EQ(found.registration, c.registration);
    EXPECT_EQ(found.simulate, c.simulate);
  }
}

TEST(CommandLine, ArgumentsJoinIntoOneSearchableLine) {
  const std::array<const char*, 3> argv = {"/opt/tarvik", "-Simulate", "caf\xC3\xA9"};
  const std::wstring line = JoinArguments(argv);
  EXPECT_EQ(line, L"/opt/tarvik -Simulate caf\uFFFD\uFFFD");
  EXPECT_TRUE(FindSwitches(line).simulate);
}

TEST(CommandLine, RegistrationElsewhereThanWindowsSaysSoAndFails) {
  std::ostringstream err;
  EXPECT_EQ(ReportRegistrationUnavailable(Registration::Register, err), 1);
  EXPECT_EQ(ReportRegistrationUnavailable(Registration::Unregister, err), 1);
  EXPECT_EQ(err.str(),
            "RegServer is only available on Windows\nUnregServer is only available on Windows\n");
}

}  // namespace
}  // namespace tarvik
