// The command-line switches, found by the search the program has always used:
// the whole line (the program's own path and any quotes included) is searched
// for "-" or "/"; the text right after one is a token, and a token is a switch
// when it equals a keyword, ignoring case, and ends where the keyword ends (at
// the end of the line, a blank or a tab).
//
//   tarvik.exe /regserver          -> Register
//   tarvik.exe -x /UnregServer     -> Unregister
//   tarvik.exe -RegServer -UnregServer  -> Register (the first one decides)
//   tarvik.exe -RegServer2 -Reg    -> nothing: the window opens
//   tarvik -Simulate               -> the window on the simulated adapter
//   tarvik -trace -Record "C:\My Logs\bus.log"  -> the trace window at start,
//                                     recording to that file
//
// The file of "Record" is the text after the keyword's blanks: up to the
// closing quote when it starts with one, else up to the next blank or tab.
// The search goes on after it, so a "-" inside the name starts no token.
//
// "Database FILE" names the CAN database the trace decodes with, its file
// found as the one of "Record" is:
//
//   tarvik -Trace -Database "C:\My Cars\engine.dbc"
//
// "SplitSize MB" and "SplitTime MINUTES" split the recordings into numbered
// files (bus_001.blf, bus_002.blf, ...) of about MB megabytes (1,000,000
// bytes) or MINUTES minutes each; the number is a decimal one, as 100 or 0.5:
//
//   tarvik -Record bus.blf -SplitSize 100 -SplitTime 60
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace tarvik {

enum class Registration { None, Register, Unregister };

struct CommandLineSwitches {
  // The first registration switch on the line; nothing after it is read.
  Registration registration = Registration::None;
  // "Simulate" before any registration switch: run on the simulator.
  bool simulate = false;
  // "Trace": open the trace window at start.
  bool trace = false;
  // "Record FILE": start recording to FILE at start (empty: not given, or
  // given without a file). The last one given counts.
  std::wstring record;
  // "Database FILE": decode the trace with FILE (empty: not given). The last
  // one given counts.
  std::wstring database;
  // "SplitSize MB", "SplitTime MINUTES": 0 when not given, or not given a
  // number above 0 (the switch is then left out).
  double splitMegabytes = 0;
  double splitMinutes = 0;
};

CommandLineSwitches FindSwitches(std::wstring_view commandLine);

// The arguments of a main(argc, argv) joined with blanks into one line for
// FindSwitches, read as UTF-8 (a byte that is no UTF-8 becomes U+FFFD); an
// argument holding a blank or a tab is put in double quotes.
//
//   {"tarvik", "-Record", "/tmp/my logs/bus.log"} -> tarvik -Record "/tmp/my logs/bus.log"
std::wstring JoinArguments(std::span<const char* const> arguments);

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInitFailed = -1;
// Where there is no type library to register (every platform but Windows),
// the registration switches open no window and end with this code.
inline constexpr int kExitRegistrationUnavailable = 1;

// Writes "RegServer is only available on Windows" (or "UnregServer ...") as one
// line to `err` and returns kExitRegistrationUnavailable.
int ReportRegistrationUnavailable(Registration registration, std::ostream& err);

}  // namespace tarvik
