// The command line of tarvik-cli: one command and its options, in the manner
// of can-utils (candump, cansend, cangen, canplayer), plus the options every
// command that opens an adapter shares.
//
//   tarvik-cli dump -L -n 100 -f 123:7FF   -> Command::Dump, logFormat, count 100, filters
//   tarvik-cli send 1FE#0102 --period 100  -> Command::Send, the frame, periodic every 100 ms
//
// Parsing never touches an adapter: a bad argument is a usage error before
// anything is opened or sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/BusSettings.h"
#include "cli/FrameText.h"
#include "trace/SplitFiles.h"

namespace tarvik::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Stopped by Ctrl+C before its work began (a recording that never started),
// as a shell reports a program that SIGINT ended.
inline constexpr int kExitInterrupted = 130;

enum class Command : std::uint8_t {
  Help,
  Version,
  List,
  Dump,
  Send,
  Gen,
  Play,
  Record,
  Convert,
  Decode,
  Serve
};

// cangen's modes for identifier, length and data: random, increasing, or fixed.
enum class GenMode : std::uint8_t { Random, Increment, Fixed };

struct GenOptions {
  std::uint32_t gapMs = 200;
  GenMode idMode = GenMode::Random;
  std::uint32_t fixedId = 0;
  GenMode lengthMode = GenMode::Random;
  std::uint8_t fixedLength = 0;
  GenMode dataMode = GenMode::Random;
  std::vector<std::uint8_t> fixedData;
  bool extended = false;
  bool remote = false;
};

struct Options {
  Command command = Command::Help;
  // The command whose help was asked for (Command::Help: the overview).
  Command helpFor = Command::Help;

  // Shared by the commands that open an adapter.
  bool simulate = false;
  std::string device;  // empty: the first adapter listed
  adapter::BusSettings bus{};
  adapter::AcceptanceFilter acceptance{};

  // gen, play and record: no final line on standard error.
  bool quiet = false;

  // dump and record
  bool logFormat = false;
  std::string filterText;
  FrameFilter filter;
  std::uint64_t count = 0;  // 0: until interrupted
  HumanView view{};         // dump's human-readable lines

  // send
  ParsedFrame frame{};
  std::optional<std::uint32_t> periodMs;

  // gen
  GenOptions gen{};

  // play: the recorded timing unless `asFast`; gaps longer than `maxGap`
  // (when above 0) shortened to it.
  bool asFast = false;
  std::chrono::microseconds maxGap{0};

  // send --database: the message and its NAME=VALUE settings
  std::string messageName;
  std::vector<std::string> signalValues;

  // decode (and the commands that take --database): the CAN database;
  // decode --json: one JSON object a frame
  std::string databasePath;
  bool json = false;

  // serve: where it listens, and how many clients it takes at once
  std::string listenAddress = "127.0.0.1";
  std::uint16_t port = 29536;
  std::size_t maxClients = 16;

  // record --split-size MB, --split-time MINUTES: numbered files
  trace::SplitLimits split{};

  // play, record, convert, decode
  std::string inPath;
  std::string outPath;
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // one line, for a usage error
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The text --help prints for a command (Command::Help: every command).
std::string HelpText(Command command);

// What --version prints: "tarvik-cli 1.0.0\n".
std::string VersionText();

}  // namespace tarvik::cli
